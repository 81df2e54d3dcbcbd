#pragma once

#include <QFileDialog>
#include <QString>

// The file dialogs of the panels: no parent, detail view, opened two levels
// above the output data folder. The first chosen file, or the empty text
// when the dialog was cancelled or returned none.
QString chooseFileToOpen(const QString &title, const QString &nameFilter);
QString chooseFileToSave(const QString &title, const QString &nameFilter,
                         const QString &proposedName = QString());
