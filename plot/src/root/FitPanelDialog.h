#pragma once

#include <QDialog>

class CTHisto;
class QComboBox;
class QLabel;

// The fit panel of a frozen histogram: one of "gaus", "pol1", "pol2" and
// "expo" fitted over the range the histogram shows. The curve and a fit box
// join the histogram's drawing; the owning window redraws on `fitted` and
// removes them when it leaves its fit state.
class FitPanelDialog : public QDialog {
    Q_OBJECT

public:
    FitPanelDialog(CTHisto &histo, QWidget *parent = nullptr);

    QComboBox *functionChoice() const { return choice; }
    QLabel *resultLabel() const { return result; }

signals:
    void fitted();

public slots:
    // Fits the chosen function; a failed fit leaves the earlier one.
    void fit();

private:
    CTHisto &histo;
    QComboBox *choice;
    QLabel *result;
};
