// Parameters of a replayed second-generation board: the library definitions'
// records, each fixed to the value the dump header recorded (a record the
// board did not have is removed).
#include "CBoard_Ostra.h"
#include "CBoard_Ostra_Internal.h"
#include "VELKBoard_GENERIC.h"
#include "VELKReplay.h"

namespace {

struct Kind {
    const char *category;
    const char *failure;
    int meaning;
};

// Fixes or removes the records of one collection from its recorded block.
void fixCollection(DigitizerContext *ctx, ParameterCollection *c, int category, uint32_t index) {
    // The recorded block is chosen by parameter category and entity index, so group 2 reads block
    // 2 of the group category.
    const velk::RecordedValues recorded =
        velk::recordedValues(ctx->ReplayFile, ctx->ReplayInfo, category, index);
    // Both ends of the code range count, hence the plus one; item k belongs to code FirstCode + k
    // and to recorded value k.
    const uint32_t codes = static_cast<uint32_t>(c->LastCode - c->FirstCode + 1);
    for (uint32_t k = 0; k < codes; ++k) {
        // This is a reference to the slot, so clearing p below also clears the entry in Items.
        ParameterRecord *&p = c->Items[k];
        if (p == nullptr)
            continue;
        // Codes past the end of a shorter recorded block count as not recorded. With 10 values and
        // 12 codes, items 10 and 11 get -1 and are removed.
        const double value = k < recorded.count ? recorded.values[k] : -1.0;
        if (value == -1.0) {
            // The record goes, its slot becomes null and Count drops together, so Count stays
            // equal to the records left.
            c_pdelete(p);
            p = nullptr;
            --c->Count;
            continue;
        }
        GENERIC_FixParameter(p, value);
        // No device stands behind a replayed record, so it carries the software handle instead of
        // a device one.
        p->OstraHandle = ostra::kSoftwareHandle;
        p->PrefValue = value;
    }
}

int build(DigitizerContext *ctx, ParameterCollection **slot, void *owner, const char *category,
          int index, int meaning, const char *failure) {
    *slot = BuildDefinitionsCollection(owner, category, index);
    // The slot is written before this test, so a failed build leaves null in it.
    if (*slot == nullptr) {
        OBLOG(ctx, DPPL_LOG_ERROR, "%s", failure);
        return DPPL_PARAMETER;
    }
    // The board's single entity is block 0 of its kind in the header.
    fixCollection(ctx, *slot, meaning,
                  index == VELK_NO_ENTITY_INDEX ? 0u : static_cast<uint32_t>(index));
    return DPPL_SUCCESS;
}

} // namespace

// Each step runs only while rc is still 0, so the first failure ends the build and its code is
// returned. Collections already built stay in their slots; nothing is released here.
extern "C" int Ostra_CreateReplayParameters(DigitizerContext *ctx, const DumpHeaderInfo *info) {
    if (ctx == nullptr || info == nullptr)
        return DPPL_NULL_ARGUMENT;
    const c_BoardDescriptor_t &d = ctx->BrdDescr;
    // The loops below index fixed arrays in ctx with these counts, so all of them are checked
    // before the first write. Analog and digital traces share one array, so their sum is what must
    // fit.
    if (d.ChannelCount > VELK_MAX_CHANNELS || d.GroupCount > VELK_MAX_GROUPS ||
        d.LVDSGroupCount > VELK_MAX_LVDS_GROUPS || d.HVChannelCount > VELK_MAX_HV_CHANNELS ||
        d.VGACount > VELK_MAX_VGAS || d.AnalogTraceCount + d.DigitalTraceCount > VELK_MAX_TRACES ||
        d.MonOutCount > 1)
        return DPPL_PARAMETER;
    int rc = build(ctx, &ctx->BoardParams, ctx, "BoardParameters", VELK_NO_ENTITY_INDEX,
                   PARAM_CATEGORY_BOARD, "Can't create board parameters from file.");
    for (uint32_t g = 0; rc == 0 && g < d.GroupCount; ++g)
        rc = build(ctx, &ctx->GroupParams[g], &ctx->GroupParams[g], "GroupParameters",
                   static_cast<int>(g), PARAM_CATEGORY_GROUP,
                   "Can't create groups parameters from file.");
    for (uint32_t c = 0; rc == 0 && c < d.ChannelCount; ++c)
        rc = build(ctx, &ctx->Channels[c].Params, &ctx->Channels[c], "ChannelParameters",
                   static_cast<int>(c), PARAM_CATEGORY_CHANNEL,
                   "Can't create channels parameters from file.");
    for (uint32_t l = 0; rc == 0 && l < d.LVDSGroupCount; ++l)
        rc = build(ctx, &ctx->LVDSGroupParams[l], &ctx->LVDSGroupParams[l], "LVDSGroupParameters",
                   static_cast<int>(l), PARAM_CATEGORY_LVDS_GROUP,
                   "Can't create LVDS Group parameters from file.");
    for (uint32_t t = 0; rc == 0 && t < d.AnalogTraceCount + d.DigitalTraceCount; ++t) {
        // The address of this entry is handed over as the owner, so the entry must point to ctx
        // before the collection is built.
        ctx->TraceOwners[t] = ctx;
        rc = build(ctx, &ctx->TraceParams[t], &ctx->TraceOwners[t], "VirtualTraceParameters",
                   static_cast<int>(t), PARAM_CATEGORY_VIRTUAL_TRACE,
                   "Can't create Virtual Traces parameters from file.");
    }
    for (uint32_t h = 0; rc == 0 && h < d.HVChannelCount; ++h) {
        HVChannelRecord &hv = ctx->HVChannels[h];
        rc = build(ctx, &hv.Params, &hv, "HVChannelParameters", static_cast<int>(h),
                   PARAM_CATEGORY_HV_CHANNEL, "Can't create HV channels parameters from file.");
        // HVRangeCount is not part of the check at the top, so the loop itself stops at the size
        // of the range array.
        for (int32_t r = 0; rc == 0 && r < hv.HVRangeCount && r < VELK_MAX_HV_RANGES; ++r)
            rc = build(ctx, &hv.HVRanges[r].Params, &hv.HVRanges[r], "HVRangeParameters",
                       static_cast<int>(h), PARAM_CATEGORY_HV_RANGE,
                       "Can't create HV range parameters from file.");
    }
    if (rc == 0 && d.MonOutCount != 0)
        rc = build(ctx, &ctx->MonOutParams[0], &ctx->MonOutParams[0], "MonOutParameters", 0,
                   PARAM_CATEGORY_MONOUT, "Can't create Output Monitors parameters from file.");
    for (uint32_t v = 0; rc == 0 && v < d.VGACount; ++v)
        rc =
            build(ctx, &ctx->VGAParams[v], &ctx->VGAParams[v], "VGAParameters", static_cast<int>(v),
                  PARAM_CATEGORY_VGA, "Can't create VGA parameters from file.");
    return rc;
}
