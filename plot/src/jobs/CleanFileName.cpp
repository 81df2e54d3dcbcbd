/*
 * Turns a job name into a file name by replacing, trimming and joining.
 */
#include "jobs/CleanFileName.h"

#include <QRegularExpression>

QString cleanFileName(const QString &name, const QString &extension) {
    static const QRegularExpression forbidden(QStringLiteral("[\\\\/:*?\"<>|]"));
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    constexpr int maxLength = 255;
    // Trimming comes before the dashes, so outer blanks leave none: " Run 1: a/b " becomes
    // "Run-1-a-b".
    QString file = QString(name).replace(forbidden, QStringLiteral(" ")).trimmed();
    file.replace(blanks, QStringLiteral(" ")).replace(QLatin1Char(' '), QLatin1Char('-'));
    file.truncate(maxLength);
    if (!extension.isEmpty())
        file += QLatin1Char('.') + extension;
    return file;
}
