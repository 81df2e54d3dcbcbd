// Test shim at the read system call of the test program: FUSE can neither
// return the kernel's restart code 512 nor show buffer addresses, so reads
// of one chosen descriptor can fail with 512 and have their alignment checked.
#pragma once

#include <atomic>

namespace vmetest {

extern std::atomic<int> shimDescriptor;
extern std::atomic<int> restartReads;   // next reads of the descriptor fail with 512
extern std::atomic<int> misalignedReads; // reads into buffers not aligned to 4096
extern std::atomic<int> shimmedReads;

} // namespace vmetest
