#pragma once

#include <QtGlobal>

#include <chrono>

// Bounds of the remote-control server: a peer can hold neither unbounded
// memory nor a socket for ever. A full connection table closes the
// connection idle longest, so a controller always gets through.
struct HttpLimits {
    qsizetype headerBytes = 8 * 1024; // request line and header lines
    qsizetype bodyBytes = 64 * 1024;
    qsizetype queuedBytes = 64 * 1024; // bytes received behind a waiting request
    int connections = 16;
    std::chrono::milliseconds idleTimeout{30000}; // without a complete request
    int requestsPerConnection = 100; // then the connection is closed after its answer
};
