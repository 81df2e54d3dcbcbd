#include "velksim/simulator.h"

#include "board.h"
#include "bench.h"
#include "frontend_bench.h"
#include "frontend_registry.h"

#include "VELKDigitizer.h"
#include "velksim/control.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

namespace velksim {

struct Simulator::State {
    std::mutex mutex;
    std::vector<std::shared_ptr<Board>> boards;
    std::array<std::shared_ptr<Board>, kMaxOpen> open{};
    std::string lastError;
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
    const bool ok =
        parseBench(text != nullptr ? std::string_view(text) : defaultBenchText(), bench, error);
    std::lock_guard lock(state_->mutex);
    for (const auto &open : state_->open)
        if (open) {
            state_->lastError = "a board is open";
            return VELKSIM_ERR_BUSY;
        }
    if (state_->frontEnd.anyOpen()) {
        state_->lastError = "a board is open";
        return VELKSIM_ERR_BUSY;
    }
    if (!ok) {
        state_->lastError = std::string(origin) + ": " + error;
        return VELKSIM_ERR_BENCH;
    }
    state_->lastError.clear();
    state_->boards.clear();
    for (const BoardConfig &config : bench.boards)
        if (!isFrontEndFamily(config.family))
            state_->boards.push_back(std::make_shared<Board>(config));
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
    if (int code = state_->failNextOpen; code != 0) {
        state_->failNextOpen = 0;
        return code;
    }
    if (linkType < VELK_DGTZ_LINK_USB || linkType > VELK_DGTZ_LINK_PATH)
        return VELK_DGTZ_InvalidLinkType;
    if (address == nullptr)
        return VELK_DGTZ_InvalidParam;
    if ((vmeBase & 0xFFFF) != 0)
        return VELK_DGTZ_UnsupportedBaseAddress;
    std::shared_ptr<Board> found;
    for (const auto &board : state_->boards) {
        const BoardConfig &c = board->config();
        const bool at =
            linkType == VELK_DGTZ_LINK_PATH
                ? std::strncmp(static_cast<const char *>(address), c.path.c_str(), 256) == 0
                : *static_cast<const uint32_t *>(address) == c.link &&
                      static_cast<uint32_t>(chainNode) == c.node && vmeBase == c.vmeBase;
        if (at)
            found = board;
    }
    if (!found)
        return VELK_DGTZ_CommError;
    int freeSlot = -1;
    for (int i = 0; i < kMaxOpen; ++i) {
        if (state_->open[i] == found)
            return VELK_DGTZ_DeviceAlreadyOpen;
        if (!state_->open[i] && freeSlot < 0)
            freeSlot = i;
    }
    if (freeSlot < 0)
        return VELK_DGTZ_MaxDevicesError;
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
        board = std::move(state_->open[handle]);
    }
    board->stop();
    return VELK_DGTZ_Success;
}

std::shared_ptr<Board> Simulator::byHandle(int handle) {
    std::lock_guard lock(state_->mutex);
    if (handle < 0 || handle >= kMaxOpen)
        return nullptr;
    return state_->open[handle];
}

std::shared_ptr<Board> Simulator::byCommHandle(int commHandle) {
    return byHandle(commHandle - kCommHandleBase);
}

std::shared_ptr<Board> Simulator::byLink(int link) {
    std::lock_guard lock(state_->mutex);
    for (const auto &board : state_->boards)
        if (static_cast<int>(board->config().link) == link)
            return board;
    return nullptr;
}

} // namespace velksim
