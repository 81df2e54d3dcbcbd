// Run control on the commands thread: start and stop (commands 9 and 10),
// run recording (21) and loading a recorded run as replay boards (22).
//
// Run file "<path>.b5d": one line per recorded board, in slot order,
// "<model>_<serial> <dump file name>\n"; read back as "%49s %219s" with the
// dump path relative to the run file's folder.
//
// Start and stop hand the board side to each readout thread through its
// mailbox and wait for it without holding any lock.
#pragma once

#include <cstdint>
#include <vector>

// handle -1 (or allBoards) starts every board.
int16_t runStart(int32_t handle, bool allBoards, bool realTimeReplay);
// handle -1 stops every board.
int16_t runStop(int32_t handle);
// Arms (on) or disarms recording of the next run; path without ".b5d".
int16_t setRunRecording(bool on, const char *path);
// Adds a replay board for every line of "<path>.b5d"; their handles.
int16_t loadRun(const char *path, std::vector<uint16_t> &handles);
