#pragma once

#include <QString>
#include <QTime>

#include <cstdint>

// A duration (real time, live time) that may exceed 24 hours and may be
// unset. Clock form "26:00:05.007" for display and text files, ISO 8601
// form "PT26H0M5.007S" for N42 documents.
class CQTime {
public:
    CQTime(int hours = 0, int minutes = 0, int seconds = 0, int milliseconds = 0);

    // Hours saturate at the largest 32-bit count; `unset` is kept.
    void setMSecs(uint64_t milliseconds);
    // An invalid clock part (minutes, seconds or milliseconds out of range)
    // counts as zero here and in the text forms.
    uint64_t toMSecs() const;
    // Live-time fractions; a zero divisor gives infinity or NaN.
    double operator/(const CQTime &other) const;

    QString toString() const;
    QString toN42String() const;

    // Never fails: a bad hour field counts 0, a bad remainder leaves the
    // clock part invalid.
    static CQTime fromString(const QString &text);
    // Throws LocalizedException on text that is no ISO 8601 duration, on
    // negative values and on durations whose hours do not fit 32 bits.
    static CQTime fromN42String(const QString &text);

    QTime clock; // minutes, seconds, milliseconds; its hour is always 0
    int32_t hours;
    bool unset; // no duration available; set and read by users directly

private:
    int clockMinutes() const { return clock.isValid() ? clock.minute() : 0; }
    int clockSeconds() const { return clock.isValid() ? clock.second() : 0; }
    int clockMSecs() const { return clock.isValid() ? clock.msec() : 0; }
};
