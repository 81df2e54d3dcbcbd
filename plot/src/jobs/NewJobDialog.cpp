/*
 * Builds the new-job form and keeps its path field in step with the name. Typing a name
 * regenerates the path while autoPath is set; typing or choosing a path decides whether autoPath
 * stays set. The caller reads name() and path() after the dialog is accepted.
 */
#include "jobs/NewJobDialog.h"

#include "jobs/CleanFileName.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

NewJobDialog::NewJobDialog(const QString &projectFolderPath, QWidget *parent)
    : QDialog(parent), projectFolder(projectFolderPath), nameLineEdit(new QLineEdit(this)),
      pathLineEdit(new QLineEdit(this)) {
    setWindowTitle(tr("New job"));
    resize(400, 138);
    nameLineEdit->setObjectName(QStringLiteral("nameLineEdit"));
    pathLineEdit->setObjectName(QStringLiteral("pathLineEdit"));
    auto *navigate = new QPushButton(tr("Navigate"), this);
    navigate->setObjectName(QStringLiteral("navigateButton"));
    auto *grid = new QGridLayout;
    grid->addWidget(new QLabel(tr("Name"), this), 0, 0);
    grid->addWidget(nameLineEdit, 0, 1);
    grid->addWidget(new QLabel(tr("Path"), this), 1, 0);
    auto *pathRow = new QHBoxLayout;
    pathRow->addWidget(pathLineEdit);
    pathRow->addWidget(navigate);
    grid->addLayout(pathRow, 1, 1);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    auto *layout = new QVBoxLayout(this);
    // This stretching spacer and its twin below the grid share the spare height, keeping the
    // fields centred vertically.
    layout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    layout->addLayout(grid);
    layout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    layout->addWidget(buttons);
    setTabOrder(nameLineEdit, pathLineEdit);
    setTabOrder(pathLineEdit, navigate);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(nameLineEdit, &QLineEdit::textChanged, this, &NewJobDialog::onNameChanged);
    // textEdited fires only for the user's typing, unlike textChanged, so the setText() in
    // onNameChanged() does not come back through onPathEdited().
    connect(pathLineEdit, &QLineEdit::textEdited, this, &NewJobDialog::onPathEdited);
    connect(navigate, &QPushButton::clicked, this, &NewJobDialog::onNavigate);
}

QString NewJobDialog::name() const { return nameLineEdit->text(); }

QString NewJobDialog::path() const { return pathLineEdit->text(); }

QString NewJobDialog::generatePath(const QString &name) const {
    return projectFolder + QDir::separator() + cleanFileName(name, QStringLiteral("mjf"));
}

void NewJobDialog::onNameChanged(const QString &name) {
    if (autoPath)
        pathLineEdit->setText(generatePath(name));
}

// Compares with the path the current name would give, so typing that exact path again makes it
// follow the name once more.
void NewJobDialog::onPathEdited(const QString &text) { autoPath = text == generatePath(name()); }

void NewJobDialog::onNavigate() {
    const QString chosen = QFileDialog::getOpenFileName(this, tr("Open Job File"), projectFolder,
                                                        tr("(*.xml *.mjf)"));
    // Cancelling the file dialog gives an empty string; the present path and autoPath then stay as
    // they are.
    if (chosen.isEmpty())
        return;
    pathLineEdit->setText(chosen);
    // setText() does not emit textEdited, so autoPath is updated by hand; otherwise the next name
    // change could overwrite the chosen file.
    onPathEdited(chosen);
}
