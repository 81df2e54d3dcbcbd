// Link kinds 4 and 5: the optical-link controller's device file stays open
// from VELKVME_Init2 to VELKVME_End; every transaction is one driver request.
#include "DriverRequests.h"
#include "Settings.h"
#include "Transport.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace velkvme {
namespace {

// Builds the device path from the link's position and keeps the descriptor in the record, where
// the other operations here find it.
int open(VMELinkRecord &record) {
    char name[40];
    if (record.linkKind == 4) {
        if (record.controller < 0)
            return -2;
        // Kind 4 leaves 16 numbers per controller: controller 2, node 3 opens number 35.
        std::snprintf(name, sizeof name, "/dev/ronvik_%d", record.controller * 16 + record.node);
    } else {
        // Kind 5 also counts ports, eight nodes to each: controller 1, port 2, node 3 gives 64 +
        // 16 + 3 = 83.
        std::snprintf(name, sizeof name, "/dev/ronsel_%d", record.controller * 64 + record.port * 8 + record.node);
    }
    const std::string path = systemPath(name);
    record.fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (record.fd < 0) {
        logSystemError("open", path.c_str());
        return -2;
    }
    return 0;
}

int closeLink(VMELinkRecord &record) {
    if (record.fd < 0)
        return -3;
    const int rc = ::close(record.fd);
    // Cleared even when close fails, so a second call returns -3 and cannot close a descriptor
    // number that has since been reused.
    record.fd = -1;
    return rc == 0 ? 0 : -3;
}

int transact(VMELinkRecord &record, const uint8_t *command, size_t length, uint8_t *reply, size_t capacity,
             uint16_t *status) {
    TransactionRecord request{uint64_t(uintptr_t(command)), length, uint64_t(uintptr_t(reply)), capacity,
                              uint64_t(uintptr_t(status))};
    const int rc = driverRequest(record, kRequestTransaction, &request);
    // A non-negative result is the reply's byte count; one above the capacity is refused, so
    // callers never see a length beyond their buffer.
    if (rc < 0 || size_t(rc) > capacity)
        return -2;
    return rc;
}

bool readRegister(VMELinkRecord &record, uint32_t reg, uint32_t *value) {
    RegisterRecord request{reg, 0};
    if (driverRequest(record, kRequestReadRegister, &request) != 0)
        return false;
    *value = request.value;
    return true;
}

bool writeRegister(VMELinkRecord &record, uint32_t reg, uint32_t value) {
    RegisterRecord request{reg, value};
    return driverRequest(record, kRequestWriteRegister, &request) == 0;
}

int waitInterrupt(VMELinkRecord &record, uint32_t mask, uint32_t timeout) {
    uint32_t request[2] = {mask, timeout};
    const int rc = driverRequest(record, kRequestInterruptWait, request);
    // Only the driver's time-out code becomes -5; any other non-zero result is -3.
    if (rc == 0)
        return 0;
    return rc == kDriverTimedOut ? -5 : -3;
}

} // namespace

const LinkOps kOpticalOps = {
    .open = open,
    .close = closeLink,
    .begin = nullptr,
    .end = nullptr,
    .transact = transact,
    .readRegister = readRegister,
    .writeRegister = writeRegister,
    .waitInterrupt = waitInterrupt,
};

} // namespace velkvme
