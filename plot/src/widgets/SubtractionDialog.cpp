/*
 * Turns the user's choices into signals and holds no state beyond its widgets. The path in the
 * text browser and the Apply button change together: clearText() resets both, and a chosen file
 * sets both before fileselected() goes out.
 */
#include "widgets/SubtractionDialog.h"

#include "dpp/Configuration.h"
#include "ui_SubtractionDialog.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QPushButton>

SubtractionDialog::SubtractionDialog(QWidget *parent)
    : QDialog(parent), ui(std::make_unique<Ui::SubtractionDialog>()) {
    ui->setupUi(this);
    setWindowTitle(tr("Spectra subtraction"));
    setWindowFlags(Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint | Qt::WindowStaysOnTopHint);
    // Apply and Discard only signal: the dialog stays open, the energy
    // window hides it.
    connect(ui->buttonBox->button(QDialogButtonBox::Apply), &QPushButton::clicked, this,
            &QDialog::accepted);
    connect(ui->buttonBox->button(QDialogButtonBox::Discard), &QPushButton::clicked, this,
            &QDialog::rejected);
    connect(ui->loadButton, &QPushButton::clicked, this, &SubtractionDialog::LoadButton_clicked);
    connect(ui->base_checkBox, &QCheckBox::stateChanged, this, &SubtractionDialog::Checkbox_changed);
    connect(ui->bkg_checkBox, &QCheckBox::stateChanged, this, &SubtractionDialog::Checkbox_changed);
}

SubtractionDialog::~SubtractionDialog() = default;

void SubtractionDialog::clearText() {
    ui->textBrowser->clear();
    ui->buttonBox->button(QDialogButtonBox::Apply)->setEnabled(false);
}

void SubtractionDialog::LoadButton_clicked() {
    const Configuration *configuration = Configuration::i();
    // Without a configuration or a project folder the start path stays empty, which leaves the
    // starting directory to Qt.
    const QString start = configuration && configuration->projectFolder
                              ? configuration->projectFolder->absolutePath()
                              : QString();
    const QString path = QFileDialog::getOpenFileName(
        this, tr("Open spectrum to subtract"), start,
        QStringLiteral("Merovix spectra files (*.txt3 *.n42 *.iec *.tka)"));
    // Cancelling returns an empty path; a file chosen earlier and the state of Apply then stay as
    // they were.
    if (path.isEmpty())
        return;
    ui->textBrowser->setText(path);
    ui->buttonBox->button(QDialogButtonBox::Apply)->setEnabled(true);
    // Apply is enabled before the receiver has read the file, so an enabled button does not prove
    // that the file was usable.
    emit fileselected(path);
}

void SubtractionDialog::Checkbox_changed() {
    emit draw(ui->base_checkBox->isChecked(), ui->bkg_checkBox->isChecked());
}
