// One table of operations per link kind, chosen by the handle's kind. The
// core (LinkAccess.cpp, Handles.cpp) checks handles and arguments and holds
// the link lock; the transports only move bytes.
#pragma once

#include "LinkRecord.h"

#include <cstddef>
#include <cstdint>

namespace velkvme {

struct LinkOps {
    // Called once by VELKVME_Init2 after the lock exists, lock not held.
    // Opens the controller or connects. Null: the kind opens per access and
    // is probed with one begin/end pair instead. Returns 0 or a code.
    int (*open)(VMELinkRecord &record);
    // Called by VELKVME_End. Closes what open or begin left and frees the
    // transport record. Returns 0 or -3.
    int (*close)(VMELinkRecord &record);
    // Called with the lock held at the start and end of every operation;
    // may block on the device. Null: nothing to do. Return true on success.
    bool (*begin)(VMELinkRecord &record);
    bool (*end)(VMELinkRecord &record);
    // One command block out, its reply in; lock held by the caller. Returns
    // the reply data bytes (status excluded, stored through status) or a
    // negative code. May block until the device answers.
    int (*transact)(VMELinkRecord &record, const uint8_t *command, size_t length, uint8_t *reply,
                    size_t capacity, uint16_t *status);
    // The controller's own registers (null: the kind has none); lock held.
    bool (*readRegister)(VMELinkRecord &record, uint32_t reg, uint32_t *value);
    bool (*writeRegister)(VMELinkRecord &record, uint32_t reg, uint32_t value);
    // Blocks until an interrupt of the mask or the time-out (passed to the
    // driver unchanged); no lock held. 0, -5 time-out, -3 failure. Null: none.
    int (*waitInterrupt)(VMELinkRecord &record, uint32_t mask, uint32_t timeout);
};

// The operations of a link kind, or null for a kind without a transport here.
const LinkOps *linkOps(int32_t linkKind);

extern const LinkOps kDeviceFileOps; // kinds 0, 1
extern const LinkOps kOpticalOps;    // kinds 4, 5
extern const LinkOps kNetworkOps;    // kinds 2, 3
extern const LinkOps kUsbOps;        // kind 6
extern const LinkOps kDmaOps;        // kind 7

} // namespace velkvme
