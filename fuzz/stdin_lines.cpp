// Fuzz target: the plot program's controller command channel on one run of standard
// input: the line reader, the command table and every SET key's field conversions.
#include "dpp/Configuration.h"
#include "guiIO/StdInThread.h"

#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The name tables SET keys convert through.
    static Configuration configuration;
    Configuration::initialize_i(&configuration);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        std::perror("pipe2");
        std::exit(1);
    }
    // Written whole before the reader starts: an input longer than the pipe holds is
    // not a run of standard input this target can give.
    const int capacity = ::fcntl(fds[1], F_GETPIPE_SZ);
    if (capacity < 0 || size > static_cast<size_t>(capacity)) {
        ::close(fds[0]);
        ::close(fds[1]);
        return 0;
    }
    if (::write(fds[1], data, size) != static_cast<ssize_t>(size)) {
        std::perror("write");
        std::exit(1);
    }
    ::close(fds[1]);
    {
        StdInThread reader(nullptr, fds[0]);
        reader.start();
        reader.wait(); // the reader ends at the end of input
    }
    ::close(fds[0]);
    return 0;
}
