// The walk over the board aggregates of one readout buffer: every channel,
// pair or group aggregate a board aggregate announces goes to the decoder of
// the board's firmware, after its size has been checked against the words
// really read.
#include <algorithm>
#include <array>
#include <cstdint>

#include "CBoard_Scope.h"
#include "CBoard_Ostra.h"
#include "CBoard_Varnok.h"
#include "Internal.h"
#include "VELKDecoders.h"
#include "VELKReadout.h"

namespace {

// Turns one raw readout buffer into event records per channel. GENERIC_GetEvents picks the path by
// DPP code: scope and front-end buffers are handed on whole, codes 142 and 144 go to walkAnalyser,
// and codes listed in kFirmwares go to walk. Both walks step through the board aggregates and,
// inside each, through the units whose mask bit is set, with one decoder call per unit. Fill
// counts grow over the whole buffer and are copied to NEvents only at the end, so an error return
// skips that copy.
constexpr VELKLogSource kLog = VELK_LOG_GENERIC;
constexpr uint32_t kBoardHeaderWords = 4;
constexpr uint32_t kBoardSizeMask = 0x0FFFFFFF;
// Every unit aggregate starts with a size word and a format word.
constexpr uint32_t kMinUnitWords = 2;

// Ties a DPP code to the shape of its unit aggregate and to its decoder. unitChannels must not
// exceed 8, because walk prepares eight slots per unit.
struct Firmware {
    uint32_t dppCode;
    uint32_t unitChannels; // 1 channel, 2 pair, 8 group
    uint32_t sizeMask;     // of the unit's first word
    AggregateDecoder decode;
};

constexpr std::array<Firmware, 7> kFirmwares{{
    {128, 1, 0x1FFFFF, BORVIN_DecodePHA},
    {130, 1, 0xFFFFFF, TAMSEL_DecodeCI},
    {131, 1, 0xFFFFFF, TAMSEL_DecodePSD},
    {132, 1, 0x3FFFFF, ESKVAL_DecodePSD},
    {135, 8, 0x7FFFFFFF, DUNMOR_DecodeQDC},
    {136, 2, 0x3FFFFF, CADREL_DecodePSD},
    {139, 2, 0x1FFFFF, CADREL_DecodePHA},
}};

const Firmware *firmwareOf(uint32_t dppCode) {
    for (const Firmware &f : kFirmwares)
        if (f.dppCode == dppCode)
            return &f;
    return nullptr;
}

int endNotMet(DigitizerContext *ctx) {
    VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "End of Aggregate not met.");
    return DPPL_INVALID_EVENT;
}

int walk(DigitizerContext *ctx, const Firmware &fw, const uint32_t *words, uint32_t n) {
    const uint32_t channels = velk::channelCount(ctx);
    // With 16 channels a pair firmware has 8 units and a channel firmware 16, of which the loop
    // below reaches at most 8, the width of the mask.
    const uint32_t units = fw.unitChannels == 8   ? ctx->BrdDescr.GroupCount
                           : fw.unitChannels == 2 ? channels / 2
                                                  : channels;
    // Kept across board aggregates, so a later one appends to an earlier one: after 5 events the
    // channel's next slot starts at Events + 5 with EventsCapacity - 5 free.
    std::array<uint32_t, VELK_MAX_CHANNELS> fill{};
    uint32_t p = 0;
    // A tail of four words or fewer ends the walk without an error, as it has no room for a unit
    // after the header.
    while (p + kBoardHeaderWords < n) {
        // Sizes are trusted only once they lie inside what was read.
        const uint32_t size = words[p] & kBoardSizeMask;
        // The lower limit also keeps the walk moving: with a size of 0, p would not advance.
        if (size < kBoardHeaderWords || size > n - p)
            return endNotMet(ctx);
        const uint32_t end = p + size;
        const uint32_t mask = words[p + 1] & 0xFF;
        uint32_t q = p + kBoardHeaderWords;
        for (uint32_t u = 0; u < 8 && u < units; ++u) {
            if ((mask >> u & 1u) == 0)
                continue;
            // An announced unit must be present. Once q reaches end, span becomes 0 and the next
            // check fails, without reading words[q], which may lie past the buffer.
            const uint32_t span = q < end ? words[q] & fw.sizeMask : 0;
            if (span < kMinUnitWords || span > end - q)
                return endNotMet(ctx);
            std::array<DecodeSlot, 8> slots{};
            for (uint32_t k = 0; k < fw.unitChannels; ++k) {
                // Pair 3 covers channels 6 and 7; group 1 covers channels 8 to 15.
                const uint32_t c = u * fw.unitChannels + k;
                slots[k].channel = c;
                if (c < channels) {
                    ChannelRecord &ch = ctx->Channels[c];
                    // A channel without an event buffer is offered no room and a null pointer,
                    // while the unit still goes to the decoder for the channels that share it.
                    slots[k].free = ch.Events != nullptr ? ch.EventsCapacity - fill[c] : 0;
                    slots[k].events = ch.Events != nullptr ? ch.Events + fill[c] : nullptr;
                }
            }
            const int err = fw.decode(ctx, words + q, span, slots.data());
            if (err != DPPL_SUCCESS) {
                VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "can't decode aggregate [ERR %i]", err);
                return err;
            }
            for (uint32_t k = 0; k < fw.unitChannels; ++k)
                if (slots[k].channel < channels)
                    fill[slots[k].channel] += slots[k].count;
            q += span;
        }
        // The units must fill the board aggregate exactly; words left over reject the buffer.
        if (q != end)
            return endNotMet(ctx);
        p = q;
    }
    for (uint32_t c = 0; c < channels; ++c)
        ctx->Channels[c].NEvents = fill[c];
    return DPPL_SUCCESS;
}

