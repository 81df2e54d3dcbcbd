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
