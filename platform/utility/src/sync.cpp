// Mutexes, ticket locks and semaphores over pthreads.
#include "deadline.h"
#include "velk_sync.h"

#include <time.h>

#include <cerrno>

namespace {

// pthread calls return an error number, semaphore calls return -1 and set errno. Both give 0 on
// success, so one test serves them all.
int result(int rc) {
    return rc == 0 ? C_SYNC_OK : C_SYNC_ERROR;
}

} // namespace

extern "C" {

int c_mutex_init(c_mutex_t *m) {
    return m != nullptr ? result(pthread_mutex_init(&m->mutex, nullptr)) : C_SYNC_ERROR;
}
int c_mutex_lock(c_mutex_t *m) {
    return m != nullptr ? result(pthread_mutex_lock(&m->mutex)) : C_SYNC_ERROR;
}
int c_mutex_unlock(c_mutex_t *m) {
    return m != nullptr ? result(pthread_mutex_unlock(&m->mutex)) : C_SYNC_ERROR;
}
int c_mutex_destroy(c_mutex_t *m) {
    return m != nullptr ? result(pthread_mutex_destroy(&m->mutex)) : C_SYNC_ERROR;
}

int c_ticket_init(c_ticket_t *t) {
    if (t == nullptr || pthread_mutex_init(&t->mutex, nullptr) != 0) {
        return C_SYNC_ERROR;
    }
    if (pthread_cond_init(&t->turn, nullptr) != 0) {
        // Undoes the first half, so a failed init leaves nothing to destroy.
        pthread_mutex_destroy(&t->mutex);
        return C_SYNC_ERROR;
    }
    t->nextTicket = 0;
    t->nowServing = 0;
    return C_SYNC_OK;
}

int c_ticket_lock(c_ticket_t *t) {
    if (t == nullptr || pthread_mutex_lock(&t->mutex) != 0) {
        return C_SYNC_ERROR;
    }
    // Tickets are served in the order drawn. From 0 and 0, the first caller draws 0 and passes at
    // once; the next draws 1 and waits until an unlock raises nowServing to 1.
    const uint64_t mine = t->nextTicket++;
    while (t->nowServing != mine) {
        // The wait gives up the mutex, so others can draw tickets or unlock meanwhile. The loop is
        // needed because a wake-up may be spurious or meant for another ticket.
        pthread_cond_wait(&t->turn, &t->mutex);
    }
    // The mutex guards only the two counters. The ticket lock itself stays held for as long as
    // nowServing differs from nextTicket.
    pthread_mutex_unlock(&t->mutex);
    return C_SYNC_OK;
}

int c_ticket_unlock(c_ticket_t *t) {
    if (t == nullptr || pthread_mutex_lock(&t->mutex) != 0) {
        return C_SYNC_ERROR;
    }
    if (t->nowServing == t->nextTicket) { // not held
        pthread_mutex_unlock(&t->mutex);
        return C_SYNC_ERROR;
    }
    ++t->nowServing;
    // Every waiter checks whether it is next; only one of them is.
    pthread_cond_broadcast(&t->turn);
    pthread_mutex_unlock(&t->mutex);
    return C_SYNC_OK;
}

int c_ticket_destroy(c_ticket_t *t) {
    if (t == nullptr) {
        return C_SYNC_ERROR;
    }
    // Both parts are destroyed even if the first call fails; the OR is nonzero if either reported
    // an error.
    const int a = pthread_cond_destroy(&t->turn);
    const int b = pthread_mutex_destroy(&t->mutex);
    return result(a | b);
}

int c_semaphore_init(c_semaphore_t *s, uint32_t initialCount) {
    // The 0 shares the semaphore between threads of this process only.
    return s != nullptr ? result(sem_init(&s->sem, 0, initialCount)) : C_SYNC_ERROR;
}

int c_semaphore_wait(c_semaphore_t *s, int32_t milliseconds) {
    if (s == nullptr || milliseconds < -1) {
        return C_SYNC_ERROR;
    }
    int rc = 0;
    if (milliseconds == -1) {
        while ((rc = sem_wait(&s->sem)) != 0 && errno == EINTR) {
        }
    } else if (milliseconds == 0) {
        while ((rc = sem_trywait(&s->sem)) != 0 && errno == EINTR) {
        }
        if (rc != 0 && errno == EAGAIN) {
            return C_SYNC_TIMEOUT;
        }
    } else {
        const timespec deadline = velk::utility::deadlineAfter(milliseconds);
        // The deadline is an absolute time, so a retry after a signal does not lengthen the wait,
        // and changes to the wall clock do not touch it.
        while ((rc = sem_clockwait(&s->sem, CLOCK_MONOTONIC, &deadline)) != 0 && errno == EINTR) {
        }
        if (rc != 0 && errno == ETIMEDOUT) {
            return C_SYNC_TIMEOUT;
        }
    }
    return result(rc);
}

int c_semaphore_post(c_semaphore_t *s) {
    return s != nullptr ? result(sem_post(&s->sem)) : C_SYNC_ERROR;
}
int c_semaphore_destroy(c_semaphore_t *s) {
    return s != nullptr ? result(sem_destroy(&s->sem)) : C_SYNC_ERROR;
}

} // extern "C"
