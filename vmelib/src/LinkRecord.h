// The handle table: one record per open link, indexed by handle.
#pragma once

#include <pthread.h>

#include <cstdint>

namespace velkvme {

// One mutex in a 40-byte shared-memory object, shared by every process and
// handle on the same link.
struct SharedLinkLock {
    pthread_mutex_t *mutex;
    char name[256];
};

struct VMELinkRecord {
    int32_t boardType;
    int32_t linkKind;
    int32_t linkNumber;
    int16_t fifoMode;
    int32_t node;
    int32_t controller;
    int32_t port;
    SharedLinkLock *lock;
    int32_t fd;
    void *transport;
};

constexpr int kHandleCount = 100;

// The open record of a handle, or null for an index outside 0..99 or a free slot.
VMELinkRecord *openRecord(int32_t handle);

// A slot for (board type, link, node): its index, -6 when that link is already
// open, -7 when every slot is taken. The slot is claimed with the three values.
int claimSlot(int32_t boardType, int32_t linkNumber, int32_t node);

VMELinkRecord &slotAt(int index);
void freeSlot(VMELinkRecord &record);

// Board types that address a controller or adapter itself, not a VME bus.
bool isControllerType(int32_t boardType);

} // namespace velkvme
