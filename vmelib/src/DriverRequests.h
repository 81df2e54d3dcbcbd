// Request codes and argument records of the bridge and controller drivers,
// and the one place their system calls report errors.
#pragma once

#include "LinkRecord.h"

#include <cstdint>

namespace velkvme {

// Optical-link controller drivers (link kinds 4 and 5).
constexpr unsigned long kRequestTransaction = 0xC0283801;
constexpr unsigned long kRequestWriteRegister = 0x40083802;
constexpr unsigned long kRequestReadRegister = 0xC0083803;
constexpr unsigned long kRequestInterruptWait = 0x40083804;
constexpr unsigned long kRequestAsyncStart = 0xC0283805;
constexpr unsigned long kRequestAsyncWait = 0xC0043806;
constexpr unsigned long kRequestControllerVersion = 0xC0143807;
constexpr unsigned long kRequestControllerReset = 0x3800;
constexpr unsigned long kRequestSlaveReset = 0x380D;
// USB bridge driver (link kind 0).
constexpr unsigned long kRequestUsbVersion = 0xC0145501;

// The driver's answer when it has no version text.
constexpr int kNoVersionText = 38;
constexpr int kDriverTimedOut = 110;

constexpr int kDriverTextSize = 20;

// Five 64-bit slots, as the transaction and asynchronous-read requests take them.
struct TransactionRecord {
    uint64_t command;
    uint64_t length;
    uint64_t reply;
    uint64_t capacity;
    uint64_t status;
};
static_assert(sizeof(TransactionRecord) == 0x28);

struct RegisterRecord {
    uint32_t reg;
    uint32_t value;
};

// One request on the handle's open device file: the driver's answer, or -1
// with the failure printed once here.
int driverRequest(VMELinkRecord &record, unsigned long code, void *argument);

// Prints a failed system call with its path and errno (errno is kept).
void logSystemError(const char *call, const char *path);

} // namespace velkvme
