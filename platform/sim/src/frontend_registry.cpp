/*
 * Keeps the bench's boards and a fixed table of 32 open slots, where an empty pointer marks a free
 * slot. A board stays in the board list whether open or not, and opening it stores a second shared
 * pointer in the table. One mutex guards both containers and the armed open failure.
 */
#include "frontend_registry.h"

#include "frontend_board.h"

#include <cstring>

namespace velksim {

namespace {
constexpr int kUpgrade = -14;
constexpr int kTooManyDevices = -4;
} // namespace

// Checks the slots first, so a refusal leaves the old boards untouched. Configurations of other
// families are skipped without an error.
bool FrontEndRegistry::replace(const std::vector<BoardConfig> &configs) {
    std::lock_guard lock(mutex_);
    for (const auto &open : open_)
        if (open)
            return false;
    boards_.clear();
    for (const BoardConfig &config : configs)
        if (isFrontEndFamily(config.family))
            boards_.push_back(std::make_shared<FrontEndBoard>(config));
    return true;
}

bool FrontEndRegistry::anyOpen() {
    std::lock_guard lock(mutex_);
    for (const auto &open : open_)
        if (open)
            return true;
    return false;
}

int FrontEndRegistry::open(const char *path, int &slot) {
    std::lock_guard lock(mutex_);
    const int armed = failNextOpen_;
    // Disarmed before the path is looked at, so even an open that fails for another reason uses up
    // the code.
    failNextOpen_ = 0;
    if (armed != 0 && armed != kUpgrade) {
        setFrontEndError("simulated open failure");
        return armed;
    }
    std::shared_ptr<FrontEndBoard> found;
    for (const auto &board : boards_)
        if (std::strncmp(path, board->config().path.c_str(), 256) == 0)
            found = board;
    if (!found) {
        setFrontEndError(std::string("no device at ") + path);
        return kFeCommError;
    }
    int freeSlot = -1;
    // Runs through the whole table instead of stopping at the first free slot, since the same
    // board may be open in a later one.
    for (int i = 0; i < kMaxOpen; ++i) {
        if (open_[i] == found) {
            setFrontEndError("device already open");
            return kFeGeneric;
        }
        if (!open_[i] && freeSlot < 0)
            freeSlot = i;
    }
    if (freeSlot < 0) {
        setFrontEndError("too many open devices");
        return kTooManyDevices;
    }
    found->opened();
    open_[freeSlot] = found;
    slot = freeSlot;
    // Either 0 or -14 here; in both cases the slot is filled and must be closed later.
    return armed;
}

int FrontEndRegistry::close(int slot) {
    std::shared_ptr<FrontEndBoard> board;
    {
        std::lock_guard lock(mutex_);
        if (slot < 0 || slot >= kMaxOpen || !open_[slot])
            return kFeInvalidParam;
        // Moving the pointer out empties the slot under the lock; the board is then told without
        // the registry lock held.
        board = std::move(open_[slot]);
    }
    board->closed();
    return kFeOk;
}

std::shared_ptr<FrontEndBoard> FrontEndRegistry::bySlot(int slot) {
    std::lock_guard lock(mutex_);
    if (slot < 0 || slot >= kMaxOpen)
        return nullptr;
    return open_[slot];
}

// If two boards share a link number, the first in configuration order is returned.
std::shared_ptr<FrontEndBoard> FrontEndRegistry::byLink(int link) {
    std::lock_guard lock(mutex_);
    for (const auto &board : boards_)
        if (static_cast<int>(board->config().link) == link)
            return board;
    return nullptr;
}

void FrontEndRegistry::failNextOpen(int code) {
    std::lock_guard lock(mutex_);
    failNextOpen_ = code;
}

} // namespace velksim
