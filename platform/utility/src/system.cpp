// Time, sleep, files and folders, process facts.
#include "cpuset.h"
#include "velk_sys.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace {

// One clock reading supplies both the calendar fields and the milliseconds, so they belong to the
// same instant. localtime_r fills a local struct, so threads share no buffer.
tm localNow(long *milliseconds) {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    tm local{};
    localtime_r(&tv.tv_sec, &local);
    if (milliseconds != nullptr) {
        *milliseconds = static_cast<long>(tv.tv_usec / 1000);
    }
    return local;
}

} // namespace

extern "C" {

uint64_t c_getCurrentTimeRepresentation(void) {
    const tm t = localNow(nullptr);
    // YYYYMMDDhhmmss; a year past 9999 would need a 15th digit, so clamp it.
    const uint64_t year = static_cast<uint64_t>(t.tm_year + 1900) % 10000u;
    // Each multiplication by 100 makes room for the next two digits: 5 March 2024, 14:07:09
    // becomes 20240305140709. Such numbers sort in order of their local time.
    return ((((year * 100 + static_cast<uint64_t>(t.tm_mon + 1)) * 100 +
              static_cast<uint64_t>(t.tm_mday)) *
                 100 +
             static_cast<uint64_t>(t.tm_hour)) *
                100 +
            static_cast<uint64_t>(t.tm_min)) *
               100 +
           static_cast<uint64_t>(t.tm_sec);
}

uint64_t c_get_time(void) {
    timespec ts{};
    // The monotonic clock does not follow wall-clock changes, so the value suits deadlines and
    // intervals but is no date.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

int c_ms_left(uint64_t deadline) {
    const uint64_t now = c_get_time();
    // The comparison comes first because the unsigned subtraction would wrap once the deadline has
    // passed. The cap keeps a far deadline within an int, as poll needs.
    return now >= deadline ? 0 : static_cast<int>(std::min<uint64_t>(deadline - now, INT32_MAX));
}

void c_sleep(uint32_t milliseconds) {
    // 1500 ms splits into 1 s and 500000000 ns, since the nanosecond part must stay below one
    // second.
    timespec left{static_cast<time_t>(milliseconds / 1000u),
                  static_cast<long>(milliseconds % 1000u) * 1000000L};
    // On a signal nanosleep writes the unslept time back to left, so the retry sleeps only the
    // remainder.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

void c_GetSystemTime(c_systemtime_t *now) {
    if (now == nullptr) {
        return;
    }
    long ms = 0;
    const tm t = localNow(&ms);
    now->year = static_cast<uint16_t>(t.tm_year + 1900);
    now->month = static_cast<uint16_t>(t.tm_mon + 1);
    now->dayOfWeek = static_cast<uint16_t>(t.tm_wday);
    now->day = static_cast<uint16_t>(t.tm_mday);
    now->hour = static_cast<uint16_t>(t.tm_hour);
    now->minute = static_cast<uint16_t>(t.tm_min);
    now->second = static_cast<uint16_t>(t.tm_sec);
    now->milliseconds = static_cast<uint16_t>(ms);
}

double c_DiffSystemTime_sec(const c_systemtime_t *start, const c_systemtime_t *end) {
    if (start == nullptr || end == nullptr) {
        return 0.0;
    }
    // tm counts years from 1900 and months from 0. The final difference is negative when end lies
    // before start: from 10:00:01.500 to 10:00:00.000 gives -1.5.
    auto seconds = [](const c_systemtime_t *s) {
        tm t{};
        t.tm_year = s->year - 1900;
        t.tm_mon = s->month - 1;
        t.tm_mday = s->day;
        t.tm_hour = s->hour;
        t.tm_min = s->minute;
        t.tm_sec = s->second;
        // Both stamps are local time; as UTC their difference has no DST jump.
        return static_cast<double>(timegm(&t)) + s->milliseconds / 1000.0;
    };
    return seconds(end) - seconds(start);
}

int c_checkFileExists(const char *path) {
    struct stat st {};
    // Any kind of entry counts, a folder included, and links are followed. A path that cannot be
    // examined gives 0 as well.
    return path != nullptr && stat(path, &st) == 0 ? 1 : 0;
}

FILE *c_fopen_regular(const char *path, const char *mode) {
    if (path == nullptr || mode == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    int flags = O_CLOEXEC | O_NONBLOCK; // a FIFO must not block the open
    // The first letter alone decides the access, and the stream below is opened in the binary mode
    // of the same letter. The missing O_TRUNC for 'w' is deliberate: truncation waits until the
    // type is known.
    switch (mode[0]) {
    case 'r':
        flags |= O_RDONLY;
        break;
    case 'w':
        flags |= O_WRONLY | O_CREAT;
        break;
    case 'a':
        flags |= O_WRONLY | O_CREAT | O_APPEND;
        break;
    default:
        errno = EINVAL;
        return nullptr;
    }
    if (std::strchr(mode, 'x') != nullptr) {
        flags |= O_EXCL;
    }
    const int fd = open(path, flags, 0666);
    if (fd < 0) {
        if (errno == ENXIO) {
            errno = EINVAL; // a FIFO without reader or a device without unit: not regular
        }
        return nullptr;
    }
    struct stat st {};
    // The check is made on the open descriptor, not the path, so the file examined is the very one
    // that gets used.
    const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    // Only a regular file is truncated, and only once it is known to be one.
    const bool ready = regular && (mode[0] != 'w' || ftruncate(fd, 0) == 0) &&
                       fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0;
    FILE *file =
        ready ? fdopen(fd, mode[0] == 'r' ? "rb" : (mode[0] == 'w' ? "wb" : "ab")) : nullptr;
    if (file == nullptr) {
        // Saved because close may change errno. Anything not known to be a regular file reports
        // EINVAL.
        const int err = regular ? errno : EINVAL;
        close(fd);
        errno = err;
    }
    return file;
}

void c_filename_safe(char *text) {
    for (char *c = text; c != nullptr && *c != '\0'; ++c) {
        // Without the unsigned cast, bytes from 0x80 up could be negative and count as below a
        // space, which would wreck UTF-8 names. The text keeps its length: "a b/c" becomes
        // "a_b_c".
        const auto u = static_cast<unsigned char>(*c);
        if (u <= ' ' || u == 0x7F || *c == '/' || *c == '\\') {
            *c = '_';
        }
    }
}

int c_access(const char *path) {
    return path != nullptr && access(path, W_OK) == 0 ? 0 : -1;
}

int c_mkdirp(const char *path) {
    if (path == nullptr || *path == '\0') {
        return -1;
    }
    const std::string full(path);
    // Creates each leading part in turn: "a/b" makes "a" at the slash, then "a/b" at the end.
    // Starting at 1 steps over a leading slash, which would give an empty part.
    for (size_t pos = 1; pos <= full.size(); ++pos) {
        if (pos != full.size() && full[pos] != '/') {
            continue;
        }
        const std::string part = full.substr(0, pos);
        if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
            return -1;
        }
    }
    // mkdir reports EEXIST for a plain file too, so the end result is checked to be a folder.
    struct stat st {};
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode) ? 0 : -1;
}

int c_chdir(const char *path) {
    return path != nullptr && chdir(path) == 0 ? 0 : -1;
}

char *c_getcwd(char *buffer, size_t size) {
    // Some C libraries, glibc among them, allocate a buffer when given null; the guard keeps the
    // result in the caller's own memory. A buffer too small for the path gives null.
    return buffer != nullptr && size > 0 ? getcwd(buffer, size) : nullptr;
}

int32_t c_getpid(void) {
    return static_cast<int32_t>(getpid());
}

int c_getNCPU(void) {
    return velk::utility::allowedCpuCount();
}

} // extern "C"
