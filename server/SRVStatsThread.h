// Statistics thread: lives for the process, unpinned. It checks every
// 100 ms; the per-board statistics packets and the back-pressure on the
// sorting memory come with the event rings.
#pragma once

#include "velk_sync.h"

// 0, or -1 when the thread cannot be started.
int startStatsThread(c_thread_t *thread);
