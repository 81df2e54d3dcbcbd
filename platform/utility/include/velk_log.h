/* Log with a level mask.
 *
 * Every call names a log pair: the log file and the source file it comes
 * from. One call writes one line to that file:
 *
 *   2026-12-21 14:03:05.123 ERROR   [VELKDPPLayer:120] text of the message
 *
 * (local time, level name, source name and line). CR and LF inside the text
 * become blanks, so a message never spans two lines.
 *
 * Where the file is: "$(NAME)" references in the log file name are expanded
 * from the environment first (an unset variable expands to nothing). An
 * absolute name is used as it stands; a relative one is placed in the log
 * folder, which is $(VELK_LOG_DIR) when set, else the process's current
 * folder when the library was loaded. Missing folders are created. Files are
 * opened on first use and stay open; every line is flushed at once. Calls
 * from several threads never interleave within a line.
 *
 * Levels are bits: 1 error, 2 warning, 4 information, 8 detail. A line is
 * written when its level has a bit in common with the mask (default 7).
 */
#ifndef VELK_LOG_H
#define VELK_LOG_H

#include <stdarg.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct c_logpair_t {
    const char *logFile; /* file name, may hold "$(NAME)" references */
    const char *source;  /* source file name written on each line */
} c_logpair_t;

/* One pair per source file, e.g.
 *   static const c_logpair_t kLog = C_LOGPAIR("VELKDPPLayer.log", "VELKDPPLayer");
 *   c_lprintf(&kLog, C_LOG_ERROR, __LINE__, "From %s: %s", name, text); */
#define C_LOGPAIR(file, source)                                                                    \
    { (file), (source) }

enum {
    C_LOG_ERROR = 1,
    C_LOG_WARNING = 2,
    C_LOG_INFO = 4,
    C_LOG_DETAIL = 8,
};

/* 0 when the line was written or its level is masked off; -1 for a null
 * pair or format, -2 when the log file cannot be opened, -3 when the write
 * failed. */
int c_lprintf(const c_logpair_t *pair, uint32_t level, int line, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
int c_lvprintf(const c_logpair_t *pair, uint32_t level, int line, const char *format, va_list args)
    __attribute__((format(printf, 4, 0)));

/* Set and read the level mask; both return 0. */
int c_lsetsm(uint32_t mask);
int c_lgetsm(uint32_t *mask);

#ifdef __cplusplus
}
#endif

#endif
