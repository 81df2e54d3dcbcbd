/*
 * Converts between a truth value and its text, matching in any letter case and writing one fixed
 * case; setValue reports text it does not know, while toBool reads such text as false.
 */
#include "CBool.h"

int CBool::setValue(const QString &text) {
    if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) {
        value = true;
        return 0;
    }
    if (text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0) {
        value = false;
        return 0;
    }
    return -1;
}

QString CBool::toQString() const {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

QString CBool::toQStringCapital() const {
    return value ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
}

bool CBool::toBool(const QString &text) {
    return text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}
