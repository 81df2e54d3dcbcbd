#pragma once

#include <Qt>

// The six kinds of job step; the values are stable.
enum class JobType : int {
    Repeat = 0,
    Sleep = 1,
    Sequential = 2,
    CmdStart = 3,
    CmdStop = 4,
    CmdSetParameters = 5,
};

// Item data roles of the job tree. The status roles are handled by the item
// itself; the roles from JobDataRole up are a step's settings, the only ones
// that are saved.
enum JobRole : int {
    JobActiveRole = Qt::UserRole + 1,
    JobInactiveRole = Qt::UserRole + 2,
    JobResetRole = Qt::UserRole + 3,
    JobFinishedRole = Qt::UserRole + 4,
    JobErrorRole = Qt::UserRole + 5,
    JobDataRole = Qt::UserRole + 257,
};

// Roles above this one are saved settings.
constexpr int JobLastStatusRole = 511;
