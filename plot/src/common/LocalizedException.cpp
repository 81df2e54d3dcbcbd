/*
 * Converts the message to UTF-8 at construction, so what() can return a pointer without allocating
 * or throwing.
 */
#include "LocalizedException.h"

LocalizedException::LocalizedException(const QString &message, const QString &localizationKey)
    : message(message), messageUtf8(message.toUtf8()), localizationKey(localizationKey) {}

const char *LocalizedException::what() const noexcept {
    return messageUtf8.constData();
}
