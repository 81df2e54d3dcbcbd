// Process-wide state of the acquisition server: the global data block with
// its 20 board slots and their handle checks, the global-flags lock and the
// CPU numbers for pinning.
#pragma once

#include <cstdint>

#include "SRV_Common.h"
#include "velk_sync.h"
#include "velk_xml.h"

struct SortingQueue;

inline constexpr uint16_t kDefaultDispatcherPort = 55555;
inline constexpr size_t kRunFilePathSize = 505;
inline constexpr size_t kWorkingFolderSize = 500;

struct ServerGlobals {
    uint8_t autoTrigger;
    uint8_t boardCount;
    uint8_t groupTotal;
    uint16_t channelTotal;
    c_mutex_t globalFlagsLock;
    BoardSlot slots[kMaxBoards];
    char runFilePath[kRunFilePathSize];
    char workingFolder[kWorkingFolderSize];
    uint16_t commandsPort;
    uint16_t dispatcherPort;
    uint16_t endOfRunChannels;
    uint8_t sortingOn;
    uint8_t realTimeReplay;
    uint64_t acquiredEvents;
    uint64_t sortedEvents;
    int64_t sortingReleasedBytes;
    uint64_t oldEvents;
    uint64_t flaggedEvents;
    SortingQueue *sortingQueues; // [channelTotal]
    uint16_t *firstChannels;     // [boardCount]
    uint16_t *timeoutList;       // [channelTotal], 0xFFFF: free entry
    uint16_t timeoutCount;
    xmlDocPtr serverDefinitions;
    xmlDocPtr libraryDefinitions;
};

// The block, allocated once at start-up and never freed.
ServerGlobals *serverGlobals();
// Allocates it zeroed; false when memory runs out.
bool allocateServerGlobals();

// 0, or -13 / -14.
int LockGlobalFlags();
int UnlockGlobalFlags();

// The slot of a handle (the slot index), or null out of range.
BoardSlot *slotOf(int32_t handle);
// 0 for the handle of a board in use; else "Invalid Handle %d" and -11.
int checkHandle(int32_t handle);
// checkHandle, then LockDigitizer of that slot.
int checkAndLockBoard(int32_t handle);

// Address the commands port and the dispatcher port listen on: loopback,
// unless DPPSERVER_LISTEN_ADDRESS widens it.
const char *serverListenAddress();

// CPU numbers for pinning: dispatcher first, then every later pinned thread.
int firstCPU();
int startNextCPU();
