#pragma once

#include <QString>

// A truth value in the text forms of the settings file and the controller
// lines: "true"/"false" (and "TRUE"/"FALSE"), read ignoring letter case.
class CBool {
public:
    CBool(bool value = false) : value(value) {}
    // True only for "true" in any letter case.
    explicit CBool(const QString &text) : value(toBool(text)) {}

    // 0 for "true" or "false" in any case; -1 and no change for other text.
    int setValue(const QString &text);
    QString toQString() const;
    QString toQStringCapital() const;

    static bool toBool(const QString &text);

    bool value;
};