// Analysers: channel aggregates by the bits below BoardInfo.Channels; the
// decoder keeps the fill counts, as each event names its channel.
int walkAnalyser(DigitizerContext *ctx, const uint32_t *words, uint32_t n) {
    const uint32_t channels = std::min<uint32_t>(ctx->BrdDescr.BoardInfo.Channels, 8);
    std::array<uint32_t, VELK_MAX_CHANNELS> fill{};
    uint32_t p = 0;
    while (p + kBoardHeaderWords < n) {
        const uint32_t mask = words[p + 1] & 0xFF;
        // An empty mask is taken as a bare header: the size word is not looked at and the walk
        // moves on four words.
        if (mask == 0) {
            p += kBoardHeaderWords;
            continue;
        }
        const uint32_t size = words[p] & kBoardSizeMask;
        if (size < kBoardHeaderWords || size > n - p)
            return endNotMet(ctx);
        const uint32_t end = p + size;
        uint32_t q = p + kBoardHeaderWords;
        // Unlike walk, this loop stops without an error when q reaches end, even if a higher mask
        // bit is still set.
        for (uint32_t c = 0; c < channels && q < end; ++c) {
            if ((mask >> c & 1u) == 0)
                continue;
            const uint32_t span = words[q] & 0x1FFFFF;
            if (span < kMinUnitWords || span > end - q)
                return endNotMet(ctx);
            const int err = Varnok_DecodeAggregate(ctx, words + q, span, fill.data());
            if (err != DPPL_SUCCESS) {
                VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "can't decode aggregate [ERR %i]", err);
                return err;
            }
            q += span;
        }
        if (q != end)
            return endNotMet(ctx);
        p = q;
    }
    for (uint32_t c = 0; c < channels && c < VELK_MAX_CHANNELS; ++c)
        ctx->Channels[c].NEvents = fill[c];
    return DPPL_SUCCESS;
}

} // namespace

extern "C" int GENERIC_GetEvents(DigitizerContext *ctx, const void *buffer, uint32_t bytes) {
    if (ctx == nullptr || buffer == nullptr)
        return DPPL_NULL_ARGUMENT;
    const uint32_t code = ctx->BrdDescr.DppCode;
    if (code == 0 || code == 1)
        return GENERIC_GetScopeEvents(ctx, buffer, bytes);
    if (ostra::isFrontEnd(ctx))
        return Ostra_DecodeBuffer(ctx, buffer, bytes);
    // The walks below read the buffer in place as 32-bit words and so need it aligned; the two
    // paths above pass it on as it came.
    if (reinterpret_cast<uintptr_t>(buffer) % alignof(uint32_t) != 0)
        return DPPL_READOUT_BUFFER;
    // The division drops an incomplete last word: 4099 bytes count as 1024 words.
    if (code == 142 || code == 144)
        return walkAnalyser(ctx, static_cast<const uint32_t *>(buffer), bytes / 4);
    const Firmware *fw = firmwareOf(code);
    if (fw == nullptr) {
        VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "Invalid DPP code %u.", code);
        return DPPL_INVALID_DPP_CODE;
    }
    return walk(ctx, *fw, static_cast<const uint32_t *>(buffer), bytes / 4);
}
