/*
 * Builds the open and save dialogs, which differ in file mode, accept mode and proposed name, and
 * passes both to runDialog, which shows them and returns the path.
 */
#include "widgets/FileChooser.h"

#include "dpp/Configuration.h"

#include <QDir>

namespace {

QString startFolder() {
    const Configuration *config = Configuration::i();
    const QDir output = config ? config->outputPath : QDir();
    // An output path of /a/b/c/d gives /a/b. Without a configuration the two steps up start at the
    // working directory. cleanPath resolves the dots as text.
    return QDir::cleanPath(output.absoluteFilePath(QStringLiteral("../..")));
}

QString runDialog(QFileDialog &dialog) {
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setViewMode(QFileDialog::Detail);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().first();
}

} // namespace

QString chooseFileToOpen(const QString &title, const QString &nameFilter) {
    QFileDialog dialog(nullptr, title, startFolder(), nameFilter);
    dialog.setFileMode(QFileDialog::ExistingFile);
    return runDialog(dialog);
}

QString chooseFileToSave(const QString &title, const QString &nameFilter,
                         const QString &proposedName) {
    QFileDialog dialog(nullptr, title, startFolder(), nameFilter);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    if (!proposedName.isEmpty())
        dialog.selectFile(proposedName);
    return runDialog(dialog);
}
