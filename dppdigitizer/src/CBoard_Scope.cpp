// Decoding of the waveform firmware's events: the event list, the header,
// the per-family sample packings and the walk over one readout buffer.
#include "CBoard_Scope.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "Internal.h"
#include "velk_sys.h"

namespace {

constexpr VELKLogSource kLog = VELK_LOG_SCOPE;
constexpr uint32_t kHeaderWords = 4;
// Set on an event whose time tag counter has wrapped; takeEvent copies it into the event of each
// channel.
constexpr uint32_t kFlagRollover = 0x2;
constexpr uint32_t kProbeInput = 1;
constexpr uint32_t kExtendedTimeTag = 2; // extras option: word 1 carries the extension
// More entries than any board's aggregate setting: a larger count is a
// corrupted value (replayed from a file), not a size to allocate.
constexpr double kMaxScopeEvents = 1 << 20;

// How the samples of one channel (or group) are packed.
enum class Packing { Two14, Three10, Group12 };

// One row ties a family code to its log source, its sample packing and the length of a time tag
// tick. A tag of 1000 at 8000 ps per tick is 8000000 ps, or 8 microseconds.
struct FamilyDecoder {
    uint32_t familyCode;
    VELKLogSource log;
    Packing packing;
    uint64_t psPerTick;
};

// A new family needs a row here and, unless it shares one of the three packings, a decoder for its
// own.
constexpr std::array<FamilyDecoder, 6> kDecoders{{
    {0, VELK_LOG_BORVIN, Packing::Two14, 10000},
    {3, VELK_LOG_TAMSEL, Packing::Two14, 8000},
    {4, VELK_LOG_DUNMOR, Packing::Group12, 8000},
    {5, VELK_LOG_ESKVAL, Packing::Three10, 8000},
    {11, VELK_LOG_CADREL, Packing::Two14, 8000},
    {14, VELK_LOG_CADREL, Packing::Two14, 8000},
}};
// Tested before the table, so this family is answered as not supported, while a code missing from
// the table gives an invalid code error.
constexpr uint32_t kRefusedFamily = 6;

const FamilyDecoder *decoderOf(uint32_t familyCode) {
    for (const FamilyDecoder &d : kDecoders)
        if (d.familyCode == familyCode)
            return &d;
    return nullptr;
}

// The largest time seen only moves forward, and RunTimeBase changes together with it; an older
// time changes neither.
void raiseTimeTag(DigitizerContext *ctx, uint64_t timePs) {
    if (timePs > ctx->MaxTimeTag) {
        ctx->MaxTimeTag = timePs;
        ctx->RunTimeBase = timePs;
    }
}

// Takes the next event slot of a channel and binds its input trace, which
// must hold `samples` points. Returns the event or null with *err set.
DppEvent *takeEvent(DigitizerContext *ctx, const FamilyDecoder &fam, uint32_t channel,
                    ScopeEvent *ev, uint64_t timePs, uint32_t samples, uint16_t **trace, int *err) {
    ChannelRecord &ch = ctx->Channels[channel];
    // NEvents is also the index of the next free slot. It is not advanced here but in countEvent,
    // so an event that fails later leaves its slot to be taken again.
    if (ch.Events == nullptr || ch.NEvents >= ch.EventsCapacity) {
        VELK_BLOG(fam.log, ctx, DPPL_LOG_ERROR,
                  "[%u] Number of events %u exceeds the number of available events (%u)", channel,
                  ch.NEvents + 1, ch.EventsCapacity);
        *err = DPPL_EVENT_BUFFER_OVERFLOW;
        return nullptr;
    }
    DppEvent *event = &ch.Events[ch.NEvents];
    event->Energy = 0;
    event->ShortEnergy = 0;
    event->TimeTag = timePs;
    event->Flags = ev->Flags;
    EventWaveforms *waves = event->WaveRecord;
    // The scope event points at the same waveform record as the channel's event; no samples are
    // copied between them.
    ev->ChannelWaves[channel] = waves;
    if (waves == nullptr || waves->Analog[0].Data == nullptr) {
        VELK_BLOG(fam.log, ctx, DPPL_LOG_ERROR, "[%u] Cannot get Analog Trace 0", channel);
        *err = DPPL_INVALID_TRACE;
        return nullptr;
    }
    waves->Analog[0].ProbeId = kProbeInput;
    // The trace length is tested before any sample is written. A packing whose sample count is not
    // known yet passes 0 and must check the length itself.
    if (waves->Analog[0].Length < samples) {
        *err = DPPL_OUT_OF_MEMORY;
        return nullptr;
    }
    *trace = static_cast<uint16_t *>(waves->Analog[0].Data);
    return event;
}

// Counters of a decoded event; every channel follows channel 0's time tag.
void countEvent(DigitizerContext *ctx, uint32_t channel, uint64_t timePs) {
    ChannelRecord &ch = ctx->Channels[channel];
    const ChannelRecord &ref = ctx->Channels[0];
    ++ch.TotalEvents;
    ch.LastTimeStamp = timePs;
    // The header decoder updates the rollover state of channel 0 only. The other channels take a
    // copy, so all those present in an event agree on it.
    if (channel != 0) {
        ch.PrevTimeTag = ref.PrevTimeTag;
        ch.TimeTagRollovers = ref.TimeTagRollovers;
        ch.PrevExtTimeTag = ref.PrevExtTimeTag;
        ch.ExtRollovers = ref.ExtRollovers;
    }
    ++ch.NEvents;
}

// The channels' words must make up the whole payload.
int finishEvent(DigitizerContext *ctx, const FamilyDecoder &fam, const ScopeEvent &ev,
                uint32_t consumed, uint64_t timePs) {
    // Mask bits for channels the board does not have are skipped without consuming words, so they
    // show up here. With mask 0x3, 8 payload words and a single channel board, 4 words are
    // consumed and the event is refused.
    if (consumed != ev.PayloadWords) {
        VELK_BLOG(fam.log, ctx, DPPL_LOG_ERROR, "End of Event not met.");
        return DPPL_INVALID_EVENT;
    }
    // The maximum is raised only by an event that decoded completely.
    raiseTimeTag(ctx, timePs);
    return DPPL_SUCCESS;
}

// Samples of one channel from its words; the number written, or -8.
int64_t unpackChannel(Packing packing, const uint32_t *words, uint32_t count, uint16_t *trace,
                      uint32_t length) {
    // Two samples per word, the earlier one in the low half: 0x00050003 gives 3 and then 5. There
    // is no length test here because decodeChannels has already asked takeEvent for 2 * count
    // points.
    if (packing == Packing::Two14) {
        for (uint32_t k = 0; k < count; ++k) {
            trace[2 * k] = static_cast<uint16_t>(words[k] & 0x3FFF);
            trace[2 * k + 1] = static_cast<uint16_t>((words[k] >> 16) & 0x3FFF);
        }
        return 2 * static_cast<int64_t>(count);
    }
    uint32_t n = 0;
    for (uint32_t k = 0; k < count; ++k) {
        // The top two bits tell how many 10-bit samples the word holds, from 0 to 3, lowest bits
        // first. 0x80000C05 holds two: 5 and 3.
        const uint32_t inWord = words[k] >> 30;
        // The sample count depends on the words themselves, so the space is checked word by word
        // before writing. Samples of earlier words are already in the trace when this fails.
        if (n + inWord > length)
            return DPPL_OUT_OF_MEMORY;
        for (uint32_t m = 0; m < inWord; ++m)
            trace[n++] = static_cast<uint16_t>((words[k] >> (10 * m)) & 0x3FF);
    }
    return n;
}

// Channels with one packing per channel (Tamsel, Borvin, Cadrel, Eskval).
int decodeChannels(DigitizerContext *ctx, const FamilyDecoder &fam, const uint32_t *payload,
                   ScopeEvent *ev) {
    const uint64_t timePs = ev->TimeTag * fam.psPerTick;
    const uint32_t wpc = ev->WordsPerChannel;
    const uint32_t channels = velk::channelCount(ctx);
    uint32_t consumed = 0;
    // Runs over the full array, not just the board's channels, so ChannelWaves keeps no pointer
    // from an event that used this entry before.
    for (uint32_t c = 0; c < VELK_MAX_CHANNELS; ++c) {
        if (c >= channels || (ev->ChannelMask >> c & 1u) == 0) {
            ev->ChannelWaves[c] = nullptr;
            continue;
        }
        // Two14 has a fixed yield that can be checked up front; for Three10 the check is left to
        // unpackChannel.
        const uint32_t need = fam.packing == Packing::Two14 ? 2 * wpc : 0;
        uint16_t *trace = nullptr;
        int err = DPPL_SUCCESS;
        DppEvent *event = takeEvent(ctx, fam, c, ev, timePs, need, &trace, &err);
        if (event == nullptr)
            return err;
        EventWaveforms *waves = event->WaveRecord;
        const int64_t n =
            unpackChannel(fam.packing, payload + consumed, wpc, trace, waves->Analog[0].Length);
        // A negative count is the error code itself and is passed on. The channel is not counted
        // then.
        if (n < 0)
            return static_cast<int>(n);
        waves->NSamples = static_cast<uint32_t>(n);
        // Present channels follow one another in rising order, each with wpc words, so consumed is
        // the offset of the next one.
        consumed += wpc;
        countEvent(ctx, c, timePs);
    }
    return finishEvent(ctx, fam, *ev, consumed, timePs);
}

// Groups of 8 channels (Dunmor): each 9-word block holds 24 12-bit fields,
// three consecutive samples of each of the group's channels.
int decodeGroups(DigitizerContext *ctx, const FamilyDecoder &fam, const uint32_t *payload,
                 ScopeEvent *ev) {
    // In this packing a mask bit stands for a group, so the words per mask bit are words per
    // group.
    const uint32_t wpg = ev->WordsPerChannel;
    // A block is 9 words of 32 bits, 288 bits, which is exactly 24 fields of 12; a remainder would
    // mean a cut block.
    if (wpg % 9 != 0) {
        VELK_BLOG(fam.log, ctx, DPPL_LOG_ERROR, "Invalid event size.");
        return DPPL_INVALID_EVENT;
    }
    const uint64_t timePs = ev->TimeTag * fam.psPerTick;
    const uint32_t blocks = wpg / 9;
    const uint32_t groups = std::min<uint32_t>(ctx->BrdDescr.GroupCount, VELK_MAX_GROUPS);
    uint32_t consumed = 0;
    for (uint32_t g = 0; g < VELK_MAX_GROUPS; ++g) {
        const bool present = g < groups && (ev->ChannelMask >> g & 1u) != 0;
        for (uint32_t k = 0; k < 8; ++k) {
            const uint32_t c = 8 * g + k;
            // Cleared for absent groups and for present ones alike; takeEvent then sets the
            // pointer for a present channel.
            ev->ChannelWaves[c] = nullptr;
            if (!present)
                continue;
            uint16_t *trace = nullptr;
            int err = DPPL_SUCCESS;
            DppEvent *event = takeEvent(ctx, fam, c, ev, timePs, 3 * blocks, &trace, &err);
            if (event == nullptr)
                return err;
            for (uint32_t b = 0; b < blocks; ++b) {
                // All eight channels read the same words of the group, each picking its own
                // fields, so consumed must not move until the last of them is done.
                const uint32_t *w = payload + consumed + 9 * b;
                for (uint32_t s = 0; s < 3; ++s) {
                    // Field 3 * k + s of the block. For k = 0, s = 2 the bit position is 24, which
                    // is word 0 with shift 24: 8 bits come from word 0 and 4 from word 1.
                    const uint32_t bitPos = 12 * (3 * k + s);
                    const uint32_t word = bitPos / 32;
                    const uint32_t shift = bitPos % 32;
                    uint64_t bits = w[word];
                    // The next word is read only when the field crosses into it. The last field
                    // starts at bit 276, word 8 with shift 20, and ends exactly at the word's end,
                    // so nothing past the block is read.
                    if (shift + 12 > 32)
                        bits |= uint64_t{w[word + 1]} << 32;
                    trace[3 * b + s] = static_cast<uint16_t>((bits >> shift) & 0xFFF);
                }
            }
            event->WaveRecord->NSamples = 3 * blocks;
            countEvent(ctx, c, timePs);
        }
        if (present)
            consumed += wpg;
    }
    return finishEvent(ctx, fam, *ev, consumed, timePs);
}

int decodePayload(DigitizerContext *ctx, const FamilyDecoder &fam, const uint32_t *payload,
                  ScopeEvent *ev) {
    return fam.packing == Packing::Group12 ? decodeGroups(ctx, fam, payload, ev)
                                           : decodeChannels(ctx, fam, payload, ev);
}

int endNotMet(DigitizerContext *ctx) {
    VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "End of Aggregate not met.");
    return DPPL_INVALID_EVENT;
}

} // namespace

