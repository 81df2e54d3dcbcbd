// Test stand-in: a FUSE file system, served by a forked helper process,
// that carries the bridge and controller drivers' device files and the
// "/proc" entry the library reads. The library reaches it through its real
// system calls with the settings hook's path prefix set to root().
//
// The helper answers every request (a process that dies with a request in
// flight to a server of its own would hang); the tree is unmounted when the
// object goes, also after a failed test.
#pragma once

#include "BridgeModel.h"

#include <sys/types.h>

#include <string>

namespace vmetest {

constexpr size_t kDevices = 128;
constexpr size_t kCountedRoom = 16;

enum class ProcEntry { Absent, File, Directory };

constexpr size_t kDmaPorts = 4;
constexpr size_t kDmaStreamRoom = 1u << 20;

// The DMA controller "ronbel0_*": its control and user registers, and per
// optical link the card-to-host stream of reply packets not read yet. The
// bridge behind link p, node n is the device "dma/p/n".
struct DmaState {
    struct { uint32_t offset, value; } control[16], user[64];
    uint32_t controlCount, userCount;
    RegisterWrite userWrites[256];
    uint32_t userWriteCount;
    uint8_t stream[kDmaPorts][kDmaStreamRoom];
    uint32_t streamLength[kDmaPorts], streamPosition[kDmaPorts];
    uint32_t readLimit;    // bytes one card-to-host read gives at most
    uint32_t packetItems;  // items per reply packet
    int errorPackets;      // next replies carry the error bit
    int oversizePackets;   // next replies claim 257 items
    int failStreamWrites;  // next host-to-card writes fail
    int silentReplies;     // next requests get no reply
};

uint32_t dmaRegister(const DmaState &dma, bool control, uint32_t offset);
void setDmaRegister(DmaState &dma, bool control, uint32_t offset, uint32_t value);

// Everything the helper serves, in memory shared with the test.
struct TreeState {
    ProcEntry procEntry;
    char procText[64];
    uint32_t procMode;
    uint32_t procUid;
    // "ronsel_N" numbers listed in "/dev" as character devices.
    int counted[kCountedRoom];
    uint32_t countedCount;
    VmeBusState bus;
    DmaState dma;
    Device devices[kDevices];
};

class FuseTree {
public:
    FuseTree();
    ~FuseTree();
    FuseTree(const FuseTree &) = delete;
    FuseTree &operator=(const FuseTree &) = delete;

    bool mounted() const { return helper_ > 0; }
    const std::string &root() const { return root_; }
    TreeState &state() { return *state_; }

    // The model behind a device path such as "dev/usb/pelkor_3" (made on first use).
    Device &device(const std::string &path);
    void listCounted(std::initializer_list<int> numbers);

private:
    void stop();

    std::string dir_;
    std::string root_;
    TreeState *state_ = nullptr;
    pid_t helper_ = -1;
};

// Finds or claims the model of a device path; null when the table is full.
Device *findDevice(TreeState &state, const char *path);

} // namespace vmetest
