// Dump file format: header words, their blocks, then one record per readout
// buffer (u32 length, then the bytes as the board delivered them). All
// integers and doubles little-endian; the descriptor is written raw.
#include "VELKROBuffDumper.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "Internal.h"
#include "VELKReplay.h"
#include "velk_sys.h"

static_assert(std::endian::native == std::endian::little,
              "dump files hold little-endian words and doubles written as they sit in memory");
// The descriptor's header word states DUMP_DESCRIPTOR_BYTES and writeHeader writes exactly that
// many raw bytes from the struct. A struct of another size would be cut short or read past its
// end, so a change in its layout has to stop the build here.
static_assert(sizeof(c_BoardDescriptor_t) == DUMP_DESCRIPTOR_BYTES);

namespace {

constexpr VELKLogSource kLog = VELK_LOG_ROBUFFDUMPER;
#define DLOG(severity, ...) VELK_LOG(kLog, (severity), __VA_ARGS__)

// The limit includes word 0, which leaves at most 255 words that announce a block. Writer and
// reader both apply it, so a header that buildHeader accepts also passes the count check in
// c_bdopenr.
constexpr uint32_t kMaxHeaderWords = 256;
// Word 0 carries the mark in its top four bits and the number of header words, itself included, in
// the low 28. A header of 21 words starts with 0x10000015.
constexpr uint32_t kDumpMark = 0x10000000u;
constexpr uint32_t kCountMask = 0x0FFFFFFFu;

enum Meaning : uint32_t {
    kDescriptor = 1,
    kReadoutSize = 2,
    kChannelEvents = 3,
    kWaveSamples = 4,
    kBoardValues = 5,
    kChannelValues = 6,
    kLvdsValues = 7,
    kTraceValues = 8,
    kGroupValues = 9,
    kHVChannelValues = 10,
    kHVRangeValues = 11,
    kMonOutValues = 12,
    kVgaValues = 13,
    kWatchDogValues = 14,
};

// Meanings 1, 2, 4 and 5 have a 24-bit size and no index.
constexpr bool hasIndex(uint32_t meaning) {
    return meaning != kDescriptor && meaning != kReadoutSize && meaning != kWaveSamples &&
           meaning != kBoardValues;
}
constexpr uint32_t sizeLimit(uint32_t meaning) {
    // Words with an index give six bits to it and keep 18 for the size, so such a block holds at
    // most 32767 whole doubles. Words without an index use all 24 low bits for the size.
    return hasIndex(meaning) ? 0x3FFFFu : 0xFFFFFFu;
}
constexpr uint32_t headerWord(uint32_t meaning, uint32_t index, uint32_t size) {
    // The parts are joined without masking, so the caller must keep index below 64 and size within
    // sizeLimit, or they would spill into the neighbouring field. Channel values (6) for channel 3
    // with 800 bytes give 0x06000000 | 0x000C0000 | 0x320 = 0x060C0320.
    return meaning << 24 | (hasIndex(meaning) ? index << 18 : 0) | size;
}
constexpr uint32_t meaningOf(uint32_t word) {
    return word >> 24;
}
constexpr uint32_t indexOf(uint32_t word) {
    // Meanings without an index report 0, because bits 18 to 23 belong to their size. Code that
    // looks up a block by meaning and index can therefore treat them as entity 0.
    return hasIndex(meaningOf(word)) ? (word >> 18) & 0x3Fu : 0;
}
constexpr uint32_t sizeOf(uint32_t word) {
    return word & sizeLimit(meaningOf(word));
}

// One kind of value block: where the writer finds entity 0's collection, how
// many entities the board has, and where the reader keeps the blocks.
struct ValueKind {
    // The meaning is also the subscript of the per-kind arrays in writeHeader, which have 15
    // places so that values 1 to 14 can be used directly.
    uint32_t meaning;
    const char *name;      // in the writer's allocation message
    const char *allocText; // reader: allocation failure, %u the index
    const char *readText;  // reader: read failure, %u the index
    const char *indexText; // reader: index refused; null when any index fits
    // Bounds the index in both directions: buildHeader announces no entity beyond it, and
    // readValueBlock refuses an index that reaches it before touching a slot.
    uint32_t capacity;     // entities the header record holds
};

// Adding a kind takes more than a row here: valueSlot, firstCollection, entityCollection and
// entityCount send meanings they don't list to the watchdog members, and buildHeader has its own
// list that fixes the order in the file.
constexpr std::array<ValueKind, 10> kValueKinds{{
    {kBoardValues, "brdparams", "Can't allocate BrdParams. Can't read header (out of memory).",
     "Can't read board parameters.", nullptr, 1},
    {kGroupValues, "grparams",
     "Can't allocate GrParams for group %u. Can't read header (out of memory).",
     "Can't read parameters for group %u from file.", "Invalid group %u.", VELK_MAX_GROUPS},
    {kChannelValues, "chparams",
     "Can't allocate ChParams for channel %u. Can't read header (out of memory).",
     "Can't read parameters for channel %u from file.", nullptr, VELK_MAX_CHANNELS},
    {kLvdsValues, "lgparams",
     "Can't allocate LGParams for channel %u. Can't read header (out of memory).",
     "Can't read parameters for LVDS Group %u from file.", "Invalid LVDSGroups %u.",
     VELK_MAX_LVDS_GROUPS},
    {kTraceValues, "vtparams",
     "Can't allocate VTParams for channel %u. Can't read header (out of memory).",
     "Can't read parameters for Virtual Trace %u from file.", "Invalid Virtual Trace %u.",
     VELK_MAX_TRACES},
    {kHVChannelValues, "hvchparams",
     "Can't allocate HVChParams for channel %u. Can't read header (out of memory).",
     "Can't read parameters for HV channel %u from file.", "Invalid HV channel %u.",
     VELK_MAX_HV_CHANNELS},
    {kHVRangeValues, "hvrangeparams",
     "Can't allocate HVRangeParams for channel %u. Can't read header (out of memory).",
     "Can't read range parameters for HV channel %u from file.", "Invalid HV channel %u.",
     VELK_MAX_HV_CHANNELS},
    {kMonOutValues, "moparams",
     "Can't allocate MOParams for channel %u. Can't read header (out of memory).",
     "Can't read monout parameters for channel %u from file.", "Invalid MonOut %u.", 1},
    {kVgaValues, "vgaparams",
     "Can't allocate VGAParams for index %u. Can't read header (out of memory).",
     "Can't read VGAParams for channel %u from file.", "Invalid VGA %u.", VELK_MAX_VGAS},
    {kWatchDogValues, "wdparams",
     "Can't allocate WDParams for index %u. Can't read header (out of memory).",
     "Can't read watchdog parameters for index %u from file.", nullptr, 1},
}};

// Null means the meaning is not a value block. readBlock relies on this to reject unknown words,
// while callers that pass a meaning taken from the table or from meaningOfCategory use the result
// unchecked.
const ValueKind *valueKind(uint32_t meaning) {
    for (const ValueKind &kind : kValueKinds)
        if (kind.meaning == meaning)
            return &kind;
    return nullptr;
}

// The slot of a header record that holds entity `index`'s block of a kind.
double **valueSlot(DumpHeaderInfo *info, uint32_t meaning, uint32_t index) {
    // The index is not checked here, so it must already be below the capacity of the kind. The
    // default branch serves the watchdog kind, and a meaning that is no value kind would end up
    // there too.
    switch (meaning) {
    case kBoardValues:
        return &info->BoardValues;
    case kGroupValues:
        return &info->GroupValues[index];
    case kChannelValues:
        return &info->ChannelValues[index];
    case kLvdsValues:
        return &info->LVDSGroupValues[index];
    case kTraceValues:
        return &info->TraceValues[index];
    case kHVChannelValues:
        return &info->HVChannelValues[index];
    case kHVRangeValues:
        return &info->HVRangeValues[index];
    case kMonOutValues:
        return &info->MonOutValues[index];
    case kVgaValues:
        return &info->VGAValues[index];
    default:
        return &info->WatchDogValues[index];
    }
}

// Magnitude a recorded parameter value may have: beyond every register
// word and physical value, and small enough that times in ps derived from it
// fit 64 bits.
constexpr double kMaxRecordedValue = 1e15;

// Names tried for a new file before giving up.
constexpr uint32_t kMaxNameAttempts = 1000;

void formName(DumpFile *df, uint64_t sequence) {
    // Base name "run" and sequence 42 give "run_42.dat". The output is bounded by the size of
    // FileName.
    std::snprintf(df->FileName, sizeof df->FileName, "%s_%lu.dat", df->BaseName,
                  static_cast<unsigned long>(sequence));
}

FILE *streamOf(const DumpFile *df) {
    return static_cast<FILE *>(df->File);
}

// False when buffered data could not be written out.
bool closeStream(DumpFile *df) {
    // Having no stream counts as success, so closing twice does no harm. The members are reset
    // even when fclose fails, because the stream may not be used again after that call whatever it
    // returned.
    const bool closed = df->File == nullptr || std::fclose(streamOf(df)) == 0;
    df->File = nullptr;
    df->Opened = 0;
    return closed;
}

// The value-block meaning of a parameter category.
uint32_t meaningOfCategory(int category) {
    // The result is one of the ten meanings in kValueKinds for every input, since unlisted
    // categories fall to the watchdog kind. recordedValues depends on that when it uses the table
    // row without a null check.
    switch (category) {
    case PARAM_CATEGORY_BOARD:
        return kBoardValues;
    case PARAM_CATEGORY_CHANNEL:
        return kChannelValues;
    case PARAM_CATEGORY_LVDS_GROUP:
        return kLvdsValues;
    case PARAM_CATEGORY_VIRTUAL_TRACE:
        return kTraceValues;
    case PARAM_CATEGORY_HV_CHANNEL:
        return kHVChannelValues;
    case PARAM_CATEGORY_HV_RANGE:
        return kHVRangeValues;
    case PARAM_CATEGORY_MONOUT:
        return kMonOutValues;
    case PARAM_CATEGORY_GROUP:
        return kGroupValues;
    case PARAM_CATEGORY_VGA:
        return kVgaValues;
    default:
        return kWatchDogValues;
    }
}

bool writeAll(FILE *f, const void *data, size_t bytes) {
    // Zero bytes succeed without looking at data, so an empty block may come with a null pointer.
    // A short write counts as failure.
    return bytes == 0 || std::fwrite(data, 1, bytes, f) == bytes;
}
bool readAll(FILE *f, void *data, size_t bytes) {
    // A file that ends early gives fewer bytes than asked for and so returns false. The
    // destination may then be partly filled.
    return bytes == 0 || std::fread(data, 1, bytes, f) == bytes;
}

// ---- writing ----

// Entity 0's collection of a kind on the board, null when it has none.
const ParameterCollection *firstCollection(const DigitizerContext *ctx, uint32_t meaning) {
    // The collection of entity 0 sets the code range, and with it the block size, for every entity
    // of the kind. For HV ranges it is the first range of the first HV channel.
    switch (meaning) {
    case kBoardValues:
        return ctx->BoardParams;
    case kGroupValues:
        return ctx->GroupParams[0];
    case kChannelValues:
        return ctx->Channels[0].Params;
    case kLvdsValues:
        return ctx->LVDSGroupParams[0];
    case kTraceValues:
        return ctx->TraceParams[0];
    case kHVChannelValues:
        return ctx->HVChannels[0].Params;
    case kHVRangeValues:
        return ctx->HVChannels[0].HVRanges[0].Params;
    case kMonOutValues:
        return ctx->MonOutParams[0];
    case kVgaValues:
        return ctx->VGAParams[0];
    default:
        return ctx->WatchDogParams[0];
    }
}

// Entity i's own collection of a kind, null when it has none.
const ParameterCollection *entityCollection(const DigitizerContext *ctx, uint32_t meaning,
                                            uint32_t i) {
    switch (meaning) {
    case kBoardValues:
        return ctx->BoardParams;
    case kGroupValues:
        return ctx->GroupParams[i];
    case kChannelValues:
        return ctx->Channels[i].Params;
    case kLvdsValues:
        return ctx->LVDSGroupParams[i];
    case kTraceValues:
        return ctx->TraceParams[i];
    case kHVChannelValues:
        return ctx->HVChannels[i].Params;
    case kHVRangeValues:
        // The entity of this kind is the HV channel, not the range: one range per channel is
        // recorded, the one replayRangeIndex selects. findForEntity has to use the same choice, or
        // presence and value would be taken from different ranges.
        return ctx->HVChannels[i].HVRanges[velk::replayRangeIndex(ctx->HVChannels[i])].Params;
    case kMonOutValues:
        return ctx->MonOutParams[i];
    case kVgaValues:
        return ctx->VGAParams[i];
    default:
        return ctx->WatchDogParams[i];
    }
}

uint32_t entityCount(const c_BoardDescriptor_t &d, uint32_t meaning) {
    switch (meaning) {
    case kBoardValues:
        return 1;
    case kGroupValues:
        return d.GroupCount;
    case kChannelValues:
    case kChannelEvents:
        return d.ChannelCount;
    case kLvdsValues:
        return d.LVDSGroupCount;
    case kTraceValues:
        // Analog and digital traces share one run of indexes in the dump, so two analog and four
        // digital traces make six blocks.
        return d.AnalogTraceCount + d.DigitalTraceCount;
    case kHVChannelValues:
    case kHVRangeValues:
        return d.HVChannelCount;
    case kMonOutValues:
        return d.MonOutCount;
    case kVgaValues:
        return d.VGACount;
    default:
        // Counts come straight from the descriptor and may exceed what a header record holds.
        // buildHeader caps them with the capacity of the kind.
        return d.WatchDogCount;
    }
}

// Entity i's record of a code through the finder of the code's category.
ParameterRecord *findForEntity(DigitizerContext *ctx, int category, uint32_t i, int code) {
    const int index = static_cast<int>(i);
    // The category belongs to the code, not to the block being filled. A category not listed gives
    // null, and fillValueBlock then leaves the value at -1.0.
    switch (category) {
    case PARAM_CATEGORY_BOARD:
        return c_pfind(ctx, code);
    case PARAM_CATEGORY_GROUP:
        return c_pfindg(ctx, index, code);
    case PARAM_CATEGORY_CHANNEL:
        return c_pfindc(ctx, index, code);
    case PARAM_CATEGORY_LVDS_GROUP:
        return c_pfindlg(ctx, index, code);
    case PARAM_CATEGORY_VIRTUAL_TRACE:
        return c_pfindvt(ctx, index, code);
    case PARAM_CATEGORY_HV_CHANNEL:
        return c_pfindhvc(ctx, index, code);
    case PARAM_CATEGORY_HV_RANGE:
        return c_pfindhvr(ctx, index, static_cast<int>(velk::replayRangeIndex(ctx->HVChannels[i])),
                          code);
    case PARAM_CATEGORY_MONOUT:
        return c_pfindmo(ctx, index, code);
    case PARAM_CATEGORY_VGA:
        return c_pfindvga(ctx, index, code);
    case PARAM_CATEGORY_WATCHDOG:
        return c_pfindwd(ctx, index, code);
    default:
        return nullptr;
    }
}

// One double per code of the kind's range; -1.0 where entity i has no value.
void fillValueBlock(DigitizerContext *ctx, uint32_t meaning, uint32_t i,
                    const ParameterCollection &range, double *values) {
    const ParameterCollection *own = entityCollection(ctx, meaning, i);
    // Position follows from the code alone: with FirstCode 100, code 103 goes to values[3]. The
    // loop covers the range of entity 0 even if this entity's collection differs, so all blocks of
    // a kind have the same layout and the reader can find a code by its offset.
    for (int code = range.FirstCode; code <= range.LastCode; ++code) {
        double &value = values[code - range.FirstCode];
        value = -1.0;
        // Codes missing from the entity's own collection are skipped before the finder is called.
        // A failed c_pget likewise keeps the -1.0, so one unreadable parameter does not stop the
        // dump.
        if (own == nullptr || _pretrieve(const_cast<ParameterCollection *>(own), code) == nullptr)
            continue;
        ParameterRecord *param = findForEntity(ctx, c_getParamCategory(ctx, code), i, code);
        double read = 0;
        if (param != nullptr && c_pget(ctx, param, &read) == DPPL_SUCCESS)
            value = read;
    }
}

// Largest trace length among the first events of the channels.
uint32_t recordedWaveSamples(const DigitizerContext *ctx) {
    uint32_t samples = 0;
    for (uint32_t c = 0; c < ctx->BrdDescr.ChannelCount && c < VELK_MAX_CHANNELS; ++c) {
        const ChannelRecord &ch = ctx->Channels[c];
        // Only event 0 of each channel is looked at, and only if the event array and its waveforms
        // exist. Without any waveforms the result is 0.
        if (ch.Events == nullptr || ch.EventsCapacity == 0 || ch.Events[0].WaveRecord == nullptr)
            continue;
        const EventWaveforms &w = *ch.Events[0].WaveRecord;
        for (const TraceRecord &t : w.Analog)
            samples = std::max(samples, t.Length);
        for (const TraceRecord &t : w.Digital)
            samples = std::max(samples, t.Length);
    }
    return samples;
}

struct FreeDeleter {
    // Buffers made with c_malloc must go back through c_free, which the default deleter of
    // unique_ptr would not do.
    void operator()(void *p) const { c_free(p); }
};
using DoubleBuffer = std::unique_ptr<double[], FreeDeleter>;

// The header words of the board, in the writer's order; false when they do
// not fit a header.
bool buildHeader(const DigitizerContext *ctx, const std::array<uint32_t, 15> &blockBytes,
                 uint32_t *words, uint32_t *count) {
    const c_BoardDescriptor_t &d = ctx->BrdDescr;
    // Counting starts at 1 because word 0 can only be filled in once the total is known. A board
    // with eight channels and no other counted entities has 1 + 2 + 8 + 1 + 1 + 8 = 21 words.
    uint32_t n = 1;
    auto add = [&](uint32_t meaning, uint32_t index, uint32_t size) {
        // Past the limit the words are dropped but n keeps growing, so the array is never overrun
        // and the check after the loops still sees that the header was too long.
        if (n < kMaxHeaderWords)
            words[n] = headerWord(meaning, index, size);
        ++n;
    };
    add(kDescriptor, 0, DUMP_DESCRIPTOR_BYTES);
    add(kReadoutSize, 0, 4);
    for (uint32_t c = 0; c < std::min<uint32_t>(d.ChannelCount, VELK_MAX_CHANNELS); ++c)
        add(kChannelEvents, c, 4);
    add(kWaveSamples, 0, 4);
    for (uint32_t meaning :
         {kBoardValues, kGroupValues, kChannelValues, kLvdsValues, kTraceValues, kHVChannelValues,
          kHVRangeValues, kMonOutValues, kVgaValues, kWatchDogValues}) {
        // A kind whose entities exist but have no collection still gets its words, with size 0.
        // Nothing is written for them, and the reader accepts the empty block.
        const uint32_t entities = std::min(entityCount(d, meaning), valueKind(meaning)->capacity);
        for (uint32_t i = 0; i < entities; ++i)
            add(meaning, i, blockBytes[meaning]);
    }
    if (n > kMaxHeaderWords)
        return false;
    words[0] = kDumpMark | n;
    *count = n;
    return true;
}

int writeHeader(DigitizerContext *ctx, DumpFile *df) {
    FILE *f = streamOf(df);
    // Sizes and buffers for all kinds are settled before the first byte is written, so running out
    // of memory leaves no half-written header. One buffer per kind is enough, as it is refilled
    // and written for one entity at a time.
    std::array<uint32_t, 15> blockBytes{};
    std::array<DoubleBuffer, 15> buffers;
    for (const ValueKind &kind : kValueKinds) {
        const ParameterCollection *range = firstCollection(ctx, kind.meaning);
        const uint64_t bytes =
            range != nullptr ? 8ull * static_cast<uint64_t>(range->LastCode - range->FirstCode + 1)
                             : 0;
        // A larger size would run into the index or meaning bits of the header word. Codes 100 to
        // 199 give 100 doubles, 800 bytes, far below the 262143 allowed for indexed kinds.
        if (bytes > sizeLimit(kind.meaning)) {
            DLOG(DPPL_LOG_ERROR, "Out of bounds, maximum header number of words");
            return DUMP_NAME_TOO_LONG;
        }
        blockBytes[kind.meaning] = static_cast<uint32_t>(bytes);
        if (bytes == 0)
            continue;
        buffers[kind.meaning].reset(static_cast<double *>(c_malloc(bytes)));
        if (buffers[kind.meaning] == nullptr) {
            DLOG(DPPL_LOG_ERROR, "Can't allocate %s (%u bytes). Out of memory.", kind.name,
                 static_cast<uint32_t>(bytes));
            return DUMP_FILE_ERROR;
        }
    }
    if (!buildHeader(ctx, blockBytes, df->HeaderWords, &df->NHeaderWords)) {
        DLOG(DPPL_LOG_ERROR, "Out of bounds, maximum header number of words");
        return DUMP_NAME_TOO_LONG;
    }
    if (!writeAll(f, df->HeaderWords, 4ull * df->NHeaderWords))
        return DUMP_BAD_HEADER;
    // Blocks must follow in exactly the order of the words that announce them, since nothing in
    // the file marks where one starts. Walking the finished header rather than the kinds keeps the
    // two in step.
    for (uint32_t w = 1; w < df->NHeaderWords; ++w) {
        const uint32_t word = df->HeaderWords[w];
        const uint32_t meaning = meaningOf(word);
        const uint32_t index = indexOf(word);
        bool written = true;
        switch (meaning) {
        case kDescriptor:
            written = writeAll(f, &ctx->BrdDescr, DUMP_DESCRIPTOR_BYTES);
            break;
        case kReadoutSize:
            written = writeAll(f, &ctx->ROAllocSize, 4);
            break;
        case kChannelEvents:
            written = writeAll(f, &ctx->Channels[index].EventsCapacity, 4);
            break;
        case kWaveSamples: {
            // The count is taken when the header is written, from the buffers the channels have at
            // that moment. It does not follow later changes.
            const uint32_t samples = recordedWaveSamples(ctx);
            written = writeAll(f, &samples, 4);
            break;
        }
        default: {
            const ParameterCollection *range = firstCollection(ctx, meaning);
            // Such a word was announced with size 0 and has no buffer, so it adds no bytes to the
            // file.
            if (range == nullptr)
                break;
            // An entity without a collection of its own still gets its block
            // (all -1.0): the header announced it, and the reader counts on it.
            double *values = buffers[meaning].get();
            fillValueBlock(ctx, meaning, index, *range, values);
            written = writeAll(f, values, sizeOf(word));
            break;
        }
        }
        if (!written)
            return DUMP_BAD_HEADER;
    }
    return DUMP_SUCCESS;
}

// ---- reading ----

int refuse(DumpFile *df, DumpHeaderInfo *info, int code) {
    // Common exit for failures after the file has been opened: it closes the stream and frees the
    // blocks read so far, so the caller gets back an empty info and nothing to release.
    closeStream(df);
    c_bdfreeinfo(info);
    return code;
}

// Reads a u32 block of exactly four bytes.
bool readWordBlock(FILE *f, uint32_t size, uint32_t *out) {
    return size == 4 && readAll(f, out, 4);
}

int readValueBlock(DumpFile *df, DumpHeaderInfo *info, uint32_t word, uint64_t remaining) {
    const uint32_t meaning = meaningOf(word);
    const uint32_t index = indexOf(word);
    const uint32_t size = sizeOf(word);
    const ValueKind *kind = valueKind(meaning);
    // The index field can hold up to 63, which may be more than the record has room for. Checking
    // here is what allows valueSlot to index without a check of its own.
    if (index >= kind->capacity) {
        if (kind->indexText != nullptr)
            DLOG(DPPL_LOG_ERROR, kind->indexText, index);
        else
            DLOG(DPPL_LOG_ERROR, "Unknown word meaning %u.", meaning);
        return DUMP_BAD_HEADER;
    }
    double **slot = valueSlot(info, meaning, index);
    // A size that is no whole number of doubles, a block announced twice or
    // one that runs past the end of the file is a corrupted header.
    if (size % 8 != 0 || *slot != nullptr || size > remaining) {
        DLOG(DPPL_LOG_ERROR, kind->readText, index);
        return DUMP_BAD_HEADER;
    }
    // An empty block leaves its slot null, and recordedValues then reports no values for the
    // entity.
    if (size == 0)
        return DUMP_SUCCESS;
    *slot = static_cast<double *>(c_malloc(size));
    if (*slot == nullptr) {
        DLOG(DPPL_LOG_ERROR, kind->allocText, index);
        return DUMP_NULL_ARGUMENT;
    }
    // From here on the block belongs to info through its slot. The error returns don't free it,
    // because c_bdopenr answers every failure with refuse, which does.
    if (!readAll(streamOf(df), *slot, size)) {
        DLOG(DPPL_LOG_ERROR, kind->readText, index);
        return DUMP_BAD_HEADER;
    }
    // Recorded values reach integer conversions (times in ps, register
    // words): a value no parameter can hold marks a corrupted block.
    for (uint32_t v = 0; v < size / 8; ++v)
        if (!(std::fabs((*slot)[v]) <= kMaxRecordedValue)) {
            // The condition is written as a negated comparison so that NaN, for which every
            // ordering is false, is refused as well. The -1.0 that stands for a missing value
            // passes.
            DLOG(DPPL_LOG_ERROR, "Value %u of block %u for entity %u is out of range.", v, meaning,
                 index);
            return DUMP_BAD_HEADER;
        }
    return DUMP_SUCCESS;
}

int readBlock(DumpFile *df, DumpHeaderInfo *info, uint32_t word, uint64_t remaining) {
    FILE *f = streamOf(df);
    const uint32_t meaning = meaningOf(word);
    const uint32_t size = sizeOf(word);
    switch (meaning) {
    case kDescriptor:
        // A descriptor larger than the struct would be read past its end, so it is refused. A
        // smaller one is accepted with a warning, and its missing tail stays zero because
        // c_bdopenr cleared info beforehand.
        if (size > DUMP_DESCRIPTOR_BYTES) {
            DLOG(DPPL_LOG_ERROR, "c_BoardDescriptor_t size is too small. Probably Board Infos "
                                 "has been shrinked.");
            return DUMP_BAD_HEADER;
        }
        if (size < DUMP_DESCRIPTOR_BYTES)
            DLOG(DPPL_LOG_WARNING,
                 "c_BoardDescriptor_t size doesn't match. Board Infos may be corrupted.");
        if (!readAll(f, &info->BrdDescr, size)) {
            DLOG(DPPL_LOG_ERROR, "Can't read Board Infos from file.");
            return DUMP_BAD_HEADER;
        }
        return DUMP_SUCCESS;
    case kReadoutSize:
        if (!readWordBlock(f, size, &info->ROBufferSize)) {
            DLOG(DPPL_LOG_ERROR, "Can't read Readout Buffer Size from file.");
            return DUMP_BAD_HEADER;
        }
        return DUMP_SUCCESS;
    case kChannelEvents:
        if (!readWordBlock(f, size, &info->EventsPerChannel[indexOf(word)])) {
            DLOG(DPPL_LOG_ERROR, "Can't read number of allocated events for channel %u from file.",
                 indexOf(word));
            return DUMP_BAD_HEADER;
        }
        return DUMP_SUCCESS;
    case kWaveSamples:
        if (!readWordBlock(f, size, &info->WaveSamples)) {
            DLOG(DPPL_LOG_ERROR, "Can't read Number of Wave Samples from file.");
            return DUMP_BAD_HEADER;
        }
        return DUMP_SUCCESS;
    default:
        if (valueKind(meaning) == nullptr) {
            // An unknown meaning refuses the whole file instead of being skipped.
            DLOG(DPPL_LOG_ERROR, "Unknown word meaning %u.", meaning);
            return DUMP_BAD_HEADER;
        }
        return readValueBlock(df, info, word, remaining);
    }
}

// Bytes from the current position to the end of the file; 0 when unknown.
uint64_t bytesLeft(FILE *f) {
    // Measures by seeking to the end and back. The second fseek matters, because the blocks are
    // read from the current position straight afterwards. An unknown length gives 0, which makes
    // readValueBlock refuse any block that is not empty.
    const long here = std::ftell(f);
    if (here < 0 || std::fseek(f, 0, SEEK_END) != 0)
        return 0;
    const long end = std::ftell(f);
    if (end < here || std::fseek(f, here, SEEK_SET) != 0)
        return 0;
    return static_cast<uint64_t>(end - here);
}

} // namespace

