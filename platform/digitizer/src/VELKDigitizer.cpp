// Digitizer library stand-in: every call over the board simulator.
#include "VELKDigitizer.h"

#include "velksim/simulator.h"

#include "board.h"

#include <array>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

using velksim::Board;
using velksim::Simulator;

// Dump files store the record raw inside the 872-byte board descriptor.
static_assert(offsetof(VELK_DGTZ_BoardInfo_t, ModelName) == 0);
static_assert(offsetof(VELK_DGTZ_BoardInfo_t, Model) == 12);
static_assert(offsetof(VELK_DGTZ_BoardInfo_t, Channels) == 16);
static_assert(offsetof(VELK_DGTZ_BoardInfo_t, FormFactor) == 20);
static_assert(offsetof(VELK_DGTZ_BoardInfo_t, FamilyCode) == 24);
static_assert(offsetof(VELK_DGTZ_BoardInfo_t, ROC_FirmwareRel) == 28);
static_assert(offsetof(VELK_DGTZ_BoardInfo_t, AMC_FirmwareRel) == 48);
static_assert(offsetof(VELK_DGTZ_BoardInfo_t, SerialNumber) == 88);
static_assert(offsetof(VELK_DGTZ_BoardInfo_t, ADC_NBits) == 128);
static_assert(offsetof(VELK_DGTZ_BoardInfo_t, CommHandle) == 136);
// The reserved arrays fix the gaps: 88 + 4 + 36 puts ADC_NBits at 128, and 136 + 4 + 24 gives 164.
// A member moved or resized stops the build here instead of shifting fields in dump files.
static_assert(sizeof(VELK_DGTZ_BoardInfo_t) == 164);

namespace {

// Readout buffers handed out, with their sizes: ReadData writes only into
// one of these, never past its end.
struct ReadoutBuffers {
    // Held only around lookups and changes of the map; board transfers run outside it.
    std::mutex mutex;
    // Keyed by the start address, with the size in bytes. An entry stays until
    // VELK_DGTZ_FreeReadoutBuffer erases it; closing the board does not touch it.
    std::map<const char *, uint32_t> sizes;
} buffers;

// Board results are communication codes; the digitizer library reports a
// failed transfer as a communication error.
int fromBoard(int rc) {
    // Only two board codes keep their meaning. The rest collapse to -1, so a caller cannot tell
    // them apart.
    switch (rc) {
    case velksim::kOk:
        return VELK_DGTZ_Success;
    case velksim::kInvalidParam:
        return VELK_DGTZ_InvalidParam;
    default:
        return VELK_DGTZ_CommError;
    }
}

// The index is the probe number, so the order is part of the interface: 1 gives "Fast derivative"
// and 41 gives "Charge smoothed". The numbered entries 30 to 40 hold the places that keep 41 at
// its index.
constexpr std::array<const char *, 42> kProbeNames{
    "Input",
    "Fast derivative",
    "Second derivative",
    "Trapezoid",
    "Baseline",
    "Shaped input",
    "Trapezoid minus baseline",
    "CFD",
    "Charge",
    "Peaking",
    "Armed",
    "Peak run",
    "Pile-up",
    "Reset detector",
    "Baseline freeze",
    "Trigger hold-off",
    "Trigger window",
    "Acquisition veto",
    "Busy",
    "Coincidence window",
    "Trigger",
    "Gate",
    "Short gate",
    "Overthreshold",
    "Trigger out",
    "Pile-up window",
    "Event tag",
    "Energy skim",
    "Long gate",
    "Saturation",
    "Probe 30",
    "Probe 31",
    "Probe 32",
    "Probe 33",
    "Probe 34",
    "Probe 35",
    "Probe 36",
    "Probe 37",
    "Probe 38",
    "Probe 39",
    "Probe 40",
    "Charge smoothed",
};

// For actions that report no result: a known handle gives success whatever the action did. Calls
// that must pass on a board code look the board up themselves and use fromBoard.
template <class Action> int withBoard(int handle, Action action) {
    auto board = Simulator::instance().byHandle(handle);
    if (!board)
        return VELK_DGTZ_InvalidHandle;
    action(*board);
    return VELK_DGTZ_Success;
}

} // namespace

