#include "SRVReport.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

void reportLine(const char *format, ...) {
    char line[256];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(line, sizeof line - 1, format, args);
    va_end(args);
    const size_t length = n < 0 ? 0 : std::min<size_t>(static_cast<size_t>(n), sizeof line - 2);
    line[length] = '\n';
    // One locked write per line: no other writer of standard output can
    // land inside it.
    flockfile(stdout);
    std::fwrite(line, 1, length + 1, stdout);
    std::fflush(stdout);
    funlockfile(stdout);
}