namespace velk {

RecordedValues recordedValues(const DumpFile &df, const DumpHeaderInfo &info, int category,
                              uint32_t index) {
    // df and info must come from the same c_bdopenr call: the pointer is taken from info, the
    // length from the matching header word in df. A word with size 800 yields 100 values.
    const uint32_t meaning = meaningOfCategory(category);
    const ValueKind *kind = valueKind(meaning);
    if (index >= kind->capacity)
        return {};
    // The result points into info and is not a copy, so it is valid only until c_bdfreeinfo. The
    // const_cast merely lets valueSlot be shared; nothing is changed through it.
    const double *values = *valueSlot(const_cast<DumpHeaderInfo *>(&info), meaning, index);
    for (uint32_t w = 1; w < df.NHeaderWords && w < kMaxHeaderWords; ++w) {
        const uint32_t word = df.HeaderWords[w];
        if (values != nullptr && meaningOf(word) == meaning && indexOf(word) == index)
            return {values, sizeOf(word) / 8};
    }
    return {};
}

} // namespace velk

extern "C" {

int c_bdsetbf(DumpFile *df, const char *baseName) {
    if (df == nullptr || baseName == nullptr)
        return DUMP_NULL_ARGUMENT;
    if (std::strlen(baseName) > DUMP_MAX_BASE_NAME)
        return DUMP_NAME_TOO_LONG;
    // c_bdnext passes the structure's own BaseName back in through c_bdopenw, and strcpy must not
    // be given overlapping strings.
    if (df->BaseName != baseName)
        std::strcpy(df->BaseName, baseName);
    return DUMP_SUCCESS;
}

int c_bdopenw(DigitizerContext *ctx, DumpFile *df, const char *baseName, int mode,
              uint64_t sequence) {
    if (df == nullptr || ctx == nullptr)
        return DUMP_NULL_ARGUMENT;
    if (mode != DUMP_MODE_NEW && mode != DUMP_MODE_APPEND)
        return DUMP_BAD_MODE;
    if (sequence > DUMP_MAX_SEQUENCE)
        return DUMP_BAD_NUMBER;
    const int err = c_bdsetbf(df, baseName);
    if (err != DUMP_SUCCESS)
        return err;
    // A file left open by an earlier call is closed before its stream pointer is overwritten.
    closeStream(df);
    FILE *f = nullptr;
    bool writeHeaderNow = true;
    if (mode == DUMP_MODE_NEW) {
        // A new file never replaces one: a name in use takes the next free
        // number (two runs within one second, or a clock set back).
        for (uint32_t attempt = 0; f == nullptr && attempt < kMaxNameAttempts; ++attempt) {
            if (sequence > DUMP_MAX_SEQUENCE)
                break;
            formName(df, sequence);
            // The x in the mode makes creation fail if the file exists, so testing for the name
            // and taking it are a single step. With run_100.dat and run_101.dat present, a request
            // for 100 creates run_102.dat.
            f = c_fopen_regular(df->FileName, "wbx");
            // Only a name in use is worth another number. Other errors, such as a missing
            // directory, end the search at once and leave the tried name in FileName for the
            // message.
            if (f == nullptr && errno != EEXIST)
                break;
            if (f == nullptr)
                ++sequence;
        }
    } else {
        formName(df, sequence);
        // Existence has to be tested before opening, because append mode creates a missing file. A
        // file that is already there gets no second header, as the reader expects one only at the
        // start.
        writeHeaderNow = c_checkFileExists(df->FileName) == 0;
        f = c_fopen_regular(df->FileName, "ab");
    }
    if (f == nullptr) {
        VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "Can't open dump file %s.", df->FileName);
        return DUMP_FILE_ERROR;
    }
    df->File = f;
    df->Opened = 1;
    df->WriteFailed = 0;
    if (writeHeaderNow) {
        const int written = writeHeader(ctx, df);
        if (written != DUMP_SUCCESS)
            return written; // the stream stays open: the caller closes it
        // A full disk shows here rather than in the middle of the run.
        if (std::fflush(f) != 0) {
            VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "Can't write the header of dump file %s.",
                      df->FileName);
            return DUMP_BAD_HEADER;
        }
        const long start = std::ftell(f);
        if (start < 0)
            return DUMP_FILE_ERROR;
        // Offset just behind the header, where the first readout record goes.
        df->DataStart = start;
    }
    // Holds the number really used, which in new mode can be higher than the one requested.
    df->SeqNumber = sequence;
    return DUMP_SUCCESS;
}

