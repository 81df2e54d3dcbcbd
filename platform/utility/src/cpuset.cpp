#include "cpuset.h"

#include <unistd.h>

namespace velk::utility {

namespace {

struct AllowedCpus {
    cpu_set_t set;
    int count = 0;

    AllowedCpus() {
        CPU_ZERO(&set);
        if (sched_getaffinity(0, sizeof set, &set) == 0) {
            count = CPU_COUNT(&set);
        }
        if (count == 0) {
            // No affinity information: assume CPU 0 only.
            CPU_ZERO(&set);
            CPU_SET(0, &set);
            count = 1;
        }
    }
};

// Read at load time, before any thread of the program pins itself.
const AllowedCpus g_allowed;

} // namespace

const cpu_set_t &allowedCpus() {
    return g_allowed.set;
}
int allowedCpuCount() {
    return g_allowed.count;
}

int allowedCpu(int n) {
    int wanted = n % g_allowed.count;
    if (wanted < 0) {
        wanted += g_allowed.count;
    }
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &g_allowed.set) && wanted-- == 0) {
            return cpu;
        }
    }
    return 0;
}

} // namespace velk::utility
