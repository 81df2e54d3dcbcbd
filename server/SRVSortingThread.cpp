#include "SRVSortingThread.h"

#include <cstring>

#include "velk_sys.h"

int initSortingQueue(SortingQueue *queue) {
    std::memset(queue, 0, sizeof *queue);
    queue->events = listNew();
    if (queue->events == nullptr)
        return -1;
    if (c_semaphore_init(&queue->semaphore, 0) != 0) {
        listFree(queue->events, nullptr);
        queue->events = nullptr;
        return -1;
    }
    if (c_mutex_init(&queue->mutex) != 0) {
        c_semaphore_destroy(&queue->semaphore);
        listFree(queue->events, nullptr);
        queue->events = nullptr;
        return -1;
    }
    queue->ready = 1;
    return 0;
}

void destroySortingQueue(SortingQueue *queue) {
    if (queue->ready == 0)
        return;
    // Event copies are owned by the sorter, which empties the queues at run end.
    listFree(queue->events, c_free);
    c_mutex_destroy(&queue->mutex);
    c_semaphore_destroy(&queue->semaphore);
    std::memset(queue, 0, sizeof *queue);
}
