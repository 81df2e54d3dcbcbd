// The bench's second-generation boards and the table of their open devices.
// Thread-safe; owned by the simulator.
#pragma once

#include "bench.h"

#include <array>
#include <memory>
#include <mutex>
#include <vector>

namespace velksim {

class FrontEndBoard;

class FrontEndRegistry {
public:
    static constexpr int kMaxOpen = 32;

    // Replaces the boards; false while one is open.
    bool replace(const std::vector<BoardConfig> &configs);
    bool anyOpen();

    // By "kor2:" path (exact); the slot is the device number. A code armed
    // by failNextOpen is returned once (-14 still opens the board).
    int open(const char *path, int &slot);
    int close(int slot);
    std::shared_ptr<FrontEndBoard> bySlot(int slot);
    std::shared_ptr<FrontEndBoard> byLink(int link);
    void failNextOpen(int code);

private:
    std::mutex mutex_;
    std::vector<std::shared_ptr<FrontEndBoard>> boards_;
    std::array<std::shared_ptr<FrontEndBoard>, kMaxOpen> open_{};
    int failNextOpen_ = 0;
};

} // namespace velksim
