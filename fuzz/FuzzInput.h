// Fuzz support: the input as a file, for readers that take a path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace velkfuzz {

// Writes the input over this process's scratch file (in the working folder, which the run
// script makes a scratch folder) and returns its path. Exits when it cannot be written:
// every later input would be lost too.
inline std::string inputFile(const uint8_t *data, size_t size, const char *name) {
    const std::string path = std::string("fuzz-input-") + std::to_string(::getpid()) + name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    size_t written = 0;
    while (fd >= 0 && written < size) {
        const ssize_t n = ::write(fd, data + written, size - written);
        if (n <= 0)
            break;
        written += static_cast<size_t>(n);
    }
    if (fd < 0 || written != size || ::close(fd) != 0) {
        std::perror(path.c_str());
        std::exit(1);
    }
    return path;
}

// The input as a file in memory, rewritten in place for each input, and the path that
// opens it anew (/proc/self/fd/N) for readers that take a path and do not look at its
// name: no file system work per input. Exits when it cannot be written, as inputFile does.
inline const std::string &inputMemoryFile(const uint8_t *data, size_t size) {
    static const int fd = ::memfd_create("fuzz-input", MFD_CLOEXEC);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    size_t written = 0;
    while (fd >= 0 && written < size) {
        const ssize_t n = ::pwrite(fd, data + written, size - written, static_cast<off_t>(written));
        if (n <= 0)
            break;
        written += static_cast<size_t>(n);
    }
    if (fd < 0 || written != size || ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
        std::perror("fuzz input in memory");
        std::exit(1);
    }
    return path;
}

} // namespace velkfuzz
