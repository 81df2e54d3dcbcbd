// Front-end library stand-in: second-generation boards of the simulator as
// device trees. A handle is the device number + 1 in its high 32 bits and
// the node number in its low 32 bits (the root, node 0, is the device).
#include "VELK_Ostra.h"

#include "ReadDataFormat.h"
#include "frontend_board.h"
#include "frontend_registry.h"
#include "velksim/simulator.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

using velksim::FrontEndBoard;
using velksim::Simulator;

namespace {

// Implements the C entry points by turning a handle into a board and a node, checking the
// arguments and passing the work to that board. A Target shares ownership of its board, so the
// board object outlives the call even if another thread closes the device meanwhile. Reading
// events needs an order of calls: open the device, get the endpoint's handle, set a read-data
// format on it, then read. The format is kept here by endpoint handle, and each read uses it to
// spread one record over the caller's pointers. Closing the device drops its formats.
struct Target {
    std::shared_ptr<FrontEndBoard> board;
    int node = 0;
};

// Formats by endpoint handle; a read holds its format without copying it.
using Format = std::shared_ptr<const std::vector<velkostra::Field>>;
// Guards formats. It is held only while the map is searched or changed, never during a board call,
// so a waiting read does not block other threads.
std::mutex formatsMutex;
std::map<uint64_t, Format> formats;

// Stores the text for VELK_Ostra_GetLastError and hands the code back, so a caller can refuse in
// one return statement.
int fail(int code, const std::string &text) {
    velksim::setFrontEndError(text);
    return code;
}

// Splits a handle into board and node. Handle 0x100000005 has device number 1, so it means slot 0,
// node 5. Device number 0 is refused, which makes a zero-initialised handle invalid. On false, t
// may be partly filled and must not be used.
bool resolve(uint64_t handle, Target &t) {
    const uint64_t device = handle >> 32;
    if (device == 0)
        return false;
    t.board = Simulator::instance().frontEnd().bySlot(static_cast<int>(device - 1));
    t.node = static_cast<int>(handle & 0xFFFFFFFFu);
    return t.board && t.board->validNode(t.node);
}

uint64_t deviceHandle(int slot) {
    return (static_cast<uint64_t>(slot) + 1) << 32;
}

// Cuts text that does not fit and still terminates it, provided size is above 0; callers check
// that first. The "%s" keeps percent signs in the text from being read as a format.
void copyText(const std::string &text, char *out, size_t size) {
    std::snprintf(out, size, "%s", text.c_str());
}

// Copies bytes instead of assigning through a cast pointer, so p needs no particular alignment.
// Exactly sizeof(T) bytes are written, and the caller's variable must be that large.
template <typename T> void put(void *p, T value) {
    std::memcpy(p, &value, sizeof value);
}

// Narrow integer types keep the low bits: 0x1FF stored as U8 becomes 0xFF. Double converts the
// number instead of copying its bits, so values above 2^53 may be rounded.
void putScalar(void *p, velkostra::FieldType type, uint64_t value) {
    using velkostra::FieldType;
    switch (type) {
    case FieldType::U8:
        put(p, static_cast<uint8_t>(value));
        break;
    case FieldType::U16:
        put(p, static_cast<uint16_t>(value));
        break;
    case FieldType::U32:
        put(p, static_cast<uint32_t>(value));
        break;
    case FieldType::I32:
        put(p, static_cast<int32_t>(value));
        break;
    case FieldType::U64:
        put(p, value);
        break;
    case FieldType::SizeT:
        put(p, static_cast<size_t>(value));
        break;
    case FieldType::Double:
        put(p, static_cast<double>(value));
        break;
    }
}

// Scalar fields are written in the type the format asked for. The trace fields ignore that type:
// an analog trace takes four bytes per sample and a digital one a single byte, so 100 samples need
// 400 and 100 bytes at p. The caller must provide that room, since no length is passed in.
void putRecordField(const velkostra::Field &f, void *p, const velksim::FeRecord &r) {
    using velkostra::FieldKind;
    switch (f.kind) {
    case FieldKind::Channel:
        return putScalar(p, f.type, r.channel);
    case FieldKind::Timestamp:
        return putScalar(p, f.type, r.timestamp);
    case FieldKind::FineTimestamp:
        return putScalar(p, f.type, r.fineTimestamp);
    case FieldKind::Energy:
        return putScalar(p, f.type, r.energy);
    case FieldKind::EnergyShort:
        return putScalar(p, f.type, r.shortEnergy);
    case FieldKind::Flags:
        return putScalar(p, f.type, r.flags);
    case FieldKind::AnalogType:
        return putScalar(p, f.type, r.analogType[f.probe]);
    case FieldKind::DigitalType:
        return putScalar(p, f.type, r.digitalType[f.probe]);
    case FieldKind::WaveformSize:
        return putScalar(p, f.type, r.samples);
    case FieldKind::Analog:
        // A record without samples leaves the caller's buffer as it was; a WaveformSize field then
        // reports 0.
        if (r.samples > 0)
            std::memcpy(p, r.analog[f.probe].data(), r.samples * sizeof(int32_t));
        return;
    case FieldKind::Digital:
        if (r.samples > 0)
            std::memcpy(p, r.digital[f.probe].data(), r.samples);
        return;
    case FieldKind::Statistic:
        return;
    }
}

} // namespace

