#pragma once

#include <cstdint>

// Calendar record filled from the local clock; passed by value to writers.
struct SYSTEMTIME_t {
    uint16_t year;
    uint16_t month;     // 1 to 12
    uint16_t dayOfWeek; // never written or read
    uint16_t day;       // 1 to 31
    uint16_t hour;
    uint16_t minute;
    uint16_t second;
    uint16_t milliseconds; // never written here
};

// Fills year to second from the local time of the current second.
void GetLocalTime_t(SYSTEMTIME_t *time);
