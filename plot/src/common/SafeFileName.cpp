#include "common/SafeFileName.h"

#include <QFileInfo>

namespace {

// The longest file name, in bytes, and what is kept free for a "_<n>" that
// keeps a name apart from an existing file and an extension.
constexpr int kFileNameBytes = 255;
constexpr int kFileNameTailBytes = 24;

} // namespace

QString safeFileNamePart(const QString &text) {
    QString safe = text;
    for (QChar &c : safe) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QChar(0))
            c = QLatin1Char('_');
    }
    return safe;
}

QString fileNameLabel(const QString &label, const QString &pathWithoutLabel) {
    const int room = kFileNameBytes - kFileNameTailBytes -
                     static_cast<int>(QFileInfo(pathWithoutLabel).fileName().toUtf8().size());
    QString safe = safeFileNamePart(label);
    int bytes = static_cast<int>(safe.toUtf8().size());
    while (bytes > room && !safe.isEmpty()) {
        // A surrogate pair goes whole.
        const int cut = safe.size() >= 2 && safe.at(safe.size() - 1).isLowSurrogate() ? 2 : 1;
        bytes -= static_cast<int>(safe.right(cut).toUtf8().size());
        safe.chop(cut);
    }
    return safe;
}
