#include "common/SafeFileName.h"

QString safeFileNamePart(const QString &text) {
    QString safe = text;
    for (QChar &c : safe) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QChar(0))
            c = QLatin1Char('_');
    }
    return safe;
}
