#include "SRVReport.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {
std::mutex g_outputLock;
}

void reportLine(const char *format, ...) {
    std::lock_guard<std::mutex> hold(g_outputLock);
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}
