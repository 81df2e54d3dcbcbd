// Varnok slots: open and close over the communication library, the board
// identity, register commands, real and dead time, the readout buffer and
// the block-transfer read.
#include "CBoard_Varnok.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "Internal.h"
#include "VELKComm.h"
#include "VELKVarnokFlash.h"

namespace varnok {

namespace {

constexpr VELKLogSource kLog = VELK_LOG_VARNOK;

// Each slot lives at its own address until the table goes: readout threads
// keep using open slots while another board opens and the table grows. The
// lock guards the table itself; opens and closes are serialised by the callers.
struct SlotTable {
    // Array of pointers rather than of slots: realloc may move the array, but each Slot stays
    // where it was, so a pointer handed out by slotOf survives growth.
    Slot **slots = nullptr;
    // Entries in slots, open or closed. A closed slot keeps its entry for reuse, so this only
    // drops back to zero when the last open slot goes.
    uint32_t allocated = 0;
    // Open slots among the allocated ones; reaching zero in closeSlot releases the whole table.
    uint32_t inUse = 0;
};
SlotTable table;
std::mutex tableLock;

constexpr uint32_t kBoardConfig = 0x8000;
constexpr uint32_t kClearAll = 0x8018;
constexpr uint32_t kAcquisition = 0x802C;
constexpr uint32_t kFirmware = 0x8124;
constexpr uint32_t kEventsPerAggregate = 0x8134;
constexpr uint32_t kAggregatesPerTransfer = 0xEF1C;
// Channel 0 addresses. Bits 8 and 9 are clear in each of them, so a channel number up to 2 can be
// ORed in at bit 8.
constexpr uint32_t kChClear = 0x1018, kChWaveWords = 0x1020, kChRun = 0x102C, kChEnable = 0x1030,
                   kChTrigger = 0x10C0, kHvControl = 0x10EC;
// Upper limit of one block-transfer request in 32-bit words, which is 8 MiB; XVAR_DGTZ_ReadData
// loops for larger buffers.
constexpr uint32_t kMaxBlockWords = 0x200000;
// Readout buffers beyond this are refused: the sizes come from registers.
constexpr uint64_t kMaxReadoutBytes = 512ull << 20;

// Common path of the register commands. The index is checked on each call, so a command on a
// closed slot gives kBadSlot without touching the bus, and a refused transfer gives kWriteFailed.
int write(int index, uint32_t address, uint32_t value) {
    Slot *slot = slotOf(index);
    if (slot == nullptr)
        return kBadSlot;
    return VELKComm_Write32(slot->comm, address, value) == 0 ? kOk : kWriteFailed;
}

// Puts the channel into the address from bit 8 up: channel 2 with kChRun 0x102C writes 0x122C. A
// larger channel is refused before the slot is looked at, so kBadChannel wins over kBadSlot.
int channelWrite(int index, uint32_t channel, uint32_t low, uint32_t value) {
    if (channel > 2)
        return kBadChannel;
    return write(index, (channel << 8) | low, value);
}

// Both times change under the row's lock, so a reader taking the same lock cannot see one cleared
// and the other not.
void zeroTimes(TimeRow &row) {
    c_ticket_lock(&row.lock);
    row.realNs = 0;
    row.deadNs = 0;
    c_ticket_unlock(&row.lock);
}

// The index must name an open slot, as nothing here checks it. The communication handle is wiped
// but not closed, so the caller closes it from its own copy or beforehand.
void closeSlot(int index) {
    std::lock_guard lock(tableLock);
    Slot &slot = *table.slots[index];
    freeCalibrations(slot);
    for (TimeRow &row : slot.times)
        c_ticket_destroy(&row.lock);
    // Clears inUse as well, which makes the entry free for takeSlot; this has to follow the
    // release of the calibrations and locks the slot holds.
    std::memset(&slot, 0, sizeof slot);
    // The last close frees every Slot, including those closed earlier, and resets the table so
    // that the next open starts from an empty one. Slot pointers kept from before are invalid
    // afterwards.
    if (--table.inUse == 0) {
        for (uint32_t i = 0; i < table.allocated; ++i)
            std::free(table.slots[i]);
        std::free(table.slots);
        table = {};
    }
}

// The first free slot, or a new one at the end of the table, cleared and
// marked in use.
int takeSlot() {
    // Held from the search to the marking, so lookups never meet a half-prepared slot. With slots
    // 0 to 2 allocated and 1 closed, the result is 1; a negative result is an error code.
    std::lock_guard lock(tableLock);
    uint32_t i = 0;
    while (i < table.allocated && table.slots[i]->inUse != 0)
        ++i;
    if (i == table.allocated) {
        auto *slot = static_cast<Slot *>(std::calloc(1, sizeof(Slot)));
        auto **grown = static_cast<Slot **>(
            std::realloc(table.slots, (table.allocated + 1) * sizeof(Slot *)));
        // Either allocation can fail alone. If only the array grew, the old pointer is already
        // invalid, so the new one must be kept; allocated stays unchanged and the extra entry is
        // not used.
        if (slot == nullptr || grown == nullptr) {
            std::free(slot);
            if (grown != nullptr)
                table.slots = grown;
            return kNoMemory;
        }
        table.slots = grown;
        table.slots[table.allocated++] = slot;
    }
    Slot &slot = *table.slots[i];
    // A reused slot must not show its previous board's data. The locks are initialised after this,
    // since clearing would overwrite them.
    std::memset(&slot, 0, sizeof slot);
    for (TimeRow &row : slot.times)
        c_ticket_init(&row.lock);
    slot.inUse = 1;
    ++table.inUse;
    return static_cast<int>(i);
}

// Gives the last letter of the model name; null marks an unknown code, which XVAR_DGTZ_GetInfo
// turns into an error.
const char *polarityLetter(uint8_t code) {
    switch (code) {
    case 0x90:
        return "M";
    case 0x91:
        return "N";
    case 0x92:
        return "P";
    default:
        return nullptr;
    }
}

uint32_t bigEndian16(const uint8_t *p) {
    return (uint32_t{p[0]} << 8) | p[1];
}

} // namespace

// The table lock covers only the lookup. The returned pointer is used without it and stays valid
// until the slot is closed, so callers must not keep it across a close.
Slot *slotOf(int index) {
    std::lock_guard lock(tableLock);
    if (index < 0 || static_cast<uint32_t>(index) >= table.allocated ||
        table.slots[index]->inUse == 0)
        return nullptr;
    return table.slots[index];
}

} // namespace varnok

