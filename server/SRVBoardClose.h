// Closing boards: a slot's readout thread, rings, locks and parameter tables
// go and the global counts drop; and the per-board references into the
// sorting structures, which adding and closing boards renew.
#pragma once

#include <cstdint>

struct BoardSlot;

// Renews the first-channel list and each board's queue reference for the
// current boards (the queues themselves live for the process); 0 or -17.
int renewSortingStructures(uint16_t oldChannelTotal);

// Close one slot (a free slot: nothing to do) or slots 19..0; the first error.
int closeBoard(BoardSlot *slot);
int closeAllBoards();
