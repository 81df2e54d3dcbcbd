// Building and deleting every parameter collection of a board.
#include "Internal.h"
#include "VELKBoard_GENERIC.h"

// Builds the parameter collections of a board from one XML document and deletes them again.
// GENERIC_CreateParameters opens the document, buildAll fills the context's slots in a fixed
// order, and the first failure ends the work with a negative code that names the stage.
// Collections built before a failure stay in the context, where GENERIC_FreeParameters can delete
// them. The counts in BrdDescr decide how many of each kind are built, so they must be set
// beforehand.
#define GLOG(ctx, ...) VELK_BLOG(VELK_LOG_GENERIC, ctx, DPPL_LOG_ERROR, __VA_ARGS__)

namespace {

// What buildEntities needs to know of a kind: the category to look up in the document, the text
// logged on failure and the code then returned.
struct EntityKind {
    const char *category;
    const char *failure;
    int code;
};

constexpr EntityKind kGroups{"GroupParameters", "Can't create groups parameters from file.", -3};
constexpr EntityKind kChannels{"ChannelParameters", "Can't create channels parameters from file.",
                               -4};
constexpr EntityKind kLvds{"LVDSGroupParameters", "Can't create LVDS Group parameters from file.",
                           -5};
constexpr EntityKind kTraces{"VirtualTraceParameters",
                             "Can't create Virtual Traces parameters from file.", -6};
constexpr EntityKind kMonOut{"MonOutParameters",
                             "Can't create Output Monitors parameters from file.", -9};
constexpr EntityKind kVgas{"VGAParameters", "Can't create VGA parameters from file.", -10};
constexpr EntityKind kWatchDogs{"WatchDogParameters", "Can't create WatchDog parameters from file.",
                                -9};

// Builds count collections of one kind; owner(i) gives entity i's owner and
// slot(i) where its collection goes. A count above the context's capacity fails.
template <typename Owner, typename Slot>
int buildEntities(DigitizerContext *ctx, xmlDocPtr doc, const EntityKind &kind, uint32_t count,
                  uint32_t capacity, Owner owner, Slot slot) {
    // Checked before the first build, so an excessive count leaves this kind untouched and nothing
    // is written past the end of the context's array.
    if (count > capacity) {
        GLOG(ctx, "%s", kind.failure);
        return kind.code;
    }
    for (uint32_t i = 0; i < count; ++i) {
        // owner(i) runs before the build and slot(i) after it has succeeded, so a failed entity
        // leaves its slot as it was.
        ParameterCollection *c =
            BuildBoardCollection(owner(i), doc, kind.category, static_cast<int>(i));
        if (c == nullptr) {
            GLOG(ctx, "%s", kind.failure);
            return kind.code;
        }
        *slot(i) = c;
    }
    return 0;
}

// Kept apart from buildEntities because HV has two levels: each channel's own collection comes
// first, then one per range of that channel. A failure in the channel level gives -7, one in the
// range level -8.
int buildHV(DigitizerContext *ctx, xmlDocPtr doc) {
    const uint32_t count = ctx->BrdDescr.HVChannelCount;
    if (count > VELK_MAX_HV_CHANNELS) {
        GLOG(ctx, "Can't create HV channels parameters from file.");
        return -7;
    }
    for (uint32_t h = 0; h < count; ++h) {
        HVChannelRecord &hv = ctx->HVChannels[h];
        hv.Params = BuildBoardCollection(&hv, doc, "HVChannelParameters", static_cast<int>(h));
        if (hv.Params == nullptr) {
            GLOG(ctx, "Can't create HV channels parameters from file.");
            return -7;
        }
        // The count is signed, so a negative value is refused along with one above the array size.
        // Zero is valid and simply builds no ranges.
        if (hv.HVRangeCount < 0 || hv.HVRangeCount > VELK_MAX_HV_RANGES) {
            GLOG(ctx, "Can't create HV range parameters from file.");
            return -8;
        }
        for (int32_t r = 0; r < hv.HVRangeCount; ++r) {
            HVRangeRecord &range = hv.HVRanges[r];
            // Every range of a channel is built with the channel's index h; the owner pointer is
            // what differs from range to range.
            range.Params =
                BuildBoardCollection(&range, doc, "HVRangeParameters", static_cast<int>(h));
            if (range.Params == nullptr) {
                GLOG(ctx, "Can't create HV range parameters from file.");
                return -8;
            }
        }
    }
    return 0;
}

// The board collection comes first and has no entity index. After it, rc carries the first failure
// past the remaining stages, so a later stage never hides an earlier code.
int buildAll(DigitizerContext *ctx, xmlDocPtr doc) {
    const c_BoardDescriptor_t &d = ctx->BrdDescr;
    ctx->BoardParams = BuildBoardCollection(ctx, doc, "BoardParameters", VELK_NO_ENTITY_INDEX);
    if (ctx->BoardParams == nullptr) {
        GLOG(ctx, "Can't create board parameters from file.");
        return -2;
    }
    int rc = buildEntities(
        ctx, doc, kGroups, d.GroupCount, VELK_MAX_GROUPS,
        [ctx](uint32_t i) { return static_cast<void *>(&ctx->GroupParams[i]); },
        [ctx](uint32_t i) { return &ctx->GroupParams[i]; });
    if (rc == 0)
        rc = buildEntities(
            ctx, doc, kChannels, d.ChannelCount, VELK_MAX_CHANNELS,
            [ctx](uint32_t i) { return static_cast<void *>(&ctx->Channels[i]); },
            [ctx](uint32_t i) { return &ctx->Channels[i].Params; });
    if (rc == 0)
        rc = buildEntities(
            ctx, doc, kLvds, d.LVDSGroupCount, VELK_MAX_LVDS_GROUPS,
            [ctx](uint32_t i) { return static_cast<void *>(&ctx->LVDSGroupParams[i]); },
            [ctx](uint32_t i) { return &ctx->LVDSGroupParams[i]; });
    // Analog and digital traces share one run of indices: 2 analog and 4 digital traces give i
    // from 0 to 5. Their sum is what must fit VELK_MAX_TRACES.
    if (rc == 0)
        rc = buildEntities(
            ctx, doc, kTraces, d.AnalogTraceCount + d.DigitalTraceCount, VELK_MAX_TRACES,
            [ctx](uint32_t i) {
                // The owner of a trace is the address of a slot holding the context, not the
                // context itself. The slot must be filled here, before the build receives its
                // address.
                ctx->TraceOwners[i] = ctx;
                return static_cast<void *>(&ctx->TraceOwners[i]);
            },
            [ctx](uint32_t i) { return &ctx->TraceParams[i]; });
    if (rc == 0)
        rc = buildHV(ctx, doc);
    // The capacity of 1 means that a board may announce no monitor output or a single one; the
    // watchdog stage below has the same limit.
    if (rc == 0)
        rc = buildEntities(
            ctx, doc, kMonOut, d.MonOutCount, 1,
            [ctx](uint32_t i) { return static_cast<void *>(&ctx->MonOutParams[i]); },
            [ctx](uint32_t i) { return &ctx->MonOutParams[i]; });
    if (rc == 0)
        rc = buildEntities(
            ctx, doc, kVgas, d.VGACount, VELK_MAX_VGAS,
            [ctx](uint32_t i) { return static_cast<void *>(&ctx->VGAParams[i]); },
            [ctx](uint32_t i) { return &ctx->VGAParams[i]; });
    if (rc == 0)
        rc = buildEntities(
            ctx, doc, kWatchDogs, d.WatchDogCount, 1,
            [ctx](uint32_t i) { return static_cast<void *>(&ctx->WatchDogParams[i]); },
            [ctx](uint32_t i) { return &ctx->WatchDogParams[i]; });
    return rc;
}

// N comes from the array type, so every slot is visited whatever the board's counts say, which
// also covers a build that stopped halfway. Slots never filled must therefore be null, and
// clearing each pointer keeps a second call from deleting it twice.
template <std::size_t N> void freeAll(ParameterCollection *(&slots)[N]) {
    for (ParameterCollection *&c : slots) {
        FreeCollectionWithRecords(c);
        c = nullptr;
    }
}

} // namespace