extern "C" {

// Any earlier list is released first, so the call can be repeated. The new list is zeroed and has
// no entries until GENERIC_AllocScopeEvents sizes it; its extras parameter is looked up on the
// first readout.
int GENERIC_CreateScopeEvents(DigitizerContext *ctx) {
    GENERIC_DeleteScopeEvents(ctx);
    ctx->ScopeEvents = static_cast<ScopeEventList *>(c_calloc(1, sizeof(ScopeEventList)));
    if (ctx->ScopeEvents == nullptr) {
        VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "Can't allocate memory for Scope Event Buffer.");
        return DPPL_OUT_OF_MEMORY;
    }
    return DPPL_SUCCESS;
}

// The entries go before the list that points to them, and the pointer in ctx is cleared so later
// calls see that there is no list.
void GENERIC_DeleteScopeEvents(DigitizerContext *ctx) {
    GENERIC_FreeScopeEvents(ctx->ScopeEvents);
    c_free(ctx->ScopeEvents);
    ctx->ScopeEvents = nullptr;
}

// Frees the entries only. The list and its cached extras parameter stay, so it can be sized again.
void GENERIC_FreeScopeEvents(ScopeEventList *list) {
    if (list == nullptr)
        return;
    c_free(list->Items);
    list->Items = nullptr;
    list->Capacity = 0;
    list->Count = 0;
}

