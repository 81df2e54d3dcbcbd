#include "DmaShim.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace vmetest {

std::atomic<int> shimDescriptor{-1};
std::atomic<int> restartReads{0};
std::atomic<int> misalignedReads{0};
std::atomic<int> shimmedReads{0};

} // namespace vmetest

extern "C" ssize_t read(int fd, void *buf, size_t count) {
    using Read = ssize_t (*)(int, void *, size_t);
    static const Read next = reinterpret_cast<Read>(dlsym(RTLD_NEXT, "read"));
    if (fd >= 0 && fd == vmetest::shimDescriptor) {
        ++vmetest::shimmedReads;
        if (reinterpret_cast<uintptr_t>(buf) % 4096 != 0)
            ++vmetest::misalignedReads;
        if (vmetest::restartReads > 0) {
            --vmetest::restartReads;
            errno = 512;
            return -1;
        }
    }
    return next(fd, buf, count);
}
