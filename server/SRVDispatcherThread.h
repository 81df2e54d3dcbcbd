// Dispatcher: the dispatcher thread empties the rings towards every
// subscribed client; the dispatcher server thread serves the dispatcher
// control protocol on the dispatcher port. Both live for the process.
//
// Until the event rings and the control protocol are part of the server the
// dispatcher thread only wakes on its data semaphore (10 s time-out) and the
// dispatcher server thread waits to be given work; neither opens a socket.
#pragma once

#include "velk_sync.h"

// Shared by every ring: posted when data is ready for the dispatcher.
c_semaphore_t *dispatcherDataSemaphore();

// 0, or -1 when a thread or its semaphore cannot be made.
int startDispatcherThread(c_thread_t *thread);
int startDispatcherServerThread(c_thread_t *thread);