using namespace varnok;

extern "C" {

// Opens the link first, then takes a slot, then loads the calibration data. Each failure undoes
// the steps before it, and the caller's index is written only on success.
int XVAR_DGTZ_OpenDevice(int *index) {
    if (index == nullptr)
        return kBadSlot;
    uint32_t link = 0;
    int comm = -1;
    if (VELKComm_OpenDevice2(0, &link, 0, 0, &comm) != 0)
        return kOpenFailed;
    const int i = takeSlot();
    if (i < 0) {
        VELKComm_CloseDevice(comm);
        return i;
    }
    // Cannot be null here, because takeSlot has just marked the index in use.
    Slot &slot = *slotOf(i);
    slot.comm = comm;
    // Model and serial for the messages, when the identity page reads.
    uint8_t info[32] = {};
    // A failed read is tolerated: the model stays empty and the serial 0, and the open goes on.
    if (readFlash(comm, VARNOK_PAGE_BOARD_INFO, info, sizeof info) == 0) {
        uint32_t serial = bigEndian16(info + 23);
        // 0xFFFF in the short field means the serial is in the four bytes from 26. Bytes 00 01 86
        // A0 there give 0x000186A0, or 100000.
        if (serial == 0xFFFF)
            serial = (bigEndian16(info + 26) << 16) | bigEndian16(info + 28);
        slot.serial = serial;
        std::snprintf(slot.model, sizeof slot.model, "%u", bigEndian16(info + 16));
    }
    // Unlike the identity, both calibration reads are required; an error from either one closes
    // the slot and the link and is returned as it is.
    int err = readHVCalibration(i, slot);
    if (err == kOk)
        err = readCoarseOffsets(slot);
    if (err != kOk) {
        closeSlot(i);
        VELKComm_CloseDevice(comm);
        return err;
    }
    *index = i;
    return kOk;
}

int XVAR_DGTZ_CloseDevice(int index) {
    Slot *slot = slotOf(index);
    if (slot == nullptr)
        return kBadSlot;
    freeCalibrations(*slot);
    // Closed before closeSlot, which wipes the handle and may free the slot itself. On failure the
    // slot stays in use and the index remains valid.
    if (VELKComm_CloseDevice(slot->comm) != 0)
        return kCloseFailed;
    closeSlot(index);
    return kOk;
}

// Builds the identity in a local copy, checking each flash field as it goes, so a failure at any
// step leaves the caller's structure untouched.
int XVAR_DGTZ_GetInfo(int index, BoardInformation *out) {
    Slot *slot = slotOf(index);
    if (slot == nullptr || out == nullptr)
        return kBadSlot;
    uint8_t page[VARNOK_FLASH_PAGE_BYTES];
    if (readFlash(slot->comm, VARNOK_PAGE_BOARD_INFO, page, sizeof page) != 0)
        return kFlashRead;
    BoardInformation info{};
    if (page[0] != 'C' || page[1] != 'R') {
        VELK_LOG(kLog, DPPL_LOG_ERROR, "Corrupted BoardInfo values: invalid header.");
        return kFlashRead;
    }
    const char *polarity = polarityLetter(page[14]);
    if (polarity == nullptr) {
        VELK_LOG(kLog, DPPL_LOG_ERROR, "Unknown HV polarity %i.", page[14]);
        return kFlashRead;
    }
    info.formFactor = page[15];
    if (info.formFactor != 2 && info.formFactor != 4) {
        VELK_LOG(kLog, DPPL_LOG_ERROR, "Unknown form factor %i.", page[15]);
        return kFlashRead;
    }
    info.model = bigEndian16(page + 16);
    info.pcbRevision = bigEndian16(page + 20);
    if (page[22] != 1) {
        VELK_LOG(kLog, DPPL_LOG_ERROR, "Unknown flash size code %i.", page[22]);
        return kFlashRead;
    }
    info.serial = bigEndian16(page + 23);
    if (info.serial == 0xFFFF)
        info.serial = (bigEndian16(page + 26) << 16) | bigEndian16(page + 28);
    info.channels = page[25];
    // Later loops and the time rows cover at most three channels, so a larger count is rejected
    // here.
    if (info.channels > kMaxChannels) {
        VELK_LOG(kLog, DPPL_LOG_ERROR, "%u channels in flash, at most %u supported.",
                 info.channels, kMaxChannels);
        return kFlashRead;
    }
    info.comm = slot->comm;
    VELKComm_GetInfo(slot->comm, VELKComm_InfoDeviceId, &info.commInfo);
    uint32_t fw = 0;
    if (VELKComm_Read32(slot->comm, kFirmware, &fw) != 0)
        return -1;
    // The top nibble counts years from 2016, the next is the month, and the day is printed in hex
    // because its digits are stored as nibbles. 0x51230A05 gives "10.05 - Build 20210123".
    std::snprintf(info.firmware, sizeof info.firmware, "%02u.%02u - Build %04u%02u%02x",
                  (fw >> 8) & 0xFF, fw & 0xFF, 2016 + (fw >> 28), (fw >> 24) & 0xF,
                  (fw >> 16) & 0xFF);
    const int hvErr = hvChannelsNumber(slot->comm, &info.hvChannels);
    if (hvErr != 0) {
        VELK_LOG(kLog, DPPL_LOG_ERROR,
                 "VARFlash_GetHVChannelsNumber failed with internal error (%i).", hvErr);
        return -1;
    }
    // The model alone decides family and resolution: 5639, for instance, belongs to family 6871
    // but has 14 bits. An unlisted model fails before the slot's name is changed.
    switch (info.model) {
    case 5638:
    case 5639:
        info.familyCode = 6871;
        info.adcBits = 14;
        break;
    case 6871:
    case 6872:
        info.familyCode = 6871;
        info.adcBits = 16;
        break;
    case 6902:
        info.familyCode = 6902;
        info.adcBits = 16;
        break;
    default:
        VELK_LOG(kLog, DPPL_LOG_ERROR, "Unsupported varnok model: (%u).", info.model);
        return kUnsupportedModel;
    }
    info.adcWord = 15;
    // Form factor 2 adds the prefix: model 5638 with code 0x92 becomes "DT5638P", while form
    // factor 4 gives "5638P".
    std::snprintf(info.modelName, sizeof info.modelName, "%s%u%s",
                  info.formFactor == 2 ? "DT" : "", info.model, polarity);
    // Replaces the bare model number stored at opening, so later log messages show the full name.
    std::snprintf(slot->model, sizeof slot->model, "%s", info.modelName);
    slot->serial = info.serial;
    *out = info;
    return kOk;
}

void Varnok_CopyBoardInfo(VELK_DGTZ_BoardInfo_t *out, const BoardInformation *info) {
    std::memset(out, 0, sizeof *out);
    // The length is that of the destination, so the 12-byte source array must be at least as long.
    std::memcpy(out->ModelName, info->modelName, sizeof out->ModelName);
    out->Model = info->model;
    out->Channels = info->channels;
    out->FormFactor = info->formFactor;
    out->FamilyCode = info->familyCode;
    std::snprintf(out->ROC_FirmwareRel, sizeof out->ROC_FirmwareRel, "NOT PRESENT");
    std::snprintf(out->AMC_FirmwareRel, sizeof out->AMC_FirmwareRel, "%s", info->firmware);
    out->SerialNumber = info->serial;
    // The PCB revision and the communication information sit in the
    // reserved words the digitizer library leaves.
    std::memcpy(out->Reserved0, &info->pcbRevision, sizeof info->pcbRevision);
    out->ADC_NBits = info->adcBits;
    out->Reserved1 = info->adcWord;
    out->CommHandle = info->comm;
    std::memcpy(out->Reserved2, &info->commInfo, sizeof info->commInfo);
}

// Reads the range code from bits 3 and 4 of the channel's control register: a word of 0x10 gives
// 2. The result is the raw code, 0 to 3, not checked against the ranges found in flash.
int XVAR_DGTZ_GetHVActiveRangeIndex(int index, uint32_t hvChannel, uint32_t *code) {
    Slot *slot = slotOf(index);
    if (slot == nullptr || code == nullptr)
        return kBadSlot;
    if (hvChannel > 2)
        return kBadChannel;
    uint32_t word = 0;
    if (VELKComm_Read32(slot->comm, (hvChannel << 8) | kHvControl, &word) != 0) {
        VELK_LOG(kLog, DPPL_LOG_ERROR, "%s_%u[HV%i]: Can't read HVCHANNEL_CONTROL register.",
                 slot->model, slot->serial, static_cast<int>(hvChannel));
        return kReadFailed;
    }
    *code = (word >> 3) & 0x3;
    return kOk;
}

// Sends nothing to the board; it only reports whether the index names an open slot.
int XVAR_DGTZ_Reset(int index) {
    return slotOf(index) != nullptr ? kOk : kBadSlot;
}

int XVAR_DGTZ_StartAcquisition(int index) {
    Slot *slot = slotOf(index);
    if (slot == nullptr)
        return kBadSlot;
    zeroTimes(slot->times[0]);
    zeroTimes(slot->times[1]);
    return write(index, kAcquisition, 1);
}

int XVAR_DGTZ_StopAcquisition(int index) {
    return write(index, kAcquisition, 0);
}

int XVAR_DGTZ_StartChannel(int index, uint32_t channel) {
    Slot *slot = slotOf(index);
    if (slot == nullptr)
        return kBadSlot;
    if (channel > 2)
        return kBadChannel;
    // Cleared before the run command, so that time added once the channel runs is not wiped.
    zeroTimes(slot->times[channel]);
    return channelWrite(index, channel, kChRun, 1);
}

int XVAR_DGTZ_StopChannel(int index, uint32_t channel) {
    return channelWrite(index, channel, kChRun, 0);
}

int XVAR_DGTZ_ClearData(int index) {
    return write(index, kClearAll, 1);
}

int XVAR_DGTZ_ClearChannelData(int index, uint32_t channel) {
    return channelWrite(index, channel, kChClear, 1);
}

int XVAR_DGTZ_SendChannelSWTrigger(int index, uint32_t channel) {
    return channelWrite(index, channel, kChTrigger, 1);
}

// Reading also resets: each call returns what has gathered since the previous call or start. A
// caller that wants totals must add the results up itself.
int XVAR_DGTZ_GetRealtimeAndDeadtime(int index, uint32_t channel, uint64_t *realNs,
                                     uint64_t *deadNs) {
    Slot *slot = slotOf(index);
    if (slot == nullptr || realNs == nullptr || deadNs == nullptr)
        return kBadSlot;
    if (channel >= kTimeRows)
        return kBadChannel;
    TimeRow &row = slot->times[channel];
    c_ticket_lock(&row.lock);
    *realNs = row.realNs;
    *deadNs = row.deadNs;
    // Cleared under the same lock as the read, so an update made under that lock falls into either
    // this result or the next, never between them.
    row.realNs = 0;
    row.deadNs = 0;
    c_ticket_unlock(&row.lock);
    return kOk;
}

// Sizes the buffer from the board's current registers, so it must be called again after a change
// of mode, enabled channels, waveform length or aggregate settings. It overwrites ctx->ROBuf, so
// an earlier buffer has to be released first.
int XVAR_DGTZ_MallocReadoutBuffer(DigitizerContext *ctx, uint32_t channels) {
    Slot *slot = slotOf(ctx->Handle);
    if (slot == nullptr)
        return kBadSlot;
    auto read = [&](uint32_t address, uint32_t *value) {
        return VELKComm_Read32(slot->comm, address, value) == 0;
    };
    uint32_t config = 0, perAggregate = 0, perTransfer = 0;
    if (!read(kBoardConfig, &config) || !read(kEventsPerAggregate, &perAggregate) ||
        !read(kAggregatesPerTransfer, &perTransfer))
        return kReadFailed;
    const bool waveforms = (config & (1u << 16)) != 0;
    uint64_t bytes = 0;
    for (uint32_t c = 0; c < channels && c < kMaxChannels; ++c) {
        uint32_t enable = 0, words = 0;
        if (!read((c << 8) | kChEnable, &enable))
            return kReadFailed;
        // Bit 3 of the enable register decides whether the channel counts towards the size.
        if ((enable & (1u << 3)) == 0)
            continue;
        if (waveforms && !read((c << 8) | kChWaveWords, &words))
            return kReadFailed;
        // Three words per event plus the samples, if any. One enabled channel without waveforms
        // and 100 events per aggregate needs 12 * 100 + 8 = 1208 bytes; with 16 added and 10
        // aggregates per transfer, the buffer is 1224 * 10 + 8 = 12248 bytes.
        const uint64_t eventBytes = (uint64_t{waveforms ? words : 0} + 3) * 4;
        bytes += eventBytes * (waveforms ? 1 : perAggregate) + 8;
    }
    bytes = channels == 0 ? 16 : bytes + 16;
    const uint64_t size = bytes * perTransfer + 8;
    // Checked in 64 bits before allocating; the limit also guarantees that the later casts to 32
    // bits lose nothing.
    if (size > kMaxReadoutBytes) {
        VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "Readout buffer of %llu bytes refused (at most %llu).",
                  static_cast<unsigned long long>(size),
                  static_cast<unsigned long long>(kMaxReadoutBytes));
        return kNoMemory;
    }
    auto *buffer = static_cast<uint8_t *>(std::calloc(1, size));
    if (buffer == nullptr)
        return kNoMemory;
    VELK_BLOG(kLog, ctx, DPPL_LOG_INFO, "Allocated %u bytes for readout buffer.",
              static_cast<uint32_t>(size));
    ctx->ROBuf = buffer;
    ctx->ROAllocSize = static_cast<uint32_t>(size);
    ctx->ROSize = 0;
    ctx->ROBufLibraryOwned = 1; // released with the library's own buffers
    return kOk;
}

