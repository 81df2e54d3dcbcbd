/*
 * Copies the current local time into the caller's record; a null pointer or a failed conversion
 * changes nothing.
 */
#include "LocalTime.h"

#include <ctime>

void GetLocalTime_t(SYSTEMTIME_t *time) {
    if (!time)
        return;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (!localtime_r(&now, &local))
        return;
    // tm_year counts from 1900 and tm_mon from 0: 124 and 0 become year 2024, month 1.
    time->year = static_cast<uint16_t>(local.tm_year + 1900);
    time->month = static_cast<uint16_t>(local.tm_mon + 1);
    time->day = static_cast<uint16_t>(local.tm_mday);
    time->hour = static_cast<uint16_t>(local.tm_hour);
    time->minute = static_cast<uint16_t>(local.tm_min);
    time->second = static_cast<uint16_t>(local.tm_sec);
}
