#pragma once

// The histogram store's record of one channel (absolute index). Moved,
// never copied.
class DataProcessCh {
public:
    DataProcessCh() = default;
    DataProcessCh(const DataProcessCh &) = delete;
    DataProcessCh &operator=(const DataProcessCh &) = delete;
    DataProcessCh(DataProcessCh &&) noexcept = default;
    DataProcessCh &operator=(DataProcessCh &&) noexcept = default;

    // Count-rate graph settings, written by the graph settings panel.
    double dwellTime = 1.0; // s between two graph points; read by the intake thread
    double t0 = 0.0;        // s, start of the "Time interval" X range
    double t1 = 100.0;      // s, end of the "Time interval" X range
    double tRecent = 100.0; // s, length of the "Most recent" X window
    int xAxisMode = 1;      // 0 "Time interval", 1 "Most recent"
};
