// Lines the server writes on standard output for the controller
// ("STAT:%u:%u:totNevt:%lu", "END_OF_RUN"). Readout threads and the sorter
// write them concurrently; each line is written in one locked write so
// lines stay whole.
#pragma once

// Prints the formatted text (at most 254 characters) and a line end, then
// flushes.
void reportLine(const char *format, ...) __attribute__((format(printf, 1, 2)));