// Fills the buffer with consecutive block reads until the board ends the transfer, returns nothing
// more, or less than one word of room is left. Each call starts again at the front and overwrites
// the previous data.
int XVAR_DGTZ_ReadData(DigitizerContext *ctx) {
    Slot *slot = slotOf(ctx->Handle);
    if (slot == nullptr)
        return kBadSlot;
    if (ctx->ROBuf == nullptr || ctx->ROAllocSize == 0)
        return kNoBuffer;
    uint32_t total = 0;
    while (ctx->ROAllocSize - total >= 4) {
        // Requests never exceed the room left: in a 12248-byte buffer the first asks for 3062
        // words, and after 1000 arrive the next asks for 2062.
        const uint32_t words = std::min((ctx->ROAllocSize - total) / 4, kMaxBlockWords);
        int got = 0;
        const int rc = VELKComm_BLTRead(slot->comm, 0, ctx->ROBuf + total,
                                        static_cast<int>(words), &got);
        // Counted before the return code is examined, because a transfer that ends early can still
        // have delivered words. Counts above the request are ignored, which keeps total within the
        // buffer.
        if (got > 0 && static_cast<uint32_t>(got) <= words)
            total += static_cast<uint32_t>(got) * 4;
        // The board ending the transfer is the normal end of data, not an error.
        if (rc == VELKComm_Terminated)
            break;
        if (rc != 0) {
            // The words received before the failure stay described by ROSize, although the call
            // reports an error.
            ctx->ROSize = total;
            return -1;
        }
        // A successful read without data would otherwise repeat forever, as total would not
        // advance.
        if (got <= 0)
            break;
    }
    ctx->ROSize = total;
    return kOk;
}

} // extern "C"
