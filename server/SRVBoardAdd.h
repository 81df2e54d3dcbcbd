// Adding boards (commands 4, 20 and run loading): the board opens into the
// first free slot, gets its server parameter tables, its lock and its
// readout thread; the handle is the slot index.
#pragma once

#include <cstdint>

#include "SRVConnection.h"

// 0 and *handle, or the server result.
int16_t addBoardFromConnection(const ConnectionRecord &record, uint16_t *handle);
int16_t addBoardFromFile(const char *path, uint16_t *handle);
