/*
 * Sends ioctl requests to the link's open device file and turns a failure into one stderr line
 * plus -1, so callers need only test for a negative answer.
 */
#include "DriverRequests.h"

#include <sys/ioctl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace velkvme {

void logSystemError(const char *call, const char *path) {
    // Saved first, since fprintf may change errno before the caller looks at it.
    const int error = errno;
    std::fprintf(stderr, "VELKVMElib: %s %s: %s\n", call, path, std::strerror(error));
    errno = error;
}

int driverRequest(VMELinkRecord &record, unsigned long code, void *argument) {
    const int rc = ioctl(record.fd, code, argument);
    if (rc < 0) {
        char what[32];
        std::snprintf(what, sizeof what, "ioctl 0x%lX", code);
        logSystemError(what, "on link device");
        return -1;
    }
    return rc;
}

} // namespace velkvme
