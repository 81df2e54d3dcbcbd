// The cycle suite: VME cycles, cycle lists, block transfers and interrupt
// checks against the simulated crate, one instantiation per link kind
// (CyclesTest.cpp for the device files, network and DMA, UsbTest.cpp for
// the USB adapter).
#pragma once

#include "VmeFixture.h"

#include <memory>
#include <ostream>
#include <vector>

namespace vmetest {

constexpr uint32_t kMemory = 0x00100000;
constexpr int kA32 = 0x09, kA24 = 0x39, kMblt = 0x08;

class CyclesTest;

struct Bridge {
    const char *name;
    const char *device; // the bridge model's device name
    // Sets the link's stand-in up and opens a handle on it; what it returns
    // is kept until the test ends.
    std::shared_ptr<void> (*attach)(CyclesTest &test, int32_t &handle);
};

inline void PrintTo(const Bridge &b, std::ostream *os) { *os << b.name; }

inline std::vector<uint8_t> bytes(std::initializer_list<int> list) { return {list.begin(), list.end()}; }

class CyclesTest : public VmeTest, public ::testing::WithParamInterface<Bridge> {
public:
    vmetest::Device &bridge() { return tree.device(GetParam().device); }
    vmetest::VmeBusState &bus() { return tree.state().bus; }
    vmetest::FuseTree &fuseTree() { return tree; }
    int32_t openLink(int32_t boardType, int32_t link) { return open(boardType, link); }

protected:
    void SetUp() override {
        VmeTest::SetUp();
        keep = GetParam().attach(*this, handle);
        bridge().clearLogs();
    }
    void TearDown() override {
        VmeTest::TearDown();
        keep.reset();
    }
    std::vector<uint8_t> takeCommands() {
        auto c = bridge().commands();
        bridge().clearLogs();
        return c;
    }
    int32_t handle = -1;
    std::shared_ptr<void> keep;
};

} // namespace vmetest