int GENERIC_AllocScopeEvents(DigitizerContext *ctx) {
    ScopeEventList *list = ctx->ScopeEvents;
    if (list == nullptr)
        return DPPL_SUCCESS;
    // Old entries are dropped before the parameter is read, so every failure below leaves a list
    // of capacity 0 rather than one of a stale size.
    GENERIC_FreeScopeEvents(list);
    ParameterRecord *nablt = c_pfind(ctx, DPPL_PARAM_NABLT);
    if (nablt == nullptr) {
        VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "Can't find DPPL_PARAM_NABLT.");
        return DPPL_NULL_ARGUMENT;
    }
    double value = 0;
    const int err = c_pget(ctx, nablt, &value);
    if (err != DPPL_SUCCESS) {
        VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "Can't get DPPL_PARAM_NABLT.");
        return err;
    }
    // Written as a negation so that a NaN value, for which every comparison is false, also takes
    // this exit.
    if (!(value >= 1))
        return DPPL_SUCCESS; // no entries: every buffer with an event fails with -34
    // The limit is tested before the conversion, so the cast sees only values that fit. A value of
    // 2000000 exceeds 1048576, gives 0 and ends in the out of memory error below.
    const uint32_t count = value <= kMaxScopeEvents ? static_cast<uint32_t>(value) : 0;
    list->Items =
        count != 0 ? static_cast<ScopeEvent *>(c_calloc(count, sizeof(ScopeEvent))) : nullptr;
    if (list->Items == nullptr) {
        VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "Can't allocate memory for Scope Event Buffer.");
        return DPPL_OUT_OF_MEMORY;
    }
    // Set only once the memory exists, because the readout relies on Capacity alone before it
    // touches Items.
    list->Capacity = count;
    return DPPL_SUCCESS;
}

