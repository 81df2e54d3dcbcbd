// Board slots: the record of one added board, its mailbox, its lock and the
// per-entity lookup of its server parameters.
//
// Lock order (whole server): the global-flags mutex or one board's ticket
// lock (a board lock may be taken under the global-flags mutex, never the
// reverse), then a packing mutex, then a ring's mutex, then that ring's
// signalling mutex. Sorting-queue, client-list and context mutexes are leaves.
#pragma once

#include <cstdint>

#include "SRVParameter.h"
#include "VELKTypes.h"
#include "velk_sync.h"

struct SortingQueue;

inline constexpr int kMaxBoards = 20;

enum MailboxCommand : uint32_t { MAILBOX_START = 0, MAILBOX_STOP = 1 };

// Command cell from the commands port to the readout thread.
struct BoardMailbox {
    uint32_t command; // MailboxCommand
    uint8_t pending;
    int32_t result;
    c_semaphore_t ack;
};

struct HVParameterTables {
    ParameterCollection *channel;
    ParameterCollection *ranges[VELK_MAX_HV_RANGES];
};

struct BoardSlot {
    uint16_t firstChannel;
    uint8_t index;
    c_ticket_t boardLock;
    DigitizerContext context;
    c_thread_t readoutThread;
    c_semaphore_t started;
    int32_t exitCode;
    c_semaphore_t acquisition;
    uint32_t wakes; // posts of acquisition that only wake the idle thread
    uint64_t bytesRead;
    BoardMailbox mailbox;
    uint8_t inUse;
    uint8_t quit;
    uint8_t locked;
    uint8_t idle;
    uint8_t failed;
    uint8_t autoTrigger;
    ParameterCollection *boardParameters;
    ParameterCollection *groupParameters[VELK_MAX_GROUPS];
    ParameterCollection *channelParameters[VELK_MAX_CHANNELS];
    ParameterCollection *lvdsGroupParameters[VELK_MAX_LVDS_GROUPS];
    ParameterCollection *traceParameters[VELK_MAX_TRACES];
    HVParameterTables hvParameters[VELK_MAX_HV_CHANNELS];
    ParameterCollection *vgaParameters[VELK_MAX_VGAS];
    SortingQueue *sortingQueues;
    uint64_t sortingAllocatedBytes;
};

// Entities of a board's server parameters, in the order a code is tested.
enum SRVEntityKind {
    SRV_ENTITY_BOARD = 0,
    SRV_ENTITY_GROUP = 1,
    SRV_ENTITY_CHANNEL = 2,
    SRV_ENTITY_LVDS_GROUP = 3,
    SRV_ENTITY_TRACE = 4,
    SRV_ENTITY_HV_CHANNEL = 5,
    SRV_ENTITY_HV_RANGE = 6,
    SRV_ENTITY_VGA = 7,
};

// 0; -13 after "Cannot lock Mutex (lock ERR %d)".
int LockDigitizer(BoardSlot *slot);
// 0; -14 after "Cannot unlock Mutex (lock ERR %d)".
int UnlockDigitizer(BoardSlot *slot);

// The server parameter with code of one entity (index: the entity; for an HV
// range, the HV channel, with rangeIndex the range), or null after a log line.
SRVParameter_t *findEntityParameter(BoardSlot *slot, SRVEntityKind kind, int index,
                                    int rangeIndex, int code);

// Releases every server parameter table of the slot.
void freeSlotParameters(BoardSlot *slot);
