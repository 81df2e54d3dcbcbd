/*
 * Loads a settings XML file into a Configuration through one parser object that the steps share.
 * Boards come first, each collected in local variables, range-checked and only then built;
 * coincidence and event-building settings follow, then the check on plot memory, then list and
 * spectrum output. Two kinds of bad input are kept apart: a number out of range or an inconsistent
 * trace ends the load, with false passed up to the caller, while an unknown name in a lookup is
 * replaced by a default so that the load goes on.
 */
#include "windows/SettingsSetup.h"

#include "analysis/PlotMemory.h"
#include "common/CBool.h"
#include "common/InputLimits.h"
#include "common/Logger.h"
#include "dpp/DPPBoard.h"
#include "dpp/VirtualChannel.h"
#include "dpp/Configuration.h"
#include "guiIO/XmlParser.h"

#include <QDir>
#include <QFileInfo>

namespace {

// The line comes in as an argument because __LINE__ written in here would give this function's own
// position for each message.
void logAt(LoggerSeverity severity, int line, const QString &message) {
    Logger::LogString(severity, line, QStringLiteral(__FILE__), message);
}
// Macros rather than functions, so that __LINE__ expands where the message is raised. Inside a
// shared helper such as lookup() or fail() that is the helper's line, so there the message text
// has to tell which setting was meant.
#define LOG_WARN(message) logAt(LoggerSeverity::WARN, __LINE__, message)
#define LOG_ERROR(message) logAt(LoggerSeverity::ERROR, __LINE__, message)

// Turns a name from the file into its enum or flag. An unknown or empty text that the table lacks
// logs an ERROR and gives the fallback, so the load goes on. `name` and `fallbackName` serve the
// message alone: `name` may differ from the XML key, as with "wavesEnabled" for the key
// acquisitionMode, and `fallbackName` must be kept in step with `fallback` by hand.
template <typename T>
T lookup(const QHash<QString, T> &table, const QString &text, const QString &name, T fallback,
         const QString &fallbackName) {
    const auto it = table.constFind(text);
    if (it != table.cend())
        return it.value();
    LOG_ERROR(QStringLiteral("Unknown value '") + text + QStringLiteral("' for ") + name +
              QStringLiteral(". Using default '") + fallbackName + QStringLiteral("'."));
    return fallback;
}

// Accepts a plot type by its full or its short name, trying the full names first, so these win if
// a key stands in both tables. `type` is written on success only; callers leave it uninitialised
// and must not read it after false.
bool plotTypeOf(const Configuration &cfg, const QString &key, plotType_t &type) {
    for (const auto *table : {&cfg.plotTypeNames, &cfg.plotTypeShortNames}) {
        const auto it = table->constFind(key);
        if (it != table->cend()) {
            type = it.value();
            return true;
        }
    }
    return false;
}

// Resolves a channel identifier whose parts are joined by '@'. An empty text means that no channel
// was chosen and gives index 0 without asking the configuration.
int channelIndex(const Configuration &cfg, const QString &text) {
    if (text.isEmpty())
        return 0;
    return cfg.GetAbsoluteChIdxFromStringIdentifier(text.split(QLatin1Char('@')));
}

// The probes of one board by slot, not by trace code. An analogue trace's slot equals its code; a
// digital trace's slot is its code less the number of analogue traces. With two analogue traces,
// code 3 is therefore digital slot 1.
struct Traces {
    DPPBoard::AnalogProbeLists analogLists;
    DPPBoard::DigitalProbeLists digitalLists;
    DPPBoard::AnalogProbes analog{};
    DPPBoard::DigitalProbes digital{};
};

// Returns false so that a refusal can be logged and passed on in a single return statement.
bool fail(const QString &text) {
    LOG_ERROR(text);
    return false;
}

// A number no board produces refuses the file: the load would walk, shift or
// allocate by it. Every bound field counts from 0.
struct Bounded {
    const char *name;
    int value;
    int highest;
};

// Stops at the first field out of range, so a file with several bad numbers reports them one load
// at a time. Both ends are valid: 0 and `highest` pass, -1 and highest + 1 are refused.
bool withinRange(std::initializer_list<Bounded> fields, const QString &owner) {
    for (const Bounded &field : fields) {
        if (field.value < 0 || field.value > field.highest)
            return fail(QStringLiteral("%1 of %2 is %3: 0 to %4 is valid")
                            .arg(QLatin1String(field.name), owner)
                            .arg(field.value)
                            .arg(field.highest));
    }
    return true;
}

// One pass over the traces of one kind; `first` is the lowest code it may use.
bool readTracePass(const XmlParser &xml, const QVector<ParameterXml> &traces, bool analogue,
                   int first, int slotCount, std::array<bool, 6> &used, int &count,
                   Waveforms::virtualProbe_t *displayed, DPPBoard::ProbeList *lists) {
    for (const ParameterXml &trace : traces) {
        // The kind is checked before the filter below, so a trace without exactly one 'analogue'
        // entry refuses the file in whichever pass meets it first.
        const QVector<ParameterXml> kind = xml.GetChildParam(trace, QStringLiteral("analogue"));
        if (kind.size() != 1)
            return fail(QStringLiteral("Trace must have only 1 'analogue' attribute"));
        if (CBool::toBool(kind.first().content) != analogue)
            continue;
        const QVector<ParameterXml> codes = xml.GetChildParam(trace, QStringLiteral("traceCode"));
        if (codes.size() != 1)
            return fail(QStringLiteral("Trace must have only 1 'traceCode' attribute"));
        // toInt() gives 0 for text that is no number. In a digital pass that follows at least one
        // analogue trace, such a code falls below `first` and is refused.
        const int code = codes.first().content.toInt();
        // This test has to come before `code` is used as an index: it keeps code - first within
        // the slots of `displayed` and `lists`. With first = 2 and four slots, codes 2 to 5 pass
        // and land in slots 0 to 3.
        if (code < first || code >= first + slotCount) {
            return fail(analogue
                            ? QString(QStringLiteral("Analog trace must have positive 'traceCode' below %1")).arg(slotCount)
                            : QString(QStringLiteral("Digital trace must have 'traceCode' between %1 and %2"))
                                  .arg(first)
                                  .arg(first + slotCount - 1));
        }
        // Two traces with one code would share a slot: the second would replace the displayed
        // probe and add its probes to the first one's list.
        if (used[code]) {
            return fail(analogue ? QString(QStringLiteral("Found analog trace with already used traceCode"))
                                 : QString(QStringLiteral("Found digital trace with already used traceCode")));
        }
        used[code] = true;
        const QVector<ParameterXml> available =
            xml.GetChildParam(trace, QStringLiteral("availableProbeCodes"));
        if (available.isEmpty())
            return fail(QStringLiteral("Trace must have at least 1 'availableProbeCodes' attribute"));
        const QVector<ParameterXml> probe = xml.GetChildParam(trace, QStringLiteral("probeCode"));
        if (probe.size() != 1)
            return fail(QStringLiteral("Trace must have only 1 'probeCode' attribute"));
        // The displayed probe is stored as read; it is not compared with the list of available
        // probes filled below.
        displayed[code - first] = static_cast<Waveforms::virtualProbe_t>(probe.first().content.toInt());
        for (const ParameterXml &p : available)
            lists[code - first].append(static_cast<Waveforms::virtualProbe_t>(p.content.toInt()));
        // Counts complete traces only. The caller compares this count with the codes in use to
        // find gaps.
        ++count;
    }
    return true;
}

// Reads the analogue traces before the digital ones, because the digital codes start right after
// the last analogue code and so depend on how many there are.
bool readTraces(const XmlParser &xml, int b, Traces &t) {
    // Defaults for slots that no trace fills: -1 in the first slot of each kind and 0 in the
    // others. A board without traces keeps these and empty probe lists, and still counts as read.
    t.analog = {static_cast<Waveforms::virtualProbe_t>(-1), static_cast<Waveforms::virtualProbe_t>(0)};
    t.digital = {static_cast<Waveforms::virtualProbe_t>(-1), static_cast<Waveforms::virtualProbe_t>(0),
                 static_cast<Waveforms::virtualProbe_t>(0), static_cast<Waveforms::virtualProbe_t>(0)};
    const QVector<ParameterXml> traces = xml.GetSetupParam(QStringLiteral("trace"), QStringLiteral("board"), b);
    if (traces.isEmpty())
        return true;
    // One table for both passes, indexed by the trace code itself and not by the slot.
    std::array<bool, 6> used{};
    int analogCount = 0;
    if (!readTracePass(xml, traces, true, 0, ANALOG_TRACE_SLOTS, used, analogCount, t.analog.data(),
                       t.analogLists.data()))
        return false;
    // The codes must run from 0 without a gap. One analogue trace with code 1 passes the range
    // test, but the count is 1 and code 0 is unused, so the file is refused. This also guarantees
    // that no analogue code reaches into the range of the digital pass.
    for (int code = 0; code < analogCount; ++code) {
        if (!used[code])
            return fail(QStringLiteral("Analog traces assignment failed: check 'traceCode' consistency"));
    }
    int digitalCount = 0;
    if (!readTracePass(xml, traces, false, analogCount, DIGITAL_TRACE_SLOTS, used, digitalCount,
                       t.digital.data(), t.digitalLists.data()))
        return false;
    // The same rule, shifted: after two analogue traces, a single digital trace must have code 2.
    // With code 3 the loop looks at code 2 alone, finds it unused and refuses the file.
    for (int code = analogCount; code < analogCount + digitalCount; ++code) {
        if (!used[code])
            return fail(QStringLiteral("Digital traces assignment failed: check 'traceCode' consistency"));
    }
    return true;
}

// A missing entry gives 0 silently, while one that is no whole unsigned number, such as "2.1" or
// "-3", gives 0 with a warning. Neither stops the load.
unsigned firmwareNumber(const XmlParser &xml, const QString &parent, const QString &name, int b) {
    const QVector<ParameterXml> found = xml.GetSetupParam(name, parent, b);
    if (found.isEmpty())
        return 0u;
    bool ok = false;
    const unsigned number = found.first().content.toUInt(&ok);
    if (!ok)
        LOG_WARN(QStringLiteral("Firmware %1 '%2' of board %3 is no whole number: 0 is used")
                     .arg(parent + QLatin1Char('/') + name, found.first().content)
                     .arg(b));
    return ok ? number : 0u;
}

// Takes the most specific label there is: the channel's own as it stands, then the group's, then
// the board's, the last two with the channel number added to keep the channels apart. Groups hold
// eight channels, so channel 10 belongs to group 1: a group label "G" gives "G_10", and a board
// label "CH" gives "CH10" without the underscore.
QString channelLabel(const XmlParser &xml, int b, int c) {
    const QString key = QStringLiteral("SW_PARAMETER_CH_LABEL");
    const QString own = xml.getChannelParameterValue(key, b, c);
    if (!own.isEmpty())
        return own;
    const QString group = xml.getGroupParameterValue(key, b, c / 8);
    if (!group.isEmpty())
        return group + QLatin1Char('_') + QString::number(c);
    return xml.getStringBoardParameterValue(key, b) + QString::number(c);
}

// Nothing of board `b` enters the configuration until all its values have been read and accepted,
// so a refusal leaves no half-built board behind. The boards added before it stay.
bool readBoard(Configuration &cfg, const XmlParser &xml, int b) {
    const bool connected = xml.getBooleanValue(QStringLiteral("connected"), b);
    const bool active = xml.getBooleanValue(QStringLiteral("active"), b);
    // A negative count becomes 0, a board without channels, so the range check below can refuse
    // this field only for being too high.
    const int channelCount = std::max(0, xml.getIntValue(QStringLiteral("channelCount"), b));
    const QString label = xml.getStringValue(QStringLiteral("label"), b);
    const QString modelName = xml.getStringValue(QStringLiteral("modelName"), b);
    const QString serialNumber = xml.getStringValue(QStringLiteral("serialNumber"), b);
    const QString id = xml.getStringValue(QStringLiteral("id"), b);
    const int adcBits = xml.getIntValue(QStringLiteral("adcBitCount"), b);
    const int tracesBits = xml.getIntValue(QStringLiteral("tracesBitCount"), b);
    const int energyBits = xml.getIntValue(QStringLiteral("energyMaxBits"), b);
    auto intParam = [&](const char *key) { return xml.getIntBoardParameterValue(QLatin1String(key), b); };
    auto doubleParam = [&](const char *key) {
        return xml.getDoubleBoardParameterValue(QLatin1String(key), b);
    };
    const int psdBins = intParam("SW_PARAMETER_PSDBINCOUNT");
    const int tDistBins = intParam("SW_PARAMETER_DISTRIBUTION_BINCOUNT");
    const int tDiffBins = intParam("SW_PARAMETER_DIFFERENCE_BINCOUNT");
    const double tDist0 = doubleParam("SW_PARAMETER_TIME_DISTRIBUTION_CH_T0");
    const double tDist1 = doubleParam("SW_PARAMETER_TIME_DISTRIBUTION_CH_T1");
    const double tDiff0 = doubleParam("SW_PARAMETER_TIME_DIFFERENCE_CH_T0");
    const double tDiff1 = doubleParam("SW_PARAMETER_TIME_DIFFERENCE_CH_T1");
    const int sampleTime = xml.getIntValue(QStringLiteral("sampleTime"), b);
    const int e2dBins = intParam("SW_PARAMETER_E2D_BINCOUNT");
    const int psd2dBins = intParam("SW_PARAMETER_PSD2D_BINCOUNT");
    const int tof2dBins = intParam("SW_PARAMETER_TOF2D_BINCOUNT");
    const int recordLength = intParam("SRV_PARAM_RECLEN");
    // An unknown or missing name gives the factor 1, without a message.
    const unsigned downsampling = cfg.waveDownsamplingNames.value(
        xml.getStringBoardParameterValue(QStringLiteral("SRV_PARAM_WAVEFORM_DOWNSAMPLING"), b), 1u);
    const int family = xml.getIntValue(QStringLiteral("family"), b);
    // The parameter is looked up for family 5 only; any other family gets false whatever the file
    // holds.
    const bool fineRes =
        family == 5 && xml.getBooleanBoardParameterValue(QStringLiteral("SRV_PARAM_ANALOGTR_FINERES_ENABLE"), b);

    using namespace inputlimits;
    // Must stay ahead of the channel loop, which runs channelCount times and asks the parser for
    // several values in each round, and ahead of the board's construction from the bit and bin
    // counts.
    if (!withinRange({{"channelCount", channelCount, kBoardChannels},
                      {"adcBitCount", adcBits, kSampleBits},
                      {"tracesBitCount", tracesBits, kSampleBits},
                      {"energyMaxBits", energyBits, kSampleBits},
                      {"SW_PARAMETER_PSDBINCOUNT", psdBins, kAxisBins},
                      {"SW_PARAMETER_DISTRIBUTION_BINCOUNT", tDistBins, kAxisBins},
                      {"SW_PARAMETER_DIFFERENCE_BINCOUNT", tDiffBins, kAxisBins},
                      {"SW_PARAMETER_E2D_BINCOUNT", e2dBins, kAxisBins},
                      {"SW_PARAMETER_PSD2D_BINCOUNT", psd2dBins, kAxisBins},
                      {"SW_PARAMETER_TOF2D_BINCOUNT", tof2dBins, kAxisBins}},
                     QStringLiteral("board %1").arg(b)))
        return false;

    const QString dppType = xml.getStringValue(QStringLiteral("dppType"), b);
    // An unknown type does not refuse the board. It stays FW_UNDEF, which also switches off the
    // reading of the discriminator mode and the pole-zero value below.
    firmwareType_t firmware = FW_UNDEF;
    if (cfg.firmwareTypeNames.contains(dppType))
        firmware = cfg.firmwareTypeNames.value(dppType);
    else
        LOG_ERROR(QStringLiteral("Unknown value '") + dppType + QStringLiteral("' for dppType. Leaving FW_UNDEF."));
    const QString roc = QStringLiteral("rocFirmware");
    const QString amc = QStringLiteral("amcFirmware");
    const unsigned rocMajor = firmwareNumber(xml, roc, QStringLiteral("major"), b);
    const unsigned rocMinor = firmwareNumber(xml, roc, QStringLiteral("minor"), b);
    const unsigned rocBuild = firmwareNumber(xml, roc, QStringLiteral("build"), b);
    const unsigned amcMajor = firmwareNumber(xml, amc, QStringLiteral("major"), b);
    const unsigned amcMinor = firmwareNumber(xml, amc, QStringLiteral("minor"), b);
    const unsigned amcBuild = firmwareNumber(xml, amc, QStringLiteral("build"), b);

    // Other firmware and families keep UNDEFINED for each channel, with no lookup and no error
    // line.
    const bool readsDiscr = firmware == DPP_PSD &&
                            (family == 11 || family == 14 || family == 4113 || family == 4260 || family == 4391);
    QString holdOffKey;
    // The first key with a value for this board wins, in the order channel, group, board. The
    // choice is made once here, and the loop below then reads the chosen key for each channel.
    for (const char *key : {"SRV_PARAM_CH_TRG_HOLDOFF", "SRV_PARAM_GR_TRG_HOLDOFF", "SRV_PARAM_TRG_HOLDOFF"}) {
        if (holdOffKey.isEmpty() && !xml.getBoardParameterValue(QLatin1String(key), b).isEmpty())
            holdOffKey = QLatin1String(key);
    }
    const QString poleZeroKey = QStringLiteral("SRV_PARAM_CH_TRAP_POLEZERO");
    const bool hasPoleZero = !xml.getBoardParameterValue(poleZeroKey, b).isEmpty();
    QVector<DPPChannel::trigType_t> discr;
    QVector<unsigned> holdOffs;
    QVector<double> poleZeros;
    QVector<bool> enabled;
    QStringList labels, above, below;
    QVector<int> bins;
    // Each round appends exactly one element to every list, also when a parameter is missing, so
    // that index c means the same channel in all of them. A new branch must not skip an append.
    for (int c = 0; c < channelCount; ++c) {
        DPPChannel::trigType_t mode = DPPChannel::UNDEFINED;
        if (readsDiscr) {
            const QString text = xml.getStringChannelParameterValue(QStringLiteral("SRV_PARAM_CH_DISCR_MODE"), b, c);
            if (cfg.trigTypeNames.contains(text))
                mode = cfg.trigTypeNames.value(text);
            else
                LOG_ERROR(QStringLiteral("Unknown value '") + text + QStringLiteral("' for trigType. Leaving UNDEFINED."));
        }
        discr.append(mode);
        if (holdOffKey.isEmpty()) {
            LOG_WARN(QStringLiteral("Parameter 'SRV_PARAM*TRG_HOLDOFF' not found in configuration file "
                                    "for channel %1 of board %2").arg(c).arg(b));
            // The 0 keeps the list in step with the channel numbers.
            holdOffs.append(0);
        } else {
            holdOffs.append(static_cast<unsigned>(xml.getIntChannelParameterValue(holdOffKey, b, c)));
        }
        double poleZero = 0.0;
        // The missing parameter is worth a warning for DPP_PHA alone; channels of other firmware
        // take 0.0 silently.
        if (firmware == DPP_PHA) {
            if (hasPoleZero)
                poleZero = xml.getDoubleChannelParameterValue(poleZeroKey, b, c);
            else
                LOG_WARN(QStringLiteral("Parameter 'SRV_PARAM_CH_TRAP_POLEZERO' not found in configuration "
                                        "file for channel %1 of board %2 with DPP-PHA firmware").arg(c).arg(b));
        }
        poleZeros.append(poleZero);
        enabled.append(xml.getBooleanChannelParameterValue(QStringLiteral("SRV_PARAM_CH_ENABLED"), b, c));
        labels.append(channelLabel(xml, b, c));
        // A name that is not in the table gives 0 bins, without a message.
        bins.append(cfg.binCountNames.value(
            xml.getStringChannelParameterValue(QStringLiteral("SRV_PARAM_CH_SPECTRUM_NBINS"), b, c), 0));
        above.append(xml.getStringChannelParameterValue(QStringLiteral("SW_PARAMETER_PARTICLE_ABOVE_DISC_LABEL"), b, c));
        below.append(xml.getStringChannelParameterValue(QStringLiteral("SW_PARAMETER_PARTICLE_BELOW_DISC_LABEL"), b, c));
    }
    // The traces are read before the board is created, so the early return has no allocated board
    // to release.
    Traces traces;
    if (!readTraces(xml, b, traces))
        return false;
    // Many neighbouring arguments share a type, so the compiler will not notice a swapped pair.
    // Mind the end of the list: `below` goes before `above`, the reverse of how they are declared
    // and filled in this function.
    cfg.AddBoardAndChannels(new DPPBoard(
        connected, active, b, static_cast<unsigned>(channelCount), label, modelName, serialNumber, id,
        adcBits, tracesBits, traces.analogLists, traces.digitalLists, traces.analog, traces.digital,
        psdBins, tDistBins, tDiffBins, tDist0, tDist1, tDiff0, tDiff1, e2dBins, psd2dBins, tof2dBins,
        recordLength, downsampling, fineRes, energyBits, sampleTime, family, firmware, rocMajor,
        rocMinor, rocBuild, amcMajor, amcMinor, amcBuild, discr, holdOffs, poleZeros, enabled,
        labels, bins, below, above));
    return true;
}

// Called after the board loop, since it turns channel identifiers and a board code from the file
// into indices. Values go straight into `cfg`, so those read before a refusal stay there.
bool readCoincidenceAndEventBuilding(Configuration &cfg, const XmlParser &xml) {
    cfg.coincidenceMode = lookup(cfg.coincidenceModeNames, xml.getStringValue(QStringLiteral("coincidenceMode")),
                                 QStringLiteral("coincidenceMode"), SINGLES, QStringLiteral("SINGLES"));
    cfg.coincidenceWindow = xml.getDoubleValue(QStringLiteral("coincidenceWindow"));
    cfg.referenceChannel = channelIndex(cfg, xml.getStringValue(QStringLiteral("referenceChannel")));
    const QString referenceBoard = xml.getStringValue(QStringLiteral("referenceBoard"));
    // An empty entry means board 0. A code that is given but not found comes back negative and
    // refuses the file, unlike the mode names, which fall back to a default.
    cfg.referenceBoard = referenceBoard.isEmpty() ? 0 : DPPBoard::findBoardUnivocalCode(referenceBoard);
    if (cfg.referenceBoard < 0)
        return fail(QStringLiteral("Unable to find reference board for coincidence mode"));
    cfg.evtBldMode = lookup(cfg.eventBuildingModeNames, xml.getStringValue(QStringLiteral("evtBldMode")),
                            QStringLiteral("eventBuildingMode"), EVTBLD_NONE, QStringLiteral("NONE"));
    cfg.evtBldNCh = xml.getIntValue(QStringLiteral("evtBldNCh"));
    for (const ParameterXml &e : xml.GetSetupParam(QStringLiteral("evtBldChannels"),
                                                   QStringLiteral("virtualChannelsMemento")))
        cfg.AddEvtBld_Channel(static_cast<unsigned>(channelIndex(cfg, e.content)));
    cfg.evtBldMajority = xml.getIntValue(QStringLiteral("evtBldMajority"));
    cfg.evtBldTimeWindow = xml.getDoubleValue(QStringLiteral("evtBldTimeWindow"));
    // Pairs each XML key with the field it fills, so that one loop reads and checks them all. The
    // key also names the field in the error message.
    const std::pair<const char *, int *> ints[] = {
        {"virtualChannelEbin", &cfg.virtualChannelEbin},     {"virtualChannelPSDbin", &cfg.virtualChannelPSDbin},
        {"virtualChannelTbin", &cfg.virtualChannelTbin},     {"virtualChannelTOFbin", &cfg.virtualChannelTOFbin},
        {"virtualChannelE2dbin", &cfg.virtualChannelE2dbin}, {"virtualChannelPSD2dbin", &cfg.virtualChannelPSD2dbin}};
    // The value is stored before it is checked, so the one that fails the check remains in the
    // configuration.
    for (const auto &[key, field] : ints) {
        *field = xml.getIntValue(QLatin1String(key));
        if (!withinRange({{key, *field, inputlimits::kAxisBins}}, QStringLiteral("the virtual channel")))
            return false;
    }
    const std::pair<const char *, double *> doubles[] = {
        {"virtualChannelTmin", &cfg.virtualChannelTmin},
        {"virtualChannelTmax", &cfg.virtualChannelTmax},
        {"virtualChannelTOFmin", &cfg.virtualChannelTOFmin},
        {"virtualChannelTOFmax", &cfg.virtualChannelTOFmax},
        {"virtualChannelCoarseGain", &cfg.virtualChannelCoarseGain},
        {"virtualChannelCalibrationC0", &cfg.virtualChannelCalibrationC0},
        {"virtualChannelCalibrationC1", &cfg.virtualChannelCalibrationC1},
        {"virtualChannelCalibrationC2", &cfg.virtualChannelCalibrationC2}};
    for (const auto &[key, field] : doubles)
        *field = xml.getDoubleValue(QLatin1String(key));
    cfg.virtualChannelCalibrationUnit = xml.getStringValue(QStringLiteral("virtualChannelCalibrationUnit"));
    // Comes last, when the virtual channel's settings are all in `cfg`. Those settings are read
    // and checked in the mode EVTBLD_NONE too; only the channel itself is left out then.
    if (cfg.evtBldMode != EVTBLD_NONE)
        cfg.AddVirtualChannel(new VirtualChannel(0));
    return true;
}

// Has no failing result: an unknown name takes its default and the load goes on.
void readListOutput(Configuration &cfg, const XmlParser &xml) {
    cfg.acquisitionMode = lookup(cfg.acquisitionModeNames, xml.getStringValue(QStringLiteral("acquisitionMode")),
                                 QStringLiteral("wavesEnabled"), false, QStringLiteral("LIST"));
    // The output path is not taken from the file; it starts as the current folder.
    cfg.SetOutputPath(QDir::currentPath());
    cfg.runId = xml.getStringValue(QStringLiteral("runId"));
    auto flag = [&](const char *key) { return CBool::toBool(xml.getStringValue(QLatin1String(key))); };
    cfg.autoIncrementRunId = flag("autoIncrementRunId");
    cfg.saveRaw = flag("saveRaw");
    cfg.saveUnfiltered = flag("saveUnfiltered");
    cfg.saveFiltered = flag("saveFiltered");
    cfg.dataSocket = flag("dataSocket");
    cfg.limitedFileSize = flag("limitedFileSize");
    cfg.fileSize = xml.getDoubleValue(QStringLiteral("fileSize"));
    cfg.listTimeSorting = flag("listTimeSorting");
    cfg.setEnergyListSaving(lookup(cfg.energyListSavingNames, xml.getStringValue(QStringLiteral("energyFormatList")),
                                   QStringLiteral("energyListSaving"), ADCCH, QStringLiteral("ADCCH")));
    cfg.fileFormatList = lookup(cfg.listOutputTypeNames, xml.getStringValue(QStringLiteral("fileFormatList")),
                                QStringLiteral("listOutputType"), LIST_ROOT, QStringLiteral("ROOT"));
    const QString option = xml.getStringValue(QStringLiteral("savingOptionList"));
    if (cfg.listOutputOptionNames.contains(option)) {
        cfg.savingOptionList = cfg.listOutputOptionNames.value(option);
    } else {
        LOG_ERROR(QStringLiteral("Unknown value '") + option +
                  QStringLiteral("for listOutputOption. Using default 'NCHFILES'."));
        cfg.savingOptionList = NCHFILES;
    }
}

// The first of the "acquisitionMemento" lists of that name; null with the
// ERROR when there is none.
const QVector<ParameterXml> *mementoEntries(const XmlParser &xml, const QString &name,
                                            QVector<ParameterXml> &entries) {
    const QVector<ParameterXml> lists = xml.GetSetupParam(name, QStringLiteral("acquisitionMemento"));
    // `entries` is left as it was here, so callers must test the returned pointer first. A list
    // that exists but has no entries is no error: it gives a valid pointer to an empty vector.
    if (lists.isEmpty()) {
        LOG_ERROR(QStringLiteral("Unable to find '%1' parameter in configuration.xml file").arg(name));
        return nullptr;
    }
    if (lists.size() > 1)
        LOG_WARN(QStringLiteral("Found more instances of '%1' parameter in configuration.xml file. Using the first one").arg(name));
    // Assigns rather than appends, so a caller can use the same vector for its next list.
    entries = xml.GetChildParam(lists.first(), QStringLiteral("entry"));
    return &entries;
}

// A missing child gives an empty text, just like an empty one. Through lookup() a missing "value"
// thus ends in the default with an ERROR.
QString childText(const XmlParser &xml, const ParameterXml &entry, const char *name) {
    const QVector<ParameterXml> found = xml.GetChildParam(entry, QLatin1String(name));
    return found.isEmpty() ? QString() : found.first().content;
}

// Both lists must be present or the load fails; a single entry with an unknown plot type is only
// skipped. As the second list is read last, the formats and saving flags from before are already
// stored when it turns out to be missing.
bool readSpectrumOutput(Configuration &cfg, const XmlParser &xml) {
    QVector<ParameterXml> entries;
    if (!mementoEntries(xml, QStringLiteral("fileFormatSpectrumMap"), entries))
        return false;
    for (const ParameterXml &entry : entries) {
        plotType_t type;
        // An unknown type is skipped without a message here, while the loop over the saving flags
        // warns about it.
        if (!plotTypeOf(cfg, childText(xml, entry, "key"), type))
            continue;
        const bool energy = type == ENERGY;
        // The fallback depends on the plot: N42 for ENERGY, TXT for the others. If a type occurs
        // twice, say by its full and its short name, the later entry replaces the earlier one.
        cfg.spectrumFileFormat[type] =
            lookup(cfg.spectrumOutputTypeNames, childText(xml, entry, "value"), QStringLiteral("spectrumOutputType"),
                   energy ? SPECTRUM_N42 : SPECTRUM_TXT, QString::fromLatin1(energy ? "N42" : "TXT"));
    }
    auto flag = [&](const char *key) { return CBool::toBool(xml.getStringValue(QLatin1String(key))); };
    cfg.saveSpectraOnStop = flag("saveSpectraOnStop");
    cfg.periodicSpectraSaving = flag("periodicSpectraSaving");
    cfg.spectraAutomaticSavePeriod = xml.getDoubleValue(QStringLiteral("spectraAutomaticSavePeriod"));
    if (!mementoEntries(xml, QStringLiteral("spectrumTypeSavingEnabled"), entries))
        return false;
    for (const ParameterXml &entry : entries) {
        const QString key = childText(xml, entry, "key");
        plotType_t type;
        if (!plotTypeOf(cfg, key, type)) {
            LOG_WARN(QStringLiteral("Spectrum type '") + key + QStringLiteral("' ignored for saving."));
            continue;
        }
        cfg.spectrumTypeSavingEnabled[type] = CBool::toBool(childText(xml, entry, "value"));
    }
    return true;
}

// Why the settings file gives no board, for the log.
QString noBoardReason(const QString &path) {
    // Tested from the general to the particular, so that the log gives the first cause: no file,
    // then a folder or a file without read permission, and only then the contents.
    const QFileInfo file(path);
    if (!file.exists())
        return QStringLiteral("Settings file %1 not found").arg(path);
    if (!file.isFile() || !file.isReadable())
        return QStringLiteral("Settings file %1 not readable").arg(path);
    return QStringLiteral("Settings file %1 holds no readable board").arg(path);
}

} // namespace

