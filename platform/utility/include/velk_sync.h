/* Mutexes, ticket locks, semaphores and threads.
 *
 * The records are plain structs so they can live inside other records;
 * initialise each before use and destroy it after the last use. Every call
 * returns 0 on success and a negative result otherwise.
 *
 * Waits take milliseconds: -1 waits for ever, 0 only tries. Their results:
 * 0 taken, C_SYNC_TIMEOUT (-2) time-out, C_SYNC_ERROR (-4) error.
 */
#ifndef VELK_SYNC_H
#define VELK_SYNC_H

#include <pthread.h>
#include <semaphore.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    C_SYNC_OK = 0,
    C_SYNC_TIMEOUT = -2,
    C_SYNC_ERROR = -4,
};

typedef struct c_mutex_t {
    pthread_mutex_t mutex;
} c_mutex_t;

int c_mutex_init(c_mutex_t *m);
int c_mutex_lock(c_mutex_t *m);
int c_mutex_unlock(c_mutex_t *m);
int c_mutex_destroy(c_mutex_t *m);

/* A lock served first come, first served: the threads that wait get it in
 * the order they asked for it. */
typedef struct c_ticket_t {
    pthread_mutex_t mutex;
    pthread_cond_t turn;
    uint64_t nextTicket;
    uint64_t nowServing;
} c_ticket_t;

int c_ticket_init(c_ticket_t *t);
int c_ticket_lock(c_ticket_t *t);
int c_ticket_unlock(c_ticket_t *t);
int c_ticket_destroy(c_ticket_t *t);

typedef struct c_semaphore_t {
    sem_t sem;
} c_semaphore_t;

int c_semaphore_init(c_semaphore_t *s, uint32_t initialCount);
/* Take one count, waiting up to milliseconds (-1 for ever): 0, -2 or -4. */
int c_semaphore_wait(c_semaphore_t *s, int32_t milliseconds);
int c_semaphore_post(c_semaphore_t *s);
int c_semaphore_destroy(c_semaphore_t *s);

typedef void *(*c_thread_function_t)(void *arg);

typedef struct c_thread_t {
    pthread_t thread;
} c_thread_t;

/* Start function(arg) on a new thread. */
int c_thread_create(c_thread_t *t, c_thread_function_t function, void *arg);
/* Pin the thread to one CPU. cpu counts the CPUs this process may use (its
 * affinity set when the library was loaded): 0 is the first allowed CPU,
 * and a number beyond the count wraps around (modulo c_getNCPU()). So the
 * same numbers work in a container restricted to a few CPUs. -1 on failure
 * (also logged). */
int c_thread_setaffinity(c_thread_t *t, int cpu);
/* Wait up to milliseconds (-1 for ever) for the thread to end: 0 and its
 * result in *result (result may be null), -2 when it still runs, -4 on
 * error. After 0 the thread is gone; after -2 it may be joined again. */
int c_thread_timedjoin(c_thread_t *t, int32_t milliseconds, void **result);

#ifdef __cplusplus
}
#endif

#endif
