// The CPUs this process may use, as found when the library was loaded.
#pragma once

#include <sched.h>

namespace velk::utility {

const cpu_set_t &allowedCpus();
int allowedCpuCount();
// The n-th allowed CPU's system number (n modulo the count).
int allowedCpu(int n);

} // namespace velk::utility
