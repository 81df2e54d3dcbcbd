#pragma once

// The line limit of one call site of the plot program's log, for lines a peer
// causes at will (one a connection): a few a second are written, the rest
// counted (logging/LogLineLimit.h). Its summary is `summary` with the count
// of lines held back as %1, at `severity`; held counts go out before the
// next line of any source, and when the log closes.
//
//     if (LOGGER_LINE_LIMIT(LoggerSeverity::INFO, "New thing: %1 more within one second").admit())
//         Logger::LogString(...);

#include "common/Logger.h"
#include "logging/LogLineLimit.h"

#include <cstdint>

#define LOGGER_LINE_LIMIT(severity, summary)                                                       \
    ([]() -> velk::logging::LogLineLimit & {                                                       \
        static velk::logging::LogLineLimit &limit =                                                \
            *new velk::logging::LogLineLimit([](std::uint64_t heldBack) {                          \
                Logger::LogString((severity), __LINE__, QStringLiteral(__FILE__),                  \
                                  QStringLiteral(summary).arg(heldBack));                          \
            });                                                                                    \
        return limit;                                                                              \
    }())
