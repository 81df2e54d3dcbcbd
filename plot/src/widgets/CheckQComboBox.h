#pragma once

#include <QString>
#include <QVariant>
#include <QWidget>

class CQComboBox;
class QCheckBox;

// A trace selector: a combo (what the trace shows) and a check box (trace
// on or off) on one rounded background. The count-rate and waveform
// variants colour it by the trace it stands for.
class CheckQComboBox : public QWidget {
    Q_OBJECT
public:
    CheckQComboBox(QWidget *parent, int colourIndex);

    void insertItem(int index, const QString &text, const QVariant &data);
    void removeItem(int index);
    void setItemText(int index, const QString &text);
    void setCurrentIndex(int index);
    QVariant itemData(int index, int role) const;
    int currentIndex() const;
    int count() const;
    void clear();
    // First row whose text equals `text` exactly; -1 for none.
    int find(const QString &text) const;

    CQComboBox *getCombo() const { return combo; }
    QCheckBox *getCheck() const { return check; }

    // Fixed sizes from the combo's contents; call after (re)filling it.
    void setHeight();
    void setWidth();

    virtual void setEnabled(bool on);

public slots:
    // Re-applies the style sheet after the drop-down list closed.
    virtual void resetStyle();

protected:
    // A coloured variant: the hover background named `hoverColour` before
    // the base style sheet, the combo's text in `textColour`.
    CheckQComboBox(QWidget *parent, int colourIndex, const QString &hoverColour,
                   const QString &textColour);

    void paintEvent(QPaintEvent *event) override;
    // The style sheet of an enabled (hover background, then base) or a
    // disabled selector.
    QString switchedStyle(bool on, const QString &hoverStyle) const;
    // The neutral hover and base, then at once the normal style sheet again.
    void reapplyStyle(const QString &normalStyle);

    CQComboBox *combo;
    const int colourIndex;
    const QString baseStyle;
    const QString comboStyle;
    const QString disabledStyle;
    const QString neutralHoverStyle;
    QCheckBox *check;
    QString hoverStyle; // set once by a coloured variant; empty for the plain selector
};
