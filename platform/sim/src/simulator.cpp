/*
 * Keeps the boards and analysers of the loaded bench and hands them out by handle or by link
 * number. A bench load fills the device lists; opening a device resets it and puts it in a free
 * slot, whose index gives the handle, and closing empties that slot. One mutex guards the lists,
 * the slots and the last error, while frontEnd() returns its registry without taking it. A new
 * bench is refused as long as any device is open.
 */
#include "velksim/simulator.h"

#include "analyser.h"
#include "board.h"
#include "bench.h"
#include "frontend_bench.h"
#include "frontend_registry.h"

#include "VELKDigitizer.h"
#include "velksim/control.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

namespace velksim {

// A device stays in its list while the bench is loaded and is also in a slot while open. Shared
// pointers keep it alive for a caller that still holds it after a close or a new bench.
struct Simulator::State {
    std::mutex mutex;
    std::vector<std::shared_ptr<Board>> boards;
    std::array<std::shared_ptr<Board>, kMaxOpen> open{};
    std::vector<std::shared_ptr<Analyser>> analysers;
    std::array<std::shared_ptr<Analyser>, kMaxOpen> openAnalysers{};
    std::string lastError;
    // Returned by the next open, then cleared; 0 means no failure is armed.
    int failNextOpen = 0;
    FrontEndRegistry frontEnd;
};

namespace {

bool readFile(const char *path, std::string &text) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream s;
    s << in.rdbuf();
    text = s.str();
    return true;
}

} // namespace

Simulator::Simulator() : state_(std::make_unique<State>()) {
    const char *path = std::getenv("VELKSIM_BENCH");
    // An empty variable counts as unset. A file that cannot be read or parsed leaves no boards; it
    // does not fall back to the built-in bench.
    if (path == nullptr || *path == '\0') {
        loadBench(nullptr, "built-in bench");
        return;
    }
    std::string text;
    if (!readFile(path, text)) {
        state_->lastError = std::string(path) + ": cannot read the bench file";
        std::fprintf(stderr, "velksim: %s; no boards\n", state_->lastError.c_str());
        return;
    }
    if (loadBench(text.c_str(), path) != VELKSIM_OK)
        std::fprintf(stderr, "velksim: %s; no boards\n", state_->lastError.c_str());
}

Simulator &Simulator::instance() {
    static Simulator simulator;
    return simulator;
}

int Simulator::loadBench(const char *text, const char *origin) {
    Bench bench;
    std::string error;
    // Parsing needs no shared state, so it runs before the lock is taken. Its result is looked at
    // only after the busy check: with a board open, even a faulty text reports busy.
    const bool ok =
        parseBench(text != nullptr ? std::string_view(text) : defaultBenchText(), bench, error);
    std::lock_guard lock(state_->mutex);
    const auto isOpen = [](const auto &handle) { return handle != nullptr; };
    if (std::any_of(state_->open.begin(), state_->open.end(), isOpen) ||
        std::any_of(state_->openAnalysers.begin(), state_->openAnalysers.end(), isOpen) ||
        state_->frontEnd.anyOpen()) {
        state_->lastError = "a board is open";
        return VELKSIM_ERR_BUSY;
    }
    if (!ok) {
        state_->lastError = std::string(origin) + ": " + error;
        return VELKSIM_ERR_BENCH;
    }
    // From here on the load cannot be refused; the earlier returns leave the previous devices in
    // place.
    state_->lastError.clear();
    state_->boards.clear();
    state_->analysers.clear();
    // Front-end families get no Board here; the registry receives the whole list below.
    for (const BoardConfig &config : bench.boards) {
        if (config.isAnalyser())
            state_->analysers.push_back(std::make_shared<Analyser>(config));
        else if (!isFrontEndFamily(config.family))
            state_->boards.push_back(std::make_shared<Board>(config));
    }
    state_->frontEnd.replace(bench.boards);
    return VELKSIM_OK;
}

FrontEndRegistry &Simulator::frontEnd() {
    return state_->frontEnd;
}

std::string Simulator::lastError() {
    std::lock_guard lock(state_->mutex);
    return state_->lastError;
}

void Simulator::failNextOpen(int code) {
    std::lock_guard lock(state_->mutex);
    state_->failNextOpen = code;
}