// Checks the four header words, extends the time tag with the rollover state kept in channel 0 and
// fills out. On an error neither that state nor out has been changed.
int GENERIC_DecodeScopeHeader(DigitizerContext *ctx, const uint32_t *header, ScopeEvent *out) {
    const uint32_t w0 = header[0], w1 = header[1], w2 = header[2], w3 = header[3];
    if (w0 >> 28 != 0xA) {
        VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "Invalid fixed pattern.");
        return DPPL_INVALID_EVENT;
    }
    if ((w1 >> 24 & 1u) != 0) {
        VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "ZLE not supported.");
        return DPPL_INVALID_EVENT;
    }
    const uint32_t size = w0 & 0x0FFFFFFF;
    // The mask has 16 bits: the low byte of word 1 and, above it, the top byte of word 2. Low byte
    // 0x0F and top byte 0x01 give 0x010F, five channels.
    const uint32_t mask = (w2 >> 24) << 8 | (w1 & 0xFF);
    const uint32_t present = static_cast<uint32_t>(std::popcount(mask));
    // A size below the header's own would make the payload negative.
    if (size < kHeaderWords || (present != 0 && (size - kHeaderWords) % present != 0)) {
        VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "Invalid event size.");
        return DPPL_INVALID_EVENT;
    }
    // The size counts words and includes the header. Size 54 with five channels leaves 50 payload
    // words, 10 for each.
    const uint32_t payload = size - kHeaderWords;

    ChannelRecord &ref = ctx->Channels[0];
    const ScopeEventList *list = ctx->ScopeEvents;
    const ParameterRecord *extras = list != nullptr ? list->ExtrasOptParam : nullptr;
    uint32_t flags = 0;
    uint64_t x = 0;
    uint64_t timeTag = 0;
    if (extras != nullptr && extras->Value == kExtendedTimeTag) {
        // The tag has 48 bits here: word 3 below and 16 bits of word 1 above. Extension 2 with
        // word 3 equal to 5 gives 2 * 2^32 + 5 = 8589934597.
        ref.PrevTimeTag = w3;
        ref.TimeTagRollovers = (w1 >> 8) & 0xFFFF;
        x = uint64_t{w3} + (ref.TimeTagRollovers << 32);
        // A 48-bit tag smaller than the previous one is taken as a wrap; each wrap adds 2^48 to
        // the result.
        if (x < ref.PrevExtTimeTag) {
            ++ref.ExtRollovers;
            flags = kFlagRollover;
        }
        timeTag = x + (ref.ExtRollovers << 48);
    } else {
        // The plain tag has 31 bits. If the previous one was 0x7FFFFFF0 and this one is 0x10, the
        // rollover count rises to 1 and the result is 0x80000010.
        const uint64_t t = w3 & 0x7FFFFFFF;
        if (t < ref.PrevTimeTag) {
            ++ref.TimeTagRollovers;
            flags = kFlagRollover;
        }
        ref.PrevTimeTag = t;
        x = t + (ref.TimeTagRollovers << 31);
        timeTag = x;
    }
    // Holds the tag without the 48-bit rollovers, since the comparison above is made on values
    // before they are added.
    ref.PrevExtTimeTag = x;

    out->TimeTag = timeTag;
    out->Pattern = static_cast<uint16_t>((w1 >> 8) & 0xFFFF);
    out->BoardFail = static_cast<uint8_t>((w1 >> 26) & 1u);
    out->BoardId = static_cast<uint8_t>(w1 >> 27);
    out->EventCounter = w2 & 0xFFFFFF;
    out->EventBytes = size * 4;
    out->Flags = flags;
    out->ChannelMask = mask;
    out->PayloadWords = payload;
    // With an empty mask there is nothing to divide by. Such an event passes only if it has no
    // payload, since finishEvent finds no words consumed.
    out->WordsPerChannel = present != 0 ? payload / present : 0;
    return DPPL_SUCCESS;
}

