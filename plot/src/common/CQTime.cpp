/*
 * Keeps a duration as a count of hours plus a QTime for the part below one hour, because QTime
 * alone stops at 24 hours. Both text forms and the millisecond count are built from these two
 * parts. The N42 reader works from left to right: each helper cuts a number and its designator off
 * the front of the remaining text, so the calls must follow the ISO 8601 order. Bad text and
 * overflowing sums both end in refuseDuration, which throws.
 */
#include "CQTime.h"

#include "LocalizedException.h"

#include <QStringList>

#include <cmath>
#include <limits>
#include <optional>

namespace {

constexpr uint64_t MSECS_PER_HOUR = 3600000;

[[noreturn]] void refuseDuration() {
    throw LocalizedException(
        QStringLiteral("Wrong N42 data format: 'duration' inconsistent with ISO 8601"), QString());
}

// The text must be a whole number, so an empty one ("H") or a fraction ("1.5H") is refused as
// well; only seconds are read with decimals.
int64_t nonNegativeNumber(const QString &text) {
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok, 10);
    if (!ok || value < 0)
        refuseDuration();
    return value;
}

// One "<number><designator>" step: the number before `designator` (0 when
// the designator is absent); `rest` keeps what follows it.
int64_t takeDesignated(QString &rest, QChar designator) {
    const QStringList pieces = rest.split(designator, Qt::KeepEmptyParts);
    if (pieces.size() > 2)
        refuseDuration();
    if (pieces.size() == 1)
        return 0;
    // Without the designator this is not reached and the text stays intact for the next helper.
    rest = pieces[1];
    return nonNegativeNumber(pieces[0]);
}

// "M" is both the months and the minutes designator.
int64_t takeMonths(QString &rest) {
    const QStringList pieces = rest.split(QLatin1Char('M'), Qt::KeepEmptyParts);
    if (pieces.size() > 3)
        refuseDuration();
    // Two M's mean months and minutes: "2M3DT4H5M" gives 2 and leaves "3DT4H5M", the second M put
    // back for the minutes step.
    if (pieces.size() == 3) {
        rest = pieces[1] + QLatin1Char('M') + pieces[2];
        return nonNegativeNumber(pieces[0]);
    }
    // A single M means months only when no T precedes it; "T5M" is left untouched.
    if (pieces.size() == 2 && !pieces[0].contains(QLatin1Char('T'))) {
        rest = pieces[1];
        return nonNegativeNumber(pieces[0]);
    }
    return 0;
}

// Adds value times factor over the terms and refuses the duration on 64-bit overflow instead of
// wrapping.
int64_t checkedSum(std::initializer_list<std::pair<int64_t, int64_t>> terms) {
    int64_t sum = 0;
    for (const auto &[value, factor] : terms) {
        int64_t product = 0;
        if (__builtin_mul_overflow(value, factor, &product) ||
            __builtin_add_overflow(sum, product, &sum))
            refuseDuration();
    }
    return sum;
}

} // namespace

// Nothing carries over: 90 minutes make the clock invalid, not 1:30, so callers split the values
// first.
CQTime::CQTime(int hours, int minutes, int seconds, int milliseconds)
    : clock(0, minutes, seconds, milliseconds), hours(hours), unset(false) {}

void CQTime::setMSecs(uint64_t milliseconds) {
    const uint64_t wholeHours = milliseconds / MSECS_PER_HOUR;
    hours = wholeHours > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())
                ? std::numeric_limits<int32_t>::max()
                : static_cast<int32_t>(wholeHours);
    // The remainder is below one hour, so the clock is always valid here: 93605007 ms gives 26
    // hours and 5007 ms, that is 5 s and 7 ms.
    const uint64_t remainder = milliseconds % MSECS_PER_HOUR;
    const int minutes = static_cast<int>(remainder / 60000);
    const int seconds = static_cast<int>(remainder % 60000 / 1000);
    clock = QTime(0, minutes, seconds, static_cast<int>(remainder % 1000));
}

uint64_t CQTime::toMSecs() const {
    return static_cast<uint64_t>(static_cast<int64_t>(hours)) * MSECS_PER_HOUR +
           static_cast<uint64_t>(clockMinutes()) * 60000 +
           static_cast<uint64_t>(clockSeconds()) * 1000 + static_cast<uint64_t>(clockMSecs());
}

