// The board context: reset, open state, parameter finders by entity, categories
// of codes and the enable checks.
#include "Internal.h"
#include "VELKUtility.h"

#define LLOG(ctx, ...) VELK_BLOG(VELK_LOG_DPPLAYER, ctx, DPPL_LOG_ERROR, __VA_ARGS__)

namespace {

// Null contexts count as closed, so callers that pass this check may dereference ctx.
bool isOpen(const DigitizerContext *ctx) {
    return c_isDgtzOpened(ctx) != 0;
}

// Record of code in one entity's collection; index checked against count.
template <typename Message>
ParameterRecord *findIn(DigitizerContext *ctx, int index, uint32_t count, Message logInvalid,
                        ParameterCollection *(*collectionOf)(DigitizerContext *, int), int code) {
    // This test must come before collectionOf runs, since the getters dereference ctx unchecked. A
    // closed board yields null without a log line, unlike a bad index.
    if (!isOpen(ctx))
        return nullptr;
    // The negative test comes first because the cast would turn -1 into 4294967295. With a count
    // of 0 every index is refused.
    if (index < 0 || static_cast<uint32_t>(index) >= count) {
        logInvalid();
        return nullptr;
    }
    // Only a checked index reaches collectionOf, so the lambdas passed by the c_pfind functions
    // index their arrays without tests of their own.
    return _pretrieve(collectionOf(ctx, index), code);
}

// Both ends are inclusive, and a null collection holds no code. c_getParamCategory relies on that
// for entities that were not set up.
bool inRange(const ParameterCollection *c, int code) {
    return c != nullptr && code >= c->FirstCode && code <= c->LastCode;
}

} // namespace

namespace velk {

// Zeroes everything first, then sets the fields whose idle value is not zero; the memset has to
// stay ahead of them. Pointers held by the context are overwritten, not freed, so whatever they
// own must be released before the call.
void resetContext(DigitizerContext *ctx) {
    std::memset(ctx, 0, sizeof *ctx);
    // Zero would not do here: c_isDgtzOpened takes kinds 0 and 1 as open, so a context that was
    // only zeroed would pass as an open board.
    ctx->DriverKind = 0xFFFFFFFFu;
    ctx->Handle = -1;
    // The three handles get all ones so that they differ from a handle of value 0.
    ctx->OstraDevHandle = UINT64_MAX;
    ctx->OstraDataHandle = UINT64_MAX;
    ctx->OstraStatsHandle = UINT64_MAX;
    copyCropped(ctx->BrdDescr.DppName, sizeof ctx->BrdDescr.DppName, "DPP-NONE");
    ctx->AutoFlush = 1;
    ctx->FlushAtStop = 1;
    // Starts from the present time rather than the zero left by the memset.
    ctx->LastDataTime = c_get_time();
    ctx->AcqStatus = ACQ_STOPPED;
}

} // namespace velk

