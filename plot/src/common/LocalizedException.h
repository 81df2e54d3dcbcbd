#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

// A failure the user must see: the English text and the dotted key under
// which the controller translates it ("error.plot.datareader").
class LocalizedException : public std::exception {
public:
    LocalizedException(const QString &message, const QString &localizationKey);

    const char *what() const noexcept override;
    QString getMessage() const { return message; }
    QString getLocalizationKey() const { return localizationKey; }

private:
    QString message;
    QByteArray messageUtf8; // what() points into it for the object's life
    QString localizationKey;
};
