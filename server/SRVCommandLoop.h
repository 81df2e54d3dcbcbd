// The commands port: one controller connection at a time, one request at a
// time, every request answered (command 27 excepted).
#pragma once

#include <cstdint>

// Serves the commands port for the program's life. 0 after command 24, -5
// when the listener cannot be created.
int cmdLoop(const char *address, uint16_t port);

// Serves one accepted controller connection from its first request to its
// end, as the loop does; the boards stay as the connection left them (the
// loop closes them before the next controller). True after command 24.
bool serveControllerConnection(int client);