extern "C" {

// The open state is not a flag of its own but follows from DriverKind: 0 and 1 are open, anything
// else, such as the 0xFFFFFFFF of resetContext, is closed.
uint8_t c_isDgtzOpened(const DigitizerContext *ctx) {
    return ctx != nullptr && ctx->DriverKind < 2 ? 1 : 0;
}

ParameterRecord *c_pfind(DigitizerContext *ctx, int code) {
    return isOpen(ctx) ? _pretrieve(ctx->BoardParams, code) : nullptr;
}

// The count is an argument and so is evaluated before findIn can test ctx, which is why ctx is
// checked for null here as well. The other finders built on findIn do the same.
ParameterRecord *c_pfindc(DigitizerContext *ctx, int channel, int code) {
    return findIn(
        ctx, channel, ctx != nullptr ? ctx->BrdDescr.ChannelCount : 0,
        [&] { LLOG(ctx, "Invalid Channel %i", channel); },
        [](DigitizerContext *c, int i) { return c->Channels[i].Params; }, code);
}

ParameterRecord *c_pfindg(DigitizerContext *ctx, int group, int code) {
    return findIn(
        ctx, group, ctx != nullptr ? ctx->BrdDescr.GroupCount : 0,
        [&] { LLOG(ctx, "Invalid Group %i", group); },
        [](DigitizerContext *c, int i) { return c->GroupParams[i]; }, code);
}

ParameterRecord *c_pfindlg(DigitizerContext *ctx, int lvdsGroup, int code) {
    return findIn(
        ctx, lvdsGroup, ctx != nullptr ? ctx->BrdDescr.LVDSGroupCount : 0,
        [&] { LLOG(ctx, "Invalid LVDS Group %i", lvdsGroup); },
        [](DigitizerContext *c, int i) { return c->LVDSGroupParams[i]; }, code);
}

// Analog and digital traces share one index range, analog and digital counts added. With 2 analog
// and 4 digital traces, indices 0 to 5 are accepted, as long as VELK_MAX_TRACES is not smaller.
ParameterRecord *c_pfindvt(DigitizerContext *ctx, int trace, int code) {
    const uint32_t count =
        ctx != nullptr ? ctx->BrdDescr.AnalogTraceCount + ctx->BrdDescr.DigitalTraceCount : 0;
    return findIn(
        ctx, trace, count < VELK_MAX_TRACES ? count : VELK_MAX_TRACES,
        [&] { LLOG(ctx, "Invalid Trace %i", trace); },
        [](DigitizerContext *c, int i) { return c->TraceParams[i]; }, code);
}

ParameterRecord *c_pfindhvc(DigitizerContext *ctx, int hvChannel, int code) {
    return findIn(
        ctx, hvChannel, ctx != nullptr ? ctx->BrdDescr.HVChannelCount : 0,
        [&] { LLOG(ctx, "Invalid HV Channel %i", hvChannel); },
        [](DigitizerContext *c, int i) { return c->HVChannels[i].Params; }, code);
}

// Two indices have to be checked, so findIn is not used. A closed board or bad channel returns
// null silently; only a bad range is logged.
ParameterRecord *c_pfindhvr(DigitizerContext *ctx, int hvChannel, int range, int code) {
    if (!isOpen(ctx) || hvChannel < 0 ||
        static_cast<uint32_t>(hvChannel) >= ctx->BrdDescr.HVChannelCount ||
        hvChannel >= VELK_MAX_HV_CHANNELS)
        return nullptr;
    const HVChannelRecord &hv = ctx->HVChannels[hvChannel];
    // The range limit belongs to the channel, so hv may be read only after the channel check
    // above. Both the channel's own count and the array limit must hold.
    if (range < 0 || range >= hv.HVRangeCount || range >= VELK_MAX_HV_RANGES) {
        LLOG(ctx, "Invalid HV Range %i for HV channel %i", range, hvChannel);
        return nullptr;
    }
    return _pretrieve(hv.HVRanges[range].Params, code);
}

// The count is cut to 0 or 1, so index 0 is the only one that can succeed, even if the board
// describes more outputs.
ParameterRecord *c_pfindmo(DigitizerContext *ctx, int index, int code) {
    const uint32_t count = ctx != nullptr ? ctx->BrdDescr.MonOutCount : 0;
    return findIn(
        ctx, index, count < 1 ? count : 1, [&] { LLOG(ctx, "Invalid Output Monitor %i", index); },
        [](DigitizerContext *c, int i) { return c->MonOutParams[i]; }, code);
}

ParameterRecord *c_pfindvga(DigitizerContext *ctx, int index, int code) {
    const uint32_t count = ctx != nullptr ? ctx->BrdDescr.VGACount : 0;
    return findIn(
        ctx, index, count < VELK_MAX_VGAS ? count : VELK_MAX_VGAS,
        [&] { LLOG(ctx, "Invalid VGA index %i", index); },
        [](DigitizerContext *c, int i) { return c->VGAParams[i]; }, code);
}

ParameterRecord *c_pfindwd(DigitizerContext *ctx, int index, int code) {
    const uint32_t count = ctx != nullptr ? ctx->BrdDescr.WatchDogCount : 0;
    return findIn(
        ctx, index, count < 1 ? count : 1, [&] { LLOG(ctx, "Invalid WatchDog %i", index); },
        [](DigitizerContext *c, int i) { return c->WatchDogParams[i]; }, code);
}

// Finds the category from code ranges alone and does not ask whether the board is open. The result
// is -1 for a null context or a code outside every range.
int c_getParamCategory(DigitizerContext *ctx, int code) {
    if (ctx == nullptr)
        return -1;
    // Only logs: the search goes on, since inRange skips the null entry and the other collections
    // can still match.
    if (ctx->BoardParams == nullptr)
        VELK_LOG(VELK_LOG_DPPLAYER, DPPL_LOG_ERROR,
                 "Coll cannot be NULL. Can't check if category has code.");
    // Element 0 stands for its whole kind of entity, so a code is placed by the range of the first
    // channel, group and so on. Entries must stay in step with kCategories, which is read with the
    // same index.
    const ParameterCollection *order[] = {ctx->BoardParams,
                                          ctx->GroupParams[0],
                                          ctx->Channels[0].Params,
                                          ctx->LVDSGroupParams[0],
                                          ctx->TraceParams[0],
                                          ctx->HVChannels[0].Params,
                                          ctx->HVChannels[0].HVRanges[0].Params,
                                          ctx->MonOutParams[0],
                                          ctx->VGAParams[0],
                                          ctx->WatchDogParams[0]};
    constexpr int kCategories[] = {PARAM_CATEGORY_BOARD,         PARAM_CATEGORY_GROUP,
                                   PARAM_CATEGORY_CHANNEL,       PARAM_CATEGORY_LVDS_GROUP,
                                   PARAM_CATEGORY_VIRTUAL_TRACE, PARAM_CATEGORY_HV_CHANNEL,
                                   PARAM_CATEGORY_HV_RANGE,      PARAM_CATEGORY_MONOUT,
                                   PARAM_CATEGORY_VGA,           PARAM_CATEGORY_WATCHDOG};
    // The first match wins, so if two ranges overlapped, the earlier entry would decide.
    for (std::size_t i = 0; i < std::size(order); ++i)
        if (inRange(order[i], code))
            return kCategories[i];
    return -1;
}

// A result of 0 means either disabled or not known; the error paths differ only in what they log
// and report.
uint8_t c_isChannelEnabled(DigitizerContext *ctx, int channel) {
    if (!isOpen(ctx)) {
        velk::reportError("c_isChannelEnabled", DPPL_NOT_OPENED);
        return 0;
    }
    // findIn would refuse the index too, but only log it; testing here also reports
    // DPPL_INVALID_CHANNEL.
    if (channel < 0 || channel >= ctx->BrdDescr.ChannelCount) {
        LLOG(ctx, "Invalid Channel %i", channel);
        velk::reportError("c_isChannelEnabled", DPPL_INVALID_CHANNEL);
        return 0;
    }
    const ParameterRecord *enable = c_pfindc(ctx, channel, DPPL_PARAM_CH_ENABLED);
    if (enable == nullptr) {
        LLOG(ctx, " [%i]: Can't get Channel Enable.", channel);
        return 0;
    }
    return enable->Value > 0 ? 1 : 0;
}

// A group counts as enabled only if its own parameter is above 0 and at least one of its channels
// is enabled.
uint8_t c_isGroupEnabled(DigitizerContext *ctx, int group) {
    if (!isOpen(ctx)) {
        velk::reportError("c_isGroupEnabled", DPPL_NOT_OPENED);
        return 0;
    }
    if (group < 0 || group >= ctx->BrdDescr.GroupCount) {
        LLOG(ctx, "Invalid Group %i", group);
        velk::reportError("c_isGroupEnabled", DPPL_INVALID_GROUP);
        return 0;
    }
    const ParameterRecord *enable = c_pfindg(ctx, group, DPPL_PARAM_GR_ENABLED);
    if (enable == nullptr) {
        LLOG(ctx, " [%i]: Can't get Group Enable.", group);
        return 0;
    }
    if (!(enable->Value > 0))
        return 0;
    // A group spans eight consecutive channels, cut at the board's count. On a board of 20
    // channels, group 2 checks 16 to 19 instead of 16 to 23.
    for (int ch = 8 * group; ch < 8 * group + 8 && ch < ctx->BrdDescr.ChannelCount; ++ch)
        if (c_isChannelEnabled(ctx, ch))
            return 1;
    return 0;
}

} // extern "C"
