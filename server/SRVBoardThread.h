// Board readout thread: one per added board, started when the board is
// added, ended by closeBoard (endReadoutThread) or by its own failure.
//
// It owns all acquisition work on its board: it serves the mailbox (start
// and stop from the commands port), waits on the acquisition semaphore while
// idle, reads events through the digitizer library, sends a software trigger
// on an empty read in auto-trigger mode, packs the events into the board's
// channel rings, reports the end of a run and paces replay boards.
//
// Locks: it holds its board lock for each cycle (never while idle-waiting or
// between cycles), takes the packing and ring locks under it, and the
// context's Mutex (a leaf) only to read the quit flag. It never takes the
// global-flags mutex; the global counters it shares are updated atomically.
#pragma once

#include <cstdint>

#include "SRV_Common.h"

// Thread body; arg is the BoardSlot.
void *readoutFcn(void *arg);

// Commands thread: hands command to the board's readout thread and waits
// (bounded) for its result. A board whose thread has ended is refused with
// -52 (start) or -54 (stop), as is one that does not answer in time.
int askReadoutThread(BoardSlot *slot, MailboxCommand command);

// Commands thread, global flags held: ends the readout thread (quit flag,
// wakes a wait for ring room, joins until it has ended), then, when the
// board was acquiring and sorting is off, writes an end-of-run marker on
// each of its channels.
void endReadoutThread(BoardSlot *slot);

// Final markers of a stop with sorting off: when not every channel has
// delivered its last event, one marker on every channel of every board that
// no longer reads (markers never overtake a board's last events).
void SRV_WriteFinalEOREvents();

// Exit codes of the thread for a failed read and for a failure status.
int readErrorExitCode(int libraryCode);
int statusExitCode(uint32_t statusFlags);