int Simulator::open(int linkType, const void *address, int chainNode, uint32_t vmeBase,
                    int &handle) {
    std::lock_guard lock(state_->mutex);
    // The armed failure comes before the argument checks, so it is used up even by a call with bad
    // arguments.
    if (int code = state_->failNextOpen; code != 0) {
        state_->failNextOpen = 0;
        return code;
    }
    if (linkType < VELK_DGTZ_LINK_USB || linkType > VELK_DGTZ_LINK_PATH)
        return VELK_DGTZ_InvalidLinkType;
    if (address == nullptr)
        return VELK_DGTZ_InvalidParam;
    // The base must be a multiple of 0x10000: 0x32100000 passes, 0x32100010 does not.
    if ((vmeBase & 0xFFFF) != 0)
        return VELK_DGTZ_UnsupportedBaseAddress;
    std::shared_ptr<Board> found;
    for (const auto &board : state_->boards) {
        const BoardConfig &c = board->config();
        // The link type decides what `address` points to: a text compared over at most 256
        // characters, or a 32-bit link number that must match together with node and base.
        const bool at =
            linkType == VELK_DGTZ_LINK_PATH
                ? std::strncmp(static_cast<const char *>(address), c.path.c_str(), 256) == 0
                : *static_cast<const uint32_t *>(address) == c.link &&
                      static_cast<uint32_t>(chainNode) == c.node && vmeBase == c.vmeBase;
        if (at)
            found = board;
    }
    if (!found) {
        // Analysers answer the communication library only.
        for (const auto &analyser : state_->analysers) {
            const BoardConfig &c = analyser->config();
            if (linkType != VELK_DGTZ_LINK_PATH && *static_cast<const uint32_t *>(address) == c.link &&
                static_cast<uint32_t>(chainNode) == c.node && vmeBase == c.vmeBase)
                return VELK_DGTZ_BadBoardType;
        }
        return VELK_DGTZ_CommError;
    }
    int freeSlot = -1;
    // Runs through all slots even after finding a free one, because the board may be open in a
    // later slot. The lowest free slot is kept.
    for (int i = 0; i < kMaxOpen; ++i) {
        if (state_->open[i] == found)
            return VELK_DGTZ_DeviceAlreadyOpen;
        if (!state_->open[i] && freeSlot < 0)
            freeSlot = i;
    }
    if (freeSlot < 0)
        return VELK_DGTZ_MaxDevicesError;
    // Resets before the handle exists, so settings from an earlier opening do not carry over.
    found->reset();
    state_->open[freeSlot] = found;
    handle = freeSlot;
    return VELK_DGTZ_Success;
}

int Simulator::close(int handle) {
    std::shared_ptr<Board> board;
    {
        std::lock_guard lock(state_->mutex);
        if (handle < 0 || handle >= kMaxOpen || !state_->open[handle])
            return VELK_DGTZ_InvalidHandle;
        // Moving the pointer out frees the slot under the lock; the local copy keeps the board
        // alive for stop(), which runs after the lock is released.
        board = std::move(state_->open[handle]);
    }
    board->stop();
    return VELK_DGTZ_Success;
}

std::shared_ptr<Board> Simulator::byHandle(int handle) {
    std::lock_guard lock(state_->mutex);
    if (handle < 0 || handle >= kMaxOpen)
        return nullptr;
    // Null when the slot is closed, so callers must check even a handle that is in range.
    return state_->open[handle];
}

std::shared_ptr<Board> Simulator::byCommHandle(int commHandle) {
    // A handle below the base turns negative here and gives null.
    return byHandle(commHandle - kCommHandleBase);
}

std::shared_ptr<Board> Simulator::byLink(int link) {
    std::lock_guard lock(state_->mutex);
    // Searches the loaded boards, open or not, by link number alone; the first match wins whatever
    // its node or base.
    for (const auto &board : state_->boards)
        if (static_cast<int>(board->config().link) == link)
            return board;
    return nullptr;
}

int Simulator::openAnalyser(int linkType, const void *linkArg, int node, uint32_t base,
                            int &handle) {
    std::lock_guard lock(state_->mutex);
    if (linkType != 0)
        return kInvalidParam;
    // A null argument means link 0 here, whereas open refuses one.
    const uint32_t link = linkArg != nullptr ? *static_cast<const uint32_t *>(linkArg) : 0;
    std::shared_ptr<Analyser> found;
    for (const auto &analyser : state_->analysers) {
        const BoardConfig &c = analyser->config();
        if (c.link == link && c.node == static_cast<uint32_t>(node) && c.vmeBase == base)
            found = analyser;
    }
    if (!found)
        return -2; // VELKComm_CommError
    int freeSlot = -1;
    for (int i = 0; i < kMaxOpen; ++i) {
        if (state_->openAnalysers[i] == found)
            return -3; // VELKComm_GenericError: already open
        if (!state_->openAnalysers[i] && freeSlot < 0)
            freeSlot = i;
    }
    if (freeSlot < 0)
        return -3;
    found->reset();
    state_->openAnalysers[freeSlot] = found;
    // The base offset is taken off again in closeAnalyser and byAnalyserHandle: slot 2 becomes
    // base + 2.
    handle = freeSlot + kAnalyserHandleBase;
    return kOk;
}

int Simulator::closeAnalyser(int handle) {
    std::shared_ptr<Analyser> analyser;
    {
        std::lock_guard lock(state_->mutex);
        const int slot = handle - kAnalyserHandleBase;
        if (slot < 0 || slot >= kMaxOpen || !state_->openAnalysers[slot])
            return -6; // VELKComm_InvalidHandle
        analyser = std::move(state_->openAnalysers[slot]);
    }
    // Uses the local pointer, since the slot is already empty and the lock released.
    analyser->reset();
    return kOk;
}

std::shared_ptr<Analyser> Simulator::byAnalyserHandle(int handle) {
    std::lock_guard lock(state_->mutex);
    const int slot = handle - kAnalyserHandleBase;
    if (slot < 0 || slot >= kMaxOpen)
        return nullptr;
    return state_->openAnalysers[slot];
}

std::shared_ptr<Analyser> Simulator::analyserByLink(int link) {
    std::lock_guard lock(state_->mutex);
    for (const auto &analyser : state_->analysers)
        if (static_cast<int>(analyser->config().link) == link)
            return analyser;
    return nullptr;
}

} // namespace velksim
