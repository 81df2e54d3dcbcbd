/* Memory, text, numbers, time, files and folders. */
#ifndef VELK_SYS_H
#define VELK_SYS_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Memory: null on failure (c_realloc leaves the old block untouched then). */
void *c_malloc(size_t size);
void *c_calloc(size_t count, size_t size); /* zeroed */
void *c_realloc(void *block, size_t size);
void c_free(void *block);
char *c_strdup(const char *text);

/* Case-blind comparisons (ASCII). */
int c_strcasecmp(const char *a, const char *b);
int c_strncasecmp(const char *a, const char *b, size_t n);

/* New text (c_free) with every "$(NAME)" replaced by the environment
 * variable NAME; null when a referenced variable is unset, a reference is
 * not closed, or memory runs out. */
char *c_getExpandedString(const char *text);

/* Local time as the number YYYYMMDDhhmmss (at most 14 digits). */
uint64_t c_getCurrentTimeRepresentation(void);

/* Bit counts of a 32-bit word; c_clz and c_ctz give 32 for 0. */
int c_clz(uint32_t value);
int c_ctz(uint32_t value);
int c_popcount(uint32_t value);

/* Process-wide random generator, safe from any thread; repeatable after a
 * seed. c_rand is uniform in [0, 1). */
void c_rand32_seed(uint32_t seed);
double c_rand(void);

/* Milliseconds of a monotonic clock (for intervals, not dates). */
uint64_t c_get_time(void);
/* Milliseconds from now to a deadline of that clock, 0 once it has passed
 * (at most INT32_MAX). */
int c_ms_left(uint64_t deadline);
void c_sleep(uint32_t milliseconds);

typedef struct c_systemtime_t {
    uint16_t year;
    uint16_t month;     /* 1..12 */
    uint16_t dayOfWeek; /* 0 Sunday */
    uint16_t day;
    uint16_t hour;
    uint16_t minute;
    uint16_t second;
    uint16_t milliseconds;
} c_systemtime_t;

/* Current local wall-clock time. */
void c_GetSystemTime(c_systemtime_t *now);
/* Seconds from start to end (negative when end is earlier). */
double c_DiffSystemTime_sec(const c_systemtime_t *start, const c_systemtime_t *end);

/* Files and folders. Paths are used as given (no "$(NAME)" expansion). */
int c_checkFileExists(const char *path);   /* 1 when it exists, else 0 */
int c_access(const char *path);            /* 0 when writable, else -1 */
/* fopen for regular files only: a FIFO, device or folder is refused (null,
 * errno EINVAL) without blocking. mode: "r", "w" or "a", an optional "b",
 * and "x" with "w" to refuse a file that exists (errno EEXIST). */
FILE *c_fopen_regular(const char *path, const char *mode);
/* Makes text usable as part of a file name, in place: path separators,
 * blanks and control characters become '_'. */
void c_filename_safe(char *text);
int c_mkdirp(const char *path);            /* 0 when the folder exists after the call */
int c_chdir(const char *path);             /* 0 or -1 */
char *c_getcwd(char *buffer, size_t size); /* buffer, or null when it does not fit */
int32_t c_getpid(void);
/* CPUs this process may run on (its affinity set at load time), at least 1. */
int c_getNCPU(void);

#ifdef __cplusplus
}
#endif

#endif