extern "C" {

// An upgrade warning still counts as an open device, so its handle is delivered and has to be
// closed. With other codes *handle stays unchanged.
int VELK_Ostra_Open(const char *url, uint64_t *handle) {
    if (url == nullptr || handle == nullptr)
        return fail(VELK_Ostra_InvalidParam, "null argument");
    int slot = 0;
    const int rc = Simulator::instance().frontEnd().open(url, slot);
    if (rc == VELK_Ostra_Success || rc == VELK_Ostra_Upgrade)
        *handle = deviceHandle(slot);
    return rc;
}

// Takes only the root handle of a device; node handles are refused.
int VELK_Ostra_Close(uint64_t handle) {
    if ((handle & 0xFFFFFFFFu) != 0 || (handle >> 32) == 0)
        return fail(VELK_Ostra_InvalidHandle, "not a device handle");
    {
        std::lock_guard lock(formatsMutex);
        // Formats go before the slot is released, so a device opened later in the same slot cannot
        // inherit them. Closing 0x100000000 removes the entry for 0x100000005 but keeps the one
        // for 0x200000005.
        for (auto it = formats.begin(); it != formats.end();)
            it = (it->first >> 32) == (handle >> 32) ? formats.erase(it) : std::next(it);
    }
    const int rc = Simulator::instance().frontEnd().close(static_cast<int>((handle >> 32) - 1));
    return rc == VELK_Ostra_Success ? rc : fail(VELK_Ostra_InvalidHandle, "device not open");
}

// Returns the full length without the terminator, however little was copied. A caller can pass a
// null buffer with size 0 to learn the length, then call again with one byte more than that.
int VELK_Ostra_GetDeviceTree(uint64_t handle, char *buffer, size_t size) {
    Target t;
    if (!resolve(handle, t))
        return fail(VELK_Ostra_InvalidHandle, "invalid handle");
    if (buffer == nullptr && size > 0)
        return fail(VELK_Ostra_InvalidParam, "null buffer");
    const std::string tree = t.board->deviceTree();
    if (size > 0) {
        const size_t n = std::min(tree.size(), size - 1);
        std::memcpy(buffer, tree.data(), n);
        buffer[n] = '\0';
    }
    return static_cast<int>(tree.size());
}

int VELK_Ostra_GetValue(uint64_t handle, const char *path, char *value, size_t size) {
    Target t;
    if (!resolve(handle, t))
        return fail(VELK_Ostra_InvalidHandle, "invalid handle");
    if (value == nullptr || size == 0)
        return fail(VELK_Ostra_InvalidParam, "null value buffer");
    std::string text;
    const int rc = t.board->getValue(t.node, path, text);
    if (rc == VELK_Ostra_Success)
        copyText(text, value, size);
    return rc;
}

int VELK_Ostra_SetValue(uint64_t handle, const char *path, const char *value) {
    Target t;
    if (!resolve(handle, t))
        return fail(VELK_Ostra_InvalidHandle, "invalid handle");
    if (value == nullptr)
        return fail(VELK_Ostra_InvalidParam, "null value");
    return t.board->setValue(t.node, path, value);
}

int VELK_Ostra_SendCommand(uint64_t handle, const char *path) {
    Target t;
    if (!resolve(handle, t))
        return fail(VELK_Ostra_InvalidHandle, "invalid handle");
    return t.board->command(t.node, path);
}

int VELK_Ostra_GetHandle(uint64_t handle, const char *path, uint64_t *nodeHandle) {
    Target t;
    if (!resolve(handle, t))
        return fail(VELK_Ostra_InvalidHandle, "invalid handle");
    if (nodeHandle == nullptr)
        return fail(VELK_Ostra_InvalidParam, "null handle");
    int node = 0;
    const int rc = t.board->nodeAt(t.node, path, node);
    // The mask clears the starting node and keeps the device number, so a path may start from any
    // node of the tree: from 0x100000003, a result of node 9 gives 0x100000009.
    if (rc == VELK_Ostra_Success)
        *nodeHandle = (handle & ~uint64_t{0xFFFFFFFFu}) + static_cast<uint64_t>(node);
    return rc;
}

int VELK_Ostra_GetPath(uint64_t handle, char *path, size_t size) {
    Target t;
    if (!resolve(handle, t))
        return fail(VELK_Ostra_InvalidHandle, "invalid handle");
    if (path == nullptr || size == 0)
        return fail(VELK_Ostra_InvalidParam, "null path buffer");
    copyText(t.board->pathOf(t.node), path, size);
    return VELK_Ostra_Success;
}

int VELK_Ostra_GetChildCount(uint64_t handle, const char *path, size_t *count) {
    Target t;
    if (!resolve(handle, t))
        return fail(VELK_Ostra_InvalidHandle, "invalid handle");
    if (count == nullptr)
        return fail(VELK_Ostra_InvalidParam, "null count");
    return t.board->childCount(t.node, path, *count);
}

// Returns its own refusal without fail(), which would overwrite the very text the caller wants to
// read.
int VELK_Ostra_GetLastError(char *text, size_t size) {
    if (text == nullptr || size == 0)
        return VELK_Ostra_InvalidParam;
    copyText(velksim::frontEndError(), text, size);
    return VELK_Ostra_Success;
}

// The format is stored only after it has parsed and the board has accepted it, so a refused one
// leaves the earlier format in force for reads. Statistics endpoints may take a format too,
// although VELK_Ostra_ReadData serves data endpoints only.
int VELK_Ostra_SetReadDataFormat(uint64_t endpointHandle, const char *format) {
    Target t;
    if (!resolve(endpointHandle, t))
        return fail(VELK_Ostra_InvalidHandle, "invalid handle");
    if (!t.board->isDataEndpoint(t.node) && !t.board->isStatsEndpoint(t.node))
        return fail(VELK_Ostra_NotSupported, "not an endpoint");
    if (format == nullptr)
        return fail(VELK_Ostra_InvalidParam, "null format");
    std::vector<velkostra::Field> fields;
    std::string error;
    if (!velkostra::parseReadDataFormat(format, fields, error))
        return fail(VELK_Ostra_BadFormat, error);
    const int rc = t.board->setDataFormat(t.node, velkostra::hasWaveforms(fields));
    if (rc != VELK_Ostra_Success)
        return rc;
    std::lock_guard lock(formatsMutex);
    // Replaces the pointer, not the vector behind it: a read that already holds the old format
    // finishes with it unchanged.
    formats[endpointHandle] =
        std::make_shared<const std::vector<velkostra::Field>>(std::move(fields));
    return VELK_Ostra_Success;
}

// Expects one pointer per field after the timeout, in format order. Nothing is written through
// them unless a record was read, so after a timeout they keep their old contents.
int VELK_Ostra_ReadData(uint64_t endpointHandle, int timeoutMs, ...) {
    Target t;
    if (!resolve(endpointHandle, t))
        return fail(VELK_Ostra_InvalidHandle, "invalid handle");
    if (!t.board->isDataEndpoint(t.node))
        return fail(VELK_Ostra_NotSupported, "no data on this endpoint");
    Format fields;
    {
        std::lock_guard lock(formatsMutex);
        const auto it = formats.find(endpointHandle);
        if (it == formats.end())
            return fail(VELK_Ostra_BadFormat, "no read-data format set");
        fields = it->second;
    }
    // One record per thread, so parallel reads do not overwrite each other's data.
    thread_local velksim::FeRecord record;
    const int rc =
        t.board->readRecord(timeoutMs < 0 ? 0u : static_cast<uint32_t>(timeoutMs), record);
    if (rc != VELK_Ostra_Success)
        return rc;
    va_list args;
    va_start(args, timeoutMs);
    for (const velkostra::Field &f : *fields) {
        // The argument is taken even when it is null, because skipping it would shift all later
        // fields to the wrong pointers. Variadic arguments carry no count or type, so the caller
        // must match the format exactly.
        void *p = va_arg(args, void *);
        if (p != nullptr)
            putRecordField(f, p, record);
    }
    va_end(args);
    return VELK_Ostra_Success;
}

} // extern "C"