int c_bdnext(DigitizerContext *ctx, DumpFile *df, int mode) {
    if (df == nullptr || df->BaseName[0] == '\0')
        return DUMP_NULL_ARGUMENT;
    // The sequence is taken from the current time, so a base name must have been set by c_bdsetbf
    // or an earlier c_bdopenw. ctx is checked in c_bdopenw.
    return c_bdopenw(ctx, df, df->BaseName, mode, c_getCurrentTimeRepresentation());
}

int c_bdclose(DumpFile *df) {
    if (df == nullptr)
        return DUMP_NULL_ARGUMENT;
    // Buffered data is written out during the close, so an error here can mean that the end of the
    // dump is missing even though earlier writes succeeded.
    return closeStream(df) ? DUMP_SUCCESS : DUMP_FILE_ERROR;
}

uint8_t c_bdopened(const DumpFile *df) {
    return df != nullptr && df->File != nullptr ? df->Opened : 0;
}

void c_bdfreeinfo(DumpHeaderInfo *info) {
    if (info == nullptr)
        return;
    for (const ValueKind &kind : kValueKinds)
        for (uint32_t i = 0; i < kind.capacity; ++i)
            c_free(*valueSlot(info, kind.meaning, i));
    // Clearing the record drops the freed pointers, so a second call does not free them again and
    // recordedValues finds no values.
    std::memset(info, 0, sizeof *info);
}

