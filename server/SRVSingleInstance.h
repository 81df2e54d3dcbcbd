// Single-instance guard through the PID file.
#pragma once

// Ends the previous server named in the PID file, then writes this
// process's id into it. Only a live process running this server's own
// executable is signalled; any other content marks a stale file.
void replacePreviousInstance(const char *pidPath);