extern "C" {

// Slots are overwritten without deleting what they held, so GENERIC_FreeParameters has to run
// before a second build on the same context.
int GENERIC_CreateParameters(DigitizerContext *ctx) {
    if (ctx == nullptr)
        return DPPL_NULL_ARGUMENT;
    xmlDocPtr doc = OpenSharedBoardDocument(ctx);
    if (doc == nullptr) {
        GLOG(ctx, "Invalid parameters document.");
        return -1;
    }
    const int rc = buildAll(ctx, doc);
    // Reached on success and failure alike, so each document opened here is released once.
    c_xml_releasefile(doc);
    return rc;
}

void GENERIC_FreeParameters(DigitizerContext *ctx) {
    if (ctx == nullptr)
        return;
    FreeCollectionWithRecords(ctx->BoardParams);
    ctx->BoardParams = nullptr;
    freeAll(ctx->GroupParams);
    freeAll(ctx->LVDSGroupParams);
    freeAll(ctx->TraceParams);
    freeAll(ctx->MonOutParams);
    freeAll(ctx->VGAParams);
    freeAll(ctx->WatchDogParams);
    for (ChannelRecord &ch : ctx->Channels) {
        FreeCollectionWithRecords(ch.Params);
        ch.Params = nullptr;
    }
    // Goes over the full arrays instead of HVChannelCount and HVRangeCount, so the result doesn't
    // depend on counts that may have changed or been refused since the build.
    for (HVChannelRecord &hv : ctx->HVChannels) {
        FreeCollectionWithRecords(hv.Params);
        hv.Params = nullptr;
        for (HVRangeRecord &range : hv.HVRanges) {
            FreeCollectionWithRecords(range.Params);
            range.Params = nullptr;
        }
    }
}

} // extern "C"
