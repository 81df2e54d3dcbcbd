// Fuzz support: the acquisition server's services in this process: its global state,
// the dispatcher and statistics threads, started once, in the order of the server's
// start-up, the dispatcher on a loopback port reserved for this process. The
// installation data are found as the server finds them (DPPSERVER_XMLPATH and
// VELKDPPDIGITIZERDIR, read when the library loads).
#pragma once

#include <cstdint>

namespace velkfuzz {

struct ServerPorts {
    uint16_t dispatcher;
};

// Starts the services on the first call; every call returns their ports. Exits the
// process when they cannot be started.
ServerPorts serverUnderFuzz();

} // namespace velkfuzz