int GENERIC_GetScopeEvents(DigitizerContext *ctx, const void *buffer, uint32_t bytes) {
    const uint32_t family = ctx->BrdDescr.BoardInfo.FamilyCode;
    if (family == kRefusedFamily)
        return DPPL_NOT_SUPPORTED;
    const FamilyDecoder *fam = decoderOf(family);
    if (fam == nullptr)
        return DPPL_INVALID_DPP_CODE;
    ScopeEventList *list = ctx->ScopeEvents;
    // The parameter is looked up once and the pointer kept in the list. Its current value is read
    // again for every header.
    if (list != nullptr && list->ExtrasOptParam == nullptr) {
        list->ExtrasOptParam = c_pfind(ctx, DPPL_PARAM_EXTRAS_OPT);
        if (list->ExtrasOptParam == nullptr) {
            VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "Unable to get extras opt.");
            return DPPL_PARAMETER;
        }
    }
    // Each call starts afresh: the list and the channels' event counters go back to zero, and
    // entries from the previous buffer are overwritten.
    if (list != nullptr)
        list->Count = 0;
    const uint32_t channels = velk::channelCount(ctx);
    for (uint32_t c = 0; c < channels; ++c)
        ctx->Channels[c].NEvents = 0;

    const uint32_t *words = static_cast<const uint32_t *>(buffer);
    const uint32_t n = bytes / 4;
    uint32_t p = 0;
    // p never passes n, because the payload is checked against the words left before p advances,
    // so the unsigned difference cannot wrap.
    while (n - p >= kHeaderWords) {
        // A missing list counts as capacity 0 and fails in the test below, which is why the code
        // after it can use list without another check.
        const uint32_t capacity = list != nullptr ? list->Capacity : 0;
        const uint32_t count = list != nullptr ? list->Count : 0;
        if (capacity == 0 || count >= capacity) {
            VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR,
                      "Number of events %u exceeds the number of available events (%u)", count + 1,
                      capacity);
            return DPPL_EVENT_BUFFER_OVERFLOW;
        }
        // The entry is filled in place but counted only after its payload decoded, so on a failure
        // Count still covers just the complete events.
        ScopeEvent *ev = &list->Items[count];
        int err = GENERIC_DecodeScopeHeader(ctx, words + p, ev);
        if (err != DPPL_SUCCESS) {
            VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "can't decode scope event header [ERR %i]", err);
            return err;
        }
        // The channel decoders read the whole payload: it must lie in the buffer.
        if (ev->PayloadWords > n - p - kHeaderWords)
            return endNotMet(ctx);
        err = decodePayload(ctx, *fam, words + p + kHeaderWords, ev);
        if (err != DPPL_SUCCESS) {
            VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "can't decode scope event [ERR %i]", err);
            return err;
        }
        ++list->Count;
        p += kHeaderWords + ev->PayloadWords;
    }
    // Fewer words than a header, or bytes short of a word, may be left over; both are errors,
    // although the events before them stay in the list. An empty buffer passes, with no events.
    if (p != n || bytes % 4 != 0)
        return endNotMet(ctx);
    return DPPL_SUCCESS;
}

} // extern "C"