extern "C" {

int VELK_DGTZ_OpenDigitizer2(int linkType, void *address, int chainNode, uint32_t vmeBaseAddress,
                             int *handle) {
    if (handle == nullptr)
        return VELK_DGTZ_InvalidParam;
    // The simulator's code is returned as it is. Through fromBoard, codes such as -7 or -25 would
    // all become -1.
    return Simulator::instance().open(linkType, address, chainNode, vmeBaseAddress, *handle);
}

// Readout buffers are not released here; freeing one needs no handle, so it works after the close
// too.
int VELK_DGTZ_CloseDigitizer(int handle) {
    return Simulator::instance().close(handle);
}

int VELK_DGTZ_GetInfo(int handle, VELK_DGTZ_BoardInfo_t *info) {
    auto board = Simulator::instance().byHandle(handle);
    if (!board)
        return VELK_DGTZ_InvalidHandle;
    if (info == nullptr)
        return VELK_DGTZ_InvalidParam;
    // The communication handle is derived from the device handle and travels in the record, which
    // is how a caller gets from this library to the VELKComm calls.
    board->boardInfo(*info, Simulator::commHandleOf(handle));
    return VELK_DGTZ_Success;
}

int VELK_DGTZ_Reset(int handle) {
    return withBoard(handle, [](Board &b) { b.reset(); });
}
int VELK_DGTZ_ClearData(int handle) {
    return withBoard(handle, [](Board &b) { b.clearData(); });
}
int VELK_DGTZ_Calibrate(int handle) {
    return withBoard(handle, [](Board &) {}); // simulated ADCs need no calibration
}
int VELK_DGTZ_SWStartAcquisition(int handle) {
    return withBoard(handle, [](Board &b) { b.start(); });
}
int VELK_DGTZ_SWStopAcquisition(int handle) {
    return withBoard(handle, [](Board &b) { b.stop(); });
}
int VELK_DGTZ_SendSWtrigger(int handle) {
    return withBoard(handle, [](Board &b) { b.softwareTrigger(); });
}

int VELK_DGTZ_MallocReadoutBuffer(int handle, char **buffer, uint32_t *bytes) {
    auto board = Simulator::instance().byHandle(handle);
    if (!board)
        return VELK_DGTZ_InvalidHandle;
    if (buffer == nullptr || bytes == nullptr)
        return VELK_DGTZ_InvalidParam;
    // The board sets the size. *buffer and *bytes are written only on success, so a failed call
    // leaves the caller's values alone.
    const uint32_t size = board->readoutBufferBytes();
    char *memory = static_cast<char *>(std::calloc(size, 1));
    if (memory == nullptr)
        return VELK_DGTZ_OutOfMemory;
    {
        std::lock_guard lock(buffers.mutex);
        buffers.sizes[memory] = size;
    }
    *buffer = memory;
    *bytes = size;
    return VELK_DGTZ_Success;
}

int VELK_DGTZ_FreeReadoutBuffer(char **buffer) {
    if (buffer == nullptr)
        return VELK_DGTZ_InvalidParam;
    // A freed pointer is set to NULL, so freeing the same variable twice ends here with success.
    if (*buffer == nullptr)
        return VELK_DGTZ_Success;
    {
        std::lock_guard lock(buffers.mutex);
        // The erase decides whether the pointer is ours: an unknown one never reaches free. It
        // must also come before the free, because the allocator may hand the same address to
        // another thread, whose new entry a late erase would remove.
        if (buffers.sizes.erase(*buffer) == 0)
            return VELK_DGTZ_InvalidBuffer;
    }
    std::free(*buffer);
    *buffer = nullptr;
    return VELK_DGTZ_Success;
}

int VELK_DGTZ_ReadData(int handle, int mode, char *buffer, uint32_t *bytes) {
    auto board = Simulator::instance().byHandle(handle);
    if (!board)
        return VELK_DGTZ_InvalidHandle;
    if (bytes == nullptr || mode != VELK_DGTZ_READ_MODE_SLAVE_TERMINATED)
        return VELK_DGTZ_InvalidParam;
    *bytes = 0;
    // *bytes is already 0 at this point, so a refused buffer also reports no data.
    uint32_t capacity = 0;
    {
        std::lock_guard lock(buffers.mutex);
        // Only the exact start address matches. NULL or a pointer into the middle of a buffer is
        // refused.
        auto it = buffers.sizes.find(buffer);
        if (it == buffers.sizes.end())
            return VELK_DGTZ_InvalidBuffer;
        capacity = it->second;
    }
    // The lock is released by now, so a long transfer does not hold up other threads' buffer
    // calls.
    return fromBoard(board->readData(buffer, capacity, *bytes));
}

int VELK_DGTZ_ReadRegister(int handle, uint32_t address, uint32_t *value) {
    auto board = Simulator::instance().byHandle(handle);
    if (!board)
        return VELK_DGTZ_InvalidHandle;
    if (value == nullptr)
        return VELK_DGTZ_InvalidParam;
    return fromBoard(board->readRegister(address, *value));
}

int VELK_DGTZ_WriteRegister(int handle, uint32_t address, uint32_t value) {
    auto board = Simulator::instance().byHandle(handle);
    if (!board)
        return VELK_DGTZ_InvalidHandle;
    return fromBoard(board->writeRegister(address, value));
}

int VELK_DGTZ_GetDPP_VirtualProbeName(int probe, char *name) {
    if (name == nullptr)
        return VELK_DGTZ_InvalidParam;
    if (probe < 0 || probe >= static_cast<int>(kProbeNames.size())) {
        // An invalid number, such as -1 or 42, still leaves a terminated, empty text in name.
        name[0] = '\0';
        return VELK_DGTZ_InvalidProbe;
    }
    std::snprintf(name, VELK_DGTZ_MAX_PROBE_NAME_LEN, "%s",
                  kProbeNames[static_cast<size_t>(probe)]);
    return VELK_DGTZ_Success;
}

} // extern "C"