double CQTime::operator/(const CQTime &other) const {
    return static_cast<double>(toMSecs()) / static_cast<double>(other.toMSecs());
}

QString CQTime::toString() const {
    if (unset)
        return QStringLiteral("-:--:--.---");
    return QStringLiteral("%1:%2:%3.%4")
        .arg(hours)
        .arg(clockMinutes(), 2, 10, QLatin1Char('0'))
        .arg(clockSeconds(), 2, 10, QLatin1Char('0'))
        .arg(clockMSecs(), 3, 10, QLatin1Char('0'));
}

QString CQTime::toN42String() const {
    if (unset)
        return QStringLiteral("PT-H-M-.---S");
    // Milliseconds are decimals of the seconds and need three digits: 7 ms must read ".007", as
    // ".7" would mean 700 ms.
    return QStringLiteral("PT%1H%2M%3.%4S")
        .arg(hours)
        .arg(clockMinutes())
        .arg(clockSeconds())
        .arg(clockMSecs(), 3, 10, QLatin1Char('0'));
}

CQTime CQTime::fromString(const QString &text) {
    QStringList pieces = text.split(QLatin1Char(':'), Qt::KeepEmptyParts);
    bool ok = false;
    // The hours come off first because QTime would reject 26; split yields at least one piece, so
    // takeFirst works even on empty text.
    int hours = pieces.takeFirst().toInt(&ok, 10);
    if (!ok)
        hours = 0;
    const QTime clock =
        QTime::fromString(pieces.join(QLatin1Char(':')), QStringLiteral("mm:ss.zzz"));
    CQTime result(hours);
    result.clock = clock;
    return result;
}

CQTime CQTime::fromN42String(const QString &text) {
    if (!text.startsWith(QLatin1Char('P')))
        refuseDuration();
    QString rest = text;
    rest.remove(QLatin1Char('P'));

    // A designator out of order leaves letters in the number before it, as "1D2" in "P1D2YT", and
    // is refused.
    const int64_t years = takeDesignated(rest, QLatin1Char('Y'));
    const int64_t months = takeMonths(rest);
    const int64_t weeks = takeDesignated(rest, QLatin1Char('W'));
    const int64_t days = takeDesignated(rest, QLatin1Char('D'));

    // Date designators alone ("P1D") are refused; "PT" alone is zero.
    if (!rest.startsWith(QLatin1Char('T')))
        refuseDuration();
    rest.remove(QLatin1Char('T'));

    const int64_t hours = takeDesignated(rest, QLatin1Char('H'));
    int64_t minutes = takeDesignated(rest, QLatin1Char('M'));

    int64_t seconds = 0;
    int64_t milliseconds = 0;
    const QStringList pieces = rest.split(QLatin1Char('S'), Qt::KeepEmptyParts);
    if (pieces.size() > 2)
        refuseDuration();
    if (pieces.size() == 2) {
        bool ok = false;
        const double value = pieces[0].toDouble(&ok);
        // The bound keeps the whole part inside 64 bits.
        if (!ok || !std::isfinite(value) || value < 0.0 || value >= 9.0e18)
            refuseDuration();
        int64_t whole = static_cast<int64_t>(std::floor(value));
        // Rounds to the nearest millisecond, since the binary fraction may lie just below the
        // written one.
        milliseconds =
            static_cast<int64_t>(std::floor((value - static_cast<double>(whole)) * 1000.0 + 0.5));
        if (milliseconds >= 1000) { // a fraction of .9995 and more carries
            milliseconds -= 1000;
            ++whole;
        }
        // Seconds may exceed 59 and minutes 59: "PT3599.9996S" rounds to 3600 s, becomes 60
        // minutes here and one hour in the total below.
        minutes = checkedSum({{minutes, 1}, {whole / 60, 1}});
        seconds = whole % 60;
    } else if (!rest.isEmpty()) {
        refuseDuration(); // a number without designator
    }

    // A month counts 30 days, a year 365.
    const int64_t totalHours = checkedSum(
        {{hours, 1}, {days, 24}, {weeks, 168}, {months, 720}, {years, 8760}, {minutes / 60, 1}});
    if (totalHours > std::numeric_limits<int32_t>::max())
        refuseDuration();
    return CQTime(static_cast<int>(totalHours), static_cast<int>(minutes % 60),
                  static_cast<int>(seconds), static_cast<int>(milliseconds));
}