int c_bdopenr(DumpFile *df, DumpHeaderInfo *info, const char *path) {
    if (df == nullptr || info == nullptr || path == nullptr)
        return DUMP_NULL_ARGUMENT;
    df->SeqNumber = 0;
    closeStream(df);
    FILE *f = c_fopen_regular(path, "rb");
    if (f == nullptr) {
        DLOG(DPPL_LOG_ERROR,
             errno == EINVAL ? "Dump file %s is not a regular file." : "Can't open dump file %s.",
             path);
        return DUMP_FILE_ERROR;
    }
    df->File = f;
    std::snprintf(df->FileName, sizeof df->FileName, "%s", path);
    // The record is cleared without freeing anything, so blocks from an earlier read must be
    // released with c_bdfreeinfo first. Null slots are also what lets readValueBlock recognise a
    // block announced twice.
    std::memset(info, 0, sizeof *info);
    uint32_t first = 0;
    if (!readAll(f, &first, 4))
        return refuse(df, info, DUMP_BAD_HEADER);
    const uint32_t n = first & kCountMask;
    // The count comes from the file and sets how much is read into HeaderWords, so it is bounded
    // first. A count of 1 is valid and means a header without blocks; 0 is refused, since n - 1
    // would wrap around.
    if (n == 0 || n > kMaxHeaderWords || !readAll(f, df->HeaderWords + 1, 4ull * (n - 1)))
        return refuse(df, info, DUMP_BAD_HEADER);
    df->HeaderWords[0] = first;
    df->NHeaderWords = n;
    if ((first & ~kCountMask) != kDumpMark)
        return refuse(df, info, DUMP_NOT_A_DUMP);
    uint64_t remaining = bytesLeft(f);
    for (uint32_t w = 1; w < n; ++w) {
        const int err = readBlock(df, info, df->HeaderWords[w], remaining);
        if (err != DUMP_SUCCESS)
            return refuse(df, info, err);
        const uint32_t size = sizeOf(df->HeaderWords[w]);
        // Stops at 0 instead of wrapping, as a wrapped difference would let any later block size
        // pass the check in readValueBlock.
        remaining = remaining > size ? remaining - size : 0;
    }
    const long start = std::ftell(f);
    if (start < 0)
        return refuse(df, info, DUMP_FILE_ERROR);
    // After the last block the stream stands at the first readout record. Opened is set only now,
    // so c_bdopened reports a file for reading once its whole header has been accepted.
    df->DataStart = start;
    df->Opened = 1;
    return DUMP_SUCCESS;
}

} // extern "C"