// The steps return at the first refusal, and nothing is rolled back: if board 2 is refused, boards
// 0 and 1 remain in the configuration. After false the caller must not take it for a complete
// setup.
bool SetupFromSettingsFile(Configuration &configuration, const QString &path) {
    const XmlParser xml(path);
    if (xml.getBoardCount() == 0) {
        LOG_ERROR(noBoardReason(path));
        return false;
    }
    for (int b = 0; b < xml.getBoardCount(); ++b) {
        if (!readBoard(configuration, xml, b))
            return false;
    }
    if (!readCoincidenceAndEventBuilding(configuration, xml))
        return false;
    // Each bin count may be within its own limit while the plots together need too much memory, so
    // the total is checked once the boards and the virtual channel are set. The shift by 20 turns
    // bytes into whole MiB, rounded down: 5000000 bytes show as 4.
    if (!plotmemory::fits(configuration))
        return fail(QStringLiteral("The two-dimensional plots of SW_PARAMETER_E2D_BINCOUNT, "
                                   "SW_PARAMETER_PSD2D_BINCOUNT and SW_PARAMETER_TOF2D_BINCOUNT "
                                   "need %1 MiB: up to %2 MiB is valid")
                        .arg(plotmemory::bytes(configuration) >> 20)
                        .arg(inputlimits::plotMemoryBytes() >> 20));
    readListOutput(configuration, xml);
    return readSpectrumOutput(configuration, xml);
}
