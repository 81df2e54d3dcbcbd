#pragma once

#include <QtGlobal>

#include <chrono>

// Bounds of the remote-control server: a peer can hold neither unbounded
// memory nor a socket for ever. A full connection table makes room for a
// newcomer only from connections idle for a while with nothing to write (for
// one that has begun its request, also from those that have sent nothing),
// and refuses the newcomer otherwise; so an answer is never lost to a flood,
// and a controller gets through once the flood lets up.
struct HttpLimits {
    qsizetype headerBytes = 8 * 1024; // request line and header lines
    qsizetype bodyBytes = 64 * 1024;
    qsizetype queuedBytes = 64 * 1024; // bytes received behind a waiting request
    int connections = 16;
    std::chrono::milliseconds idleTimeout{30000}; // without a complete request
    // A connection quiet this long, with nothing being read, served or
    // written, may be closed to let a newcomer in.
    std::chrono::milliseconds idleBeforeEviction{1000};
    // Closing after a last answer: how long the peer may take to read it and
    // hang up, counted from the last byte that went out.
    std::chrono::milliseconds lingerTimeout{2000};
    int requestsPerConnection = 100; // the last answer says "Connection: close"
};
