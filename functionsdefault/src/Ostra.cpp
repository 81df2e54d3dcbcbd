// Parameter functions of second-generation boards: library parameters that
// the board's parameter tree has no node for, written as texts through the
// front-end library (read-data formats, record length, down-sampling, probes,
// trigger sources, trigger masks, coincidence modes).
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "FunctionsCommon.h"
#include "VELK_Ostra.h"
#include "velk_map.h"

namespace {

// Messages from these functions go to this pair, not to the plug-in's kDefaultLog.
constexpr c_logpair_t kLog = C_LOGPAIR("OstraLog.txt", "Ostra");
// Room for a whole source list. The longest one built here, GlobalTriggerSource plus the five
// channel sources with their separators, takes 103 characters.
constexpr size_t kSourceText = 300;
constexpr size_t kValueSize = 512;

// A macro, not a function, so that __LINE__ gives the line of the call. The plain variant below
// takes no context, so it also works when the context is null.
#define OSTRA_LOG(ctx, severity, ...)                                                              \
    c_extendedLogMsg(&kLog, (ctx), (severity), __LINE__, __VA_ARGS__)
#define OSTRA_PLAIN_LOG(severity, ...) c_lprintf(&kLog, (severity), __LINE__, __VA_ARGS__)

// Code name -> front-end trigger source name (a pointer to a static text).
c_map_t *g_sourceNames = nullptr;

// Runs when the library is loaded, before an exported function can be called. The null initializer
// of g_sourceNames is a constant, so no later initialization overwrites the map built here.
__attribute__((constructor)) void buildSourceNames() {
    // Each source text starts with a space, which ends up in the list sent to the board: software
    // and external trigger together give " SwTrg| TrgIn".
    static const struct {
        const char *codeName;
        const char *source;
    } kSources[] = {{"DPPL_PARAM_TRG_SW_ENABLE", " SwTrg"},
                    {"DPPL_PARAM_TRG_EXT_ENABLE", " TrgIn"},
                    {"DPPL_PARAM_CH_SELF_TRG_ENABLE", " ChSelfTrigger"},
                    {"DPPL_PARAM_CH_UNDERSAT_TRG_ENABLE", " ADCUnderSaturation"},
                    {"DPPL_PARAM_CH_OVERSAT_TRG_ENABLE", " ADCOverSaturation"},
                    {"DPPL_PARAM_CH_INHIBIT_TRG_ENABLE", " ExternalInhibit"},
                    {"DPPL_PARAM_CH_CH64_TRG_ENABLE", " Ch64Trigger"}};
    g_sourceNames = _map_init(16);
    // Without a map the library still loads; appendSourceName then finds no name, logs a warning
    // and leaves the source out.
    if (g_sourceNames == nullptr)
        return;
    for (const auto &s : kSources) {
        const char *name = s.source;
        // The stored value is the pointer itself, hence sizeof name and not the text length.
        // Lookups therefore get a pointer to a pointer and dereference it once.
        _map_set(g_sourceNames, s.codeName, &name, sizeof name);
    }
}

// Declared apart from its definition because GCC does not accept an attribute after the declarator
// of a function definition. The attribute lets the compiler check the arguments from the fourth on
// against the format, which is the third.
int reportOstraError(DigitizerContext *ctx, int code, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
// Every front-end failure of these functions is the generic error.
int reportOstraError(DigitizerContext *ctx, int code, const char *format, ...) {
    va_list args;
    va_start(args, format);
    const int result = Ostra_ReportErrorV(&kLog, ctx, code, format, args);
    va_end(args);
    // A result of 0 stays 0. setGlobalTriggerSource passes its code here without testing it first,
    // so it depends on Ostra_ReportErrorV giving 0 for a code of 0.
    return result != 0 ? DPPL_GENERIC : 0;
}

int setText(DigitizerContext *ctx, const char *path, const char *text) {
    return VELK_Ostra_SetValue(ctx->OstraDevHandle, path, text);
}

uint32_t channelCount(const DigitizerContext *ctx) {
    // The cap keeps channel loops and masks within VELK_MAX_CHANNELS whatever count the board
    // description holds.
    return std::min<uint32_t>(ctx->BrdDescr.ChannelCount, VELK_MAX_CHANNELS);
}

uint64_t allChannelsMask(const DigitizerContext *ctx) {
    const uint32_t n = channelCount(ctx);
    // Shifting a 64-bit value by 64 is undefined, so 64 or more channels take the all-ones branch.
    // 8 channels give 0xFF and 0 channels give 0.
    return n > 63 ? ~uint64_t{0} : (uint64_t{1} << n) - 1;
}

// Run this before touching cc: the set functions below dereference both Dgtz and Param without
// further tests.
bool hasContext(const ConversionContext *cc) {
    return cc != nullptr && cc->Dgtz != nullptr && cc->Param != nullptr;
}

// The buffer is passed as a reference to an array so that sizeof text is the full kSourceText;
// with a plain pointer it would be the pointer size and the list would be cut short.
void appendSourceName(DigitizerContext *ctx, const ParameterRecord *p, char (&text)[kSourceText]) {
    const auto *name = g_sourceNames != nullptr
                           ? static_cast<const char *const *>(_map_get(g_sourceNames, p->CodeName))
                           : nullptr;
    if (name == nullptr) {
        OSTRA_LOG(ctx, DPPL_LOG_WARNING,
                  "can't find a value mapping for parameter '%s'. Ignoring it.", p->CodeName);
        return;
    }
    // Appends at the current end and puts "|" before every entry but the first. snprintf limits
    // the write to the space left, so an overlong list is truncated and still terminated.
    const size_t used = std::strlen(text);
    std::snprintf(text + used, sizeof text - used, "%s%s", used > 0 ? "|" : "", *name);
}

void appendIfEnabled(DigitizerContext *ctx, const ParameterRecord *p, char (&text)[kSourceText]) {
    // A null record, meaning the lookup found no such parameter, counts as a source that is
    // switched off.
    if (p != nullptr && p->Value != 0)
        appendSourceName(ctx, p, text);
}

// Rebuilds the whole board-level list from the current values of the two parameters, so the caller
// must store a changed value in its record before calling.
int setGlobalTriggerSource(DigitizerContext *ctx) {
    char text[kSourceText] = "";
    appendIfEnabled(ctx, c_pfind(ctx, DPPL_PARAM_TRG_SW_ENABLE), text);
    appendIfEnabled(ctx, c_pfind(ctx, DPPL_PARAM_TRG_EXT_ENABLE), text);
    const char *path = "/par/GlobalTriggerSource";
    // With neither source enabled the node gets the word "Disabled" instead of an empty text.
    const int rc = setText(ctx, path, text[0] != '\0' ? text : "Disabled");
    return reportOstraError(ctx, rc, "Error setting %s", path);
}

// Rewrites the sources of the channels whose bit is set in mask. The waveforms parameter decides
// which of the channel's two nodes gets the list; the other is set to "Disabled", so a switch of
// mode also clears the node used before. An error stops the loop, and channels already written
// keep their new sources.
int setChannelTriggerSources(DigitizerContext *ctx, uint64_t mask) {
    const ParameterRecord *waveforms = c_pfind(ctx, DPPL_PARAM_WAVEFORMS);
    if (waveforms == nullptr) {
        OSTRA_LOG(ctx, DPPL_LOG_ERROR, "Can't get waveforms parameter.");
        return DPPL_NULL_ARGUMENT;
    }
    for (uint32_t c = 0; c < channelCount(ctx); ++c) {
        if (((mask >> c) & 1u) == 0)
            continue;
        const int ch = static_cast<int>(c);
        // The list starts with the board-level source, so it is never empty and each appended
        // entry gets a separator, as in "GlobalTriggerSource| ChSelfTrigger".
        char text[kSourceText] = "GlobalTriggerSource";
        appendIfEnabled(ctx, c_pfindc(ctx, ch, DPPL_PARAM_CH_SELF_TRG_ENABLE), text);
        appendIfEnabled(ctx, c_pfindc(ctx, ch, DPPL_PARAM_CH_CH64_TRG_ENABLE), text);
        const bool waves = waveforms->Value != 0;
        // Saturation and inhibit sources join the list when waveforms are on; in event mode they
        // are left out even if their parameters are enabled.
        if (waves) {
            appendIfEnabled(ctx, c_pfindc(ctx, ch, DPPL_PARAM_CH_UNDERSAT_TRG_ENABLE), text);
            appendIfEnabled(ctx, c_pfindc(ctx, ch, DPPL_PARAM_CH_OVERSAT_TRG_ENABLE), text);
            appendIfEnabled(ctx, c_pfindc(ctx, ch, DPPL_PARAM_CH_INHIBIT_TRG_ENABLE), text);
        }
        char path[64];
        std::snprintf(path, sizeof path, "/ch/%u/par/WaveTriggerSource", c);
        int rc = setText(ctx, path, waves ? text : "Disabled");
        // The second node is written after the first succeeds, and path is reused, so the error
        // message below names the node that failed.
        if (rc == 0) {
            std::snprintf(path, sizeof path, "/ch/%u/par/EventTriggerSource", c);
            rc = setText(ctx, path, waves ? "Disabled" : text);
        }
        if (rc != 0)
            return reportOstraError(ctx, rc, "Error setting %s", path);
    }
    return 0;
}

// Read-data formats: the event fields, the probes with waveforms, the statistics.
constexpr const char *kPhaFields =
    R"({"name":"CHANNEL","type":"U8"},{"name":"TIMESTAMP","type":"U64"},)"
    R"({"name":"FINE_TIMESTAMP","type":"U16"},{"name":"ENERGY","type":"U16"},)"
    R"({"name":"FLAGS_HIGH_PRIORITY","type":"U16"})";
// The PHA fields plus ENERGY_SHORT, placed right after ENERGY.
constexpr const char *kPsdFields =
    R"({"name":"CHANNEL","type":"U8"},{"name":"TIMESTAMP","type":"U64"},)"
    R"({"name":"FINE_TIMESTAMP","type":"U16"},{"name":"ENERGY","type":"U16"},)"
    R"({"name":"ENERGY_SHORT","type":"U16"},{"name":"FLAGS_HIGH_PRIORITY","type":"U16"})";
// Begins with a comma because it is appended directly to one of the field lists above, inside the
// same JSON array.
constexpr const char *kProbeFields =
    R"(,{"name":"ANALOG_PROBE_1_TYPE","type":"U8"},{"name":"ANALOG_PROBE_1","type":"I32","dim":1},)"
    R"({"name":"ANALOG_PROBE_2_TYPE","type":"U8"},{"name":"ANALOG_PROBE_2","type":"I32","dim":1},)"
    R"({"name":"DIGITAL_PROBE_1_TYPE","type":"U8"},{"name":"DIGITAL_PROBE_1","type":"U8","dim":1},)"
    R"({"name":"DIGITAL_PROBE_2_TYPE","type":"U8"},{"name":"DIGITAL_PROBE_2","type":"U8","dim":1},)"
    R"({"name":"DIGITAL_PROBE_3_TYPE","type":"U8"},{"name":"DIGITAL_PROBE_3","type":"U8","dim":1},)"
    R"({"name":"DIGITAL_PROBE_4_TYPE","type":"U8"},{"name":"DIGITAL_PROBE_4","type":"U8","dim":1},)"
    R"({"name":"WAVEFORM_SIZE","type":"SIZE_T"})";
// Unlike the field lists, this is a complete array with its own brackets and is sent as it stands.
constexpr const char *kStatsFormat =
    R"([{"name":"REAL_TIME_NS","type":"DOUBLE","dim":1},{"name":"DEAD_TIME_NS","type":"DOUBLE","dim":1},)"
    R"({"name":"LIVE_TIME_NS","type":"DOUBLE","dim":1},{"name":"TRIGGER_CNT","type":"U32","dim":1},)"
    R"({"name":"SAVED_EVENT_CNT","type":"U32","dim":1}])";

// Compares doubles exactly, so x must equal a listed value; a NaN matches nothing. The second loop
// bound keeps the index inside the Values array even if NValues is larger. The result points into
// p, so it lives no longer than the record's list.
const ParamListValue *entryWithValue(const ParameterRecord *p, double x) {
    for (uint16_t i = 0; i < p->NValues && i < VELK_MAX_LIST_VALUES; ++i)
        if (p->Values[i].Value == x)
            return &p->Values[i];
    return nullptr;
}

// Samples per record length: the period times the down-sampling, 0 when unusable.
double sampleSpan(DigitizerContext *ctx, const ParameterRecord *downsampling) {
    // A missing down-sampling parameter counts as a factor of 1. A period of 8 ns with a factor of
    // 4 gives 32 ns per stored sample.
    const double span =
        ctx->BrdDescr.SamplingPeriod * (downsampling != nullptr ? downsampling->Value : 1);
    // Zero, negative and non-finite products all become 0, so callers have one value to test
    // before dividing.
    return std::isfinite(span) && span > 0 ? span : 0;
}

// The channel's trigger mask; the parameter takes x once the board has it.
int writeTriggerMask(ConversionContext *cc, uint64_t mask, double x) {
    const int c = cc->Param->Index;
    char path[64], text[32];
    std::snprintf(path, sizeof path, "/ch/%i/par/ChannelsTriggerMask", c);
    // The board takes the mask as decimal text: bits 0 and 2 set are sent as "5".
    std::snprintf(text, sizeof text, "%" PRIu64, mask);
    const int rc = setText(cc->Dgtz, path, text);
    if (rc != 0)
        return reportOstraError(cc->Dgtz, rc,
                                "Failed to set parameter with path '%s' for channel %i", path, c);
    // Reached after a successful write, so on failure the record keeps the value it had.
    cc->Param->Value = x;
    return 0;
}

} // namespace

extern "C" {

VELKFD_EXPORT int Ostra_SetWaveformsParameter(ConversionContext *cc, double x) {
    if (!hasContext(cc))
        return DPPL_NULL_ARGUMENT;
    DigitizerContext *ctx = cc->Dgtz;
    const uint32_t code = ctx->BrdDescr.DppCode;
    // Codes 257 to 260 use the PHA fields and 273 to 276 the PSD fields. Any other code is refused
    // before anything is written.
    const bool pha = code >= 257 && code <= 260;
    const bool psd = code >= 273 && code <= 276;
    if (!pha && !psd) {
        OSTRA_LOG(ctx, DPPL_LOG_ERROR, "Can't set waveforms parameter due to unsupported dpp type");
        return DPPL_NOT_SUPPORTED;
    }
    char format[2048];
    // With waveforms on, the probe fields go between the event fields and the closing bracket;
    // with x equal to 0 the array holds the event fields alone.
    std::snprintf(format, sizeof format, "[%s%s]", pha ? kPhaFields : kPsdFields,
                  x != 0 ? kProbeFields : "");
    int rc = VELK_Ostra_SetReadDataFormat(ctx->OstraDataHandle, format);
    if (rc != 0)
        return reportOstraError(ctx, rc, "Error setting data format");
    rc = VELK_Ostra_SetReadDataFormat(ctx->OstraStatsHandle, kStatsFormat);
    if (rc != 0)
        return reportOstraError(ctx, rc, "Error setting stats data format");
    // Must come before the trigger sources are rewritten: setChannelTriggerSources reads the
    // waveforms record to choose between the wave and event nodes, and would otherwise choose by
    // the previous mode.
    cc->Param->Value = x;
    rc = setGlobalTriggerSource(ctx);
    return rc != 0 ? rc : setChannelTriggerSources(ctx, allChannelsMask(ctx));
}

// Turns a length in ns into samples, writes it to all channels, then reads it back and stores what
// the board holds. With 32 ns per sample, 1000 ns is 31.25 samples, sent as 31; if the board
// reports 31, the record gets 992.
VELKFD_EXPORT int Ostra_SetRecordLengthParameter(ConversionContext *cc, double x) {
    if (!hasContext(cc))
        return DPPL_NULL_ARGUMENT;
    DigitizerContext *ctx = cc->Dgtz;
    const ParameterRecord *ds = c_pfind(ctx, DPPL_PARAM_WAVEFORM_DOWNSAMPLING);
    if (ds == nullptr) {
        OSTRA_LOG(ctx, DPPL_LOG_ERROR,
                  "Can't find 'Waveform donwsampling' parameter, needed to set ChRecordLengthS");
        return DPPL_PARAMETER;
    }
    const double span = sampleSpan(ctx, ds);
    // A zero span gives NAN here, so the single check below rejects it together with non-finite,
    // negative and too large counts, which could not be converted to int.
    const double samples = span > 0 ? std::round(x / span) : NAN;
    // A sample count from a non-finite value or a zero span has no integer form.
    if (!std::isfinite(samples) || samples < 0 || samples > 2147483647.0) {
        OSTRA_LOG(ctx, DPPL_LOG_ERROR, "Invalid record length %f for a sample span of %f ns", x,
                  span);
        return DPPL_PARAMETER;
    }
    char path[64], text[kValueSize];
    // The "0..N" form addresses a range of channels in one write; 64 channels give "/ch/0..63/".
    std::snprintf(path, sizeof path, "/ch/0..%i/par/ChRecordLengthS",
                  static_cast<int>(channelCount(ctx)) - 1);
    std::snprintf(text, sizeof text, "%i", static_cast<int>(samples));
    int rc = setText(ctx, path, text);
    if (rc != 0)
        return reportOstraError(ctx, rc, "Failed to set ChRecordLengthS for all channels");
    // Channel 0 stands for all channels, since they were just given the same length.
    rc = VELK_Ostra_GetValue(ctx->OstraDevHandle, "/ch/0/par/ChRecordLengthS", text, sizeof text);
    if (rc != 0)
        return reportOstraError(ctx, rc, "Failed to get ChRecordLengthS for all channels");
    // strtod gives 0 for a text without a number, which is why a product of 0 is reported as a
    // failed conversion. The record has already been assigned at that point.
    cc->Param->Value = std::strtod(text, nullptr) * span;
    if (cc->Param->Value == 0) {
        OSTRA_LOG(ctx, DPPL_LOG_ERROR, "Failed conversion for ChRecordLengthS parameter value");
        return DPPL_PARAMETER;
    }
    return 0;
}

VELKFD_EXPORT int Ostra_SetWaveDownsamplingParameter(ConversionContext *cc, double x) {
    if (!hasContext(cc))
        return DPPL_NULL_ARGUMENT;
    DigitizerContext *ctx = cc->Dgtz;
    ParameterRecord *p = cc->Param;
    const ParamListValue *entry = entryWithValue(p, x);
    // An entry without a front-end text has nothing that could be sent, so it is refused like a
    // value that is not listed.
    if (entry == nullptr || entry->OstraValue[0] == '\0') {
        OSTRA_LOG(ctx, DPPL_LOG_ERROR, "Can't find a Ostra allowed value for %f", x);
        return DPPL_PARAMETER;
    }
    char path[64], text[kValueSize];
    std::snprintf(path, sizeof path, "/ch/0..%i/par/WaveDownsamplingFactor",
                  static_cast<int>(channelCount(ctx)) - 1);
    int rc = setText(ctx, path, entry->OstraValue);
    if (rc != 0)
        return reportOstraError(ctx, rc, "Failed to set WaveDownsamplingFactor for all channels");
    rc = VELK_Ostra_GetValue(ctx->OstraDevHandle, "/ch/0/par/WaveDownsamplingFactor", text,
                             sizeof text);
    if (rc != 0)
        return reportOstraError(ctx, rc, "Failed to get WaveDownsamplingFactor for all channels");
    // Maps the text read back from channel 0 to a list entry, ignoring case, and stores that
    // entry's value. The record thus follows the board even where it differs from x; a text that
    // matches no entry leaves the old value.
    for (uint16_t i = 0; i < p->NValues && i < VELK_MAX_LIST_VALUES; ++i)
        if (c_strcasecmp(p->Values[i].OstraValue, text) == 0) {
            p->Value = p->Values[i].Value;
            return 0;
        }
    OSTRA_LOG(ctx, DPPL_LOG_ERROR,
              "Failed to find an allowed value corresponding to '%s' for WaveDownsamplingFactor",
              text);
    return DPPL_PARAMETER;
}

VELKFD_EXPORT int Ostra_SetVirtualProbeParameter(ConversionContext *cc, double x) {
    if (!hasContext(cc))
        return DPPL_NULL_ARGUMENT;
    DigitizerContext *ctx = cc->Dgtz;
    ParameterRecord *p = cc->Param;
    const ParamListValue *entry = entryWithValue(p, x);
    if (entry == nullptr) {
        OSTRA_LOG(ctx, DPPL_LOG_ERROR, "Parameter '%s' doesn't support value %f", p->Name, x);
        return DPPL_PARAMETER;
    }
    // One index runs over both kinds of probe: those below the analog trace count are analog, the
    // rest digital and counted from 0 again. With 2 analog traces, index 1 is WaveAnalogProbe1 and
    // index 3 is WaveDigitalProbe1.
    const uint32_t probe = p->Index, analog = ctx->BrdDescr.AnalogTraceCount;
    char path[96];
    std::snprintf(path, sizeof path, "/ch/0..%i/par/%s%d", static_cast<int>(channelCount(ctx)) - 1,
                  probe < analog ? "WaveAnalogProbe" : "WaveDigitalProbe",
                  static_cast<int>(probe < analog ? probe : probe - analog));
    const int rc = setText(ctx, path, entry->OstraValue);
    if (rc != 0)
        return reportOstraError(ctx, rc, "Error setting value '%s' to path '%s'", entry->OstraValue,
                                path);
    p->Value = entry->Value;
    return 0;
}

VELKFD_EXPORT int Ostra_DefineVirtualProbeParameterValues(ParameterRecord *p) {
    return Ostra_DefineVirtualProbeValues(p);
}

VELKFD_EXPORT int Ostra_DefineWaveDownsamplingParameterValues(ParameterRecord *p) {
    return Ostra_DefineWaveDownsamplingValues(p);
}

VELKFD_EXPORT int Ostra_SetTriggerGeneric(ConversionContext *cc, double x) {
    if (!hasContext(cc))
        return DPPL_NULL_ARGUMENT;
    DigitizerContext *ctx = cc->Dgtz;
    const uint32_t c = cc->Param->Index;
    // An index that is no channel, including a negative one wrapped to a large unsigned value,
    // stands for a board-level parameter and refreshes every channel; otherwise the mask holds
    // that channel's bit alone.
    const uint64_t mask = c < channelCount(ctx) ? uint64_t{1} << c : allChannelsMask(ctx);
    if (c_pfind(ctx, DPPL_PARAM_WAVEFORMS) == nullptr)
        OSTRA_LOG(ctx, DPPL_LOG_ERROR, "Can't get waveforms parameter.");
    // Stored before the writes because both functions below build their lists from record values
    // and do not see x. If a write fails, the record already holds x.
    cc->Param->Value = x;
    const int rc = setGlobalTriggerSource(ctx);
    return rc != 0 ? rc : setChannelTriggerSources(ctx, mask);
}

// Fills the record's range from the board. The board's limits are in samples, so each is
// multiplied by the sample span to give ns: 4096 samples at 8 ns become 32768. They therefore go
// stale when the down-sampling changes, and Ostra_UpdateRecordLengthParameter runs this again.
VELKFD_EXPORT int Ostra_RecordLengthLimitsDefinition(ParameterRecord *p) {
    if (p == nullptr || p->Owner == nullptr) {
        OSTRA_PLAIN_LOG(DPPL_LOG_ERROR, "FE_RecordLength_LimitsDefinition: NULL param");
        return DPPL_NULL_ARGUMENT;
    }
    auto *ctx = static_cast<DigitizerContext *>(p->Owner);
    const double span = sampleSpan(ctx, c_pfind(ctx, DPPL_PARAM_WAVEFORM_DOWNSAMPLING));
    static const struct {
        const char *path;
        const char *failure;
    } kLimits[] = {
        {"/ch/0/par/ChRecordLengthS/minValue", "Failed to get ChRecordLengthS minValue"},
        {"/ch/0/par/ChRecordLengthS/maxValue", "Failed to get ChRecordLengthS maxValue"},
        {"/ch/0/par/ChRecordLengthS/increment", "Failed to get ChRecordLengthS increment"},
        {"/ch/0/par/ChRecordLengthS/defaultValue", "Failed to get ChRecordLengthS defaultValue"}};
    // Matched by position with kLimits, so a new or moved row there needs the same change here.
    double *targets[] = {&p->Min, &p->Max, &p->Incr, &p->Value};
    for (size_t i = 0; i < std::size(kLimits); ++i) {
        char text[kValueSize];
        // A failure part way returns at once; the fields filled by earlier rows keep their new
        // contents.
        const int rc = VELK_Ostra_GetValue(ctx->OstraDevHandle, kLimits[i].path, text, sizeof text);
        if (rc != 0)
            return reportOstraError(ctx, rc, "%s", kLimits[i].failure);
        *targets[i] = std::strtod(text, nullptr) * span;
    }
    // The last row put the board's default in Value, so the preferred value takes it too and the
    // length set before is gone from the record.
    p->PrefValue = p->Value;
    return 0;
}

VELKFD_EXPORT int Ostra_UpdateRecordLengthParameter(ConversionContext *cc) {
    if (cc == nullptr || cc->Dgtz == nullptr)
        return DPPL_NULL_ARGUMENT;
    ParameterRecord *length = c_pfind(cc->Dgtz, DPPL_PARAM_RECLEN);
    if (length == nullptr)
        return DPPL_NULL_ARGUMENT;
    // Saved first because the limits definition replaces Value with the default. Passing the saved
    // length to c_pset afterwards applies the same time in ns under the new range and sample span.
    const double remembered = length->Value;
    const int rc = Ostra_RecordLengthLimitsDefinition(length);
    return rc != 0 ? rc : c_pset(cc->Dgtz, length, remembered);
}

VELKFD_EXPORT int Ostra_SetChannelsTriggerMaskHL(ConversionContext *cc, double x) {
    if (!hasContext(cc)) {
        OSTRA_PLAIN_LOG(DPPL_LOG_ERROR, "FE_SetChannelsTriggerMaskHL: NULL param");
        return DPPL_NULL_ARGUMENT;
    }
    DigitizerContext *ctx = cc->Dgtz;
    // Both halves are looked up on the channel of the parameter being set, as the board takes them
    // as one 64-bit mask.
    const int c = cc->Param->Index;
    const ParameterRecord *low = c_pfindc(ctx, c, DPPL_PARAM_CH_CH64_TRG_MASK_LOW);
    const ParameterRecord *high = c_pfindc(ctx, c, DPPL_PARAM_CH_CH64_TRG_MASK_HIGH);
    if (low == nullptr || high == nullptr)
        return reportOstraError(ctx, DPPL_NOT_SUPPORTED,
                                "ChannelsTriggerMask high or low not supported.");
    // The record being set still holds its old value, so x stands in for that half and the other
    // half comes from its own record.
    const double lowValue = cc->Param == low ? x : low->Value;
    const double highValue = cc->Param == high ? x : high->Value;
    // Each half is widened to 64 bits before the shift, as shifting a 32-bit value by 32 is
    // undefined. Low 3 and high 1 give 0x100000003, sent as 4294967299.
    const uint64_t mask = static_cast<uint64_t>(velkfd::truncateToRegister(lowValue)) |
                          (static_cast<uint64_t>(velkfd::truncateToRegister(highValue)) << 32);
    return writeTriggerMask(cc, mask, x);
}

VELKFD_EXPORT int Ostra_SetChannelsTriggerMask(ConversionContext *cc, double x) {
    if (!hasContext(cc)) {
        OSTRA_PLAIN_LOG(DPPL_LOG_ERROR, "FE_SetChannelsTriggerMask: NULL param");
        return DPPL_NULL_ARGUMENT;
    }
    // Here the mask is a single parameter of 32 bits: bits 32 to 63 are written as 0.
    return writeTriggerMask(cc, velkfd::truncateToRegister(x), x);
}

// Sets up one of four coincidence modes on every channel: 0 none, 1 neighbouring pairs, 2 channel
// 0 with the others, 3 the others in anticoincidence with channel 0. A failed write stops the loop
// with the earlier channels already changed and the record still at its old value.
VELKFD_EXPORT int Ostra_SetCoincMode(ConversionContext *cc, double x) {
    if (!hasContext(cc)) {
        OSTRA_PLAIN_LOG(DPPL_LOG_ERROR, "FE_SetCoincMode: NULL param");
        return DPPL_NULL_ARGUMENT;
    }
    DigitizerContext *ctx = cc->Dgtz;
    const uint32_t n = channelCount(ctx);
    // Without channels there is nothing to write, and x is stored without being checked.
    if (n == 0) {
        cc->Param->Value = x;
        return 0;
    }
    // A value without an integer form names no mode at all.
    if (!std::isfinite(x) || std::fabs(x) > 2147483647.0) {
        OSTRA_PLAIN_LOG(DPPL_LOG_ERROR, "FE_SetCoincMode: invalid value %f", x);
        return DPPL_PARAMETER;
    }
    // Truncates toward zero, so 2.9 selects mode 2 and -0.5 selects mode 0.
    const int mode = static_cast<int>(x);
    if (mode < 0 || mode > 3) {
        OSTRA_PLAIN_LOG(DPPL_LOG_ERROR, "FE_SetCoincMode: unsopported value");
        return DPPL_NULL_ARGUMENT;
    }
    for (uint32_t c = 0; c < n; ++c) {
        const char *coincidence = mode == 1 || mode == 2 ? "Ch64Trigger" : "Disabled";
        // In mode 3 channel 0 is the reference and gets no anticoincidence of its own.
        const char *anti = mode == 3 && c != 0 ? "Ch64Trigger" : "Disabled";
        // Mode 0 turns both conditions off and leaves the channel's trigger mask as it is on the
        // board.
        const bool writeMask = mode != 0;
        // Bit i of the mask names channel i as a partner. In mode 1 channel 2 gets 8 (channel 3)
        // and channel 3 gets 4 (channel 2). In mode 2 with 4 channels, channel 0 gets 14 (channels
        // 1 to 3) and the others get 1. In mode 3 channel 0 gets 0 and the others 1.
        uint64_t mask = 0;
        if (mode == 1)
            mask = c % 2 == 0 ? uint64_t{1} << (c + 1) : uint64_t{1} << (c - 1);
        else if (mode == 2)
            mask = c == 0 ? allChannelsMask(ctx) & ~uint64_t{1} : 1;
        else if (mode == 3)
            mask = c == 0 ? 0 : 1;
        char path[64], text[32];
        std::snprintf(path, sizeof path, "/ch/%u/par/CoincidenceMask", c);
        int rc = setText(ctx, path, coincidence);
        // Each write depends on the one before, so path still names the failing node when the
        // error is reported.
        if (rc == 0) {
            std::snprintf(path, sizeof path, "/ch/%u/par/AntiCoincidenceMask", c);
            rc = setText(ctx, path, anti);
        }
        if (rc == 0 && writeMask) {
            std::snprintf(path, sizeof path, "/ch/%u/par/ChannelsTriggerMask", c);
            std::snprintf(text, sizeof text, "%" PRIu64, mask);
            rc = setText(ctx, path, text);
        }
        if (rc != 0)
            return reportOstraError(ctx, rc,
                                    "Failed to set parameter with path '%s' for channel %i", path,
                                    static_cast<int>(c));
    }
    cc->Param->Value = x;
    return 0;
}

} // extern "C"
