#pragma once

#include <QDialog>
#include <QString>

#include <memory>

namespace Ui {
class SubtractionDialog;
}

// Tool window of the background subtraction: the user picks the subtrahend
// spectrum file, chooses which spectra are drawn, and applies or discards.
// The energy window does the work on these signals.
class SubtractionDialog : public QDialog {
    Q_OBJECT
public:
    explicit SubtractionDialog(QWidget *parent = nullptr);
    ~SubtractionDialog() override;

    // Before each showing: no file chosen, Apply disabled.
    void clearText();

    Ui::SubtractionDialog *form() const { return ui.get(); }

signals:
    void fileselected(QString path);
    void draw(bool showBase, bool showSubtrahend);

public slots:
    void LoadButton_clicked();
    void Checkbox_changed();

private:
    std::unique_ptr<Ui::SubtractionDialog> ui;
};
