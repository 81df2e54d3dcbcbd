#pragma once

// Enumerations shared by the whole plot program. The values are fixed: they
// index arrays, travel in "SET" lines and are written into files. Their text
// forms are the name tables of Configuration.

// Plot types; 7 and 8 only name canvases (waveforms, calibration fit), no
// histogram has them.
enum plotType_t : int {
    ENERGY = 0,
    PSD = 1,
    TIME_DISTRIBUTION = 2,
    DELTA_T = 3,
    ENERGY_PSD = 4,
    ENERGY_ENERGY = 5,
    TOF_ENERGY = 6,
    WAVEFORM = 7,
    CALIBRATION_FIT = 8,
    MCS = 9
};
// Arrays indexed by plot type (spectrum formats, saving switches) hold 0 to 9.
inline constexpr int PLOT_TYPE_COUNT = 10;

// RAW: every event; UNFILTERED: after quality and rejection checks;
// FILTERED: after cuts and coincidence.
enum filterLevel_t : int { RAW = 0, UNFILTERED = 1, FILTERED = 2 };
inline constexpr int FILTER_LEVEL_COUNT = 3;

// Filter levels as a set, one bit per level: the levels that get one event
// alike.
using LevelSet = unsigned char;
constexpr LevelSet levelBit(filterLevel_t level) {
    return static_cast<LevelSet>(1U << level);
}
inline constexpr LevelSet kAllLevels = levelBit(RAW) | levelBit(UNFILTERED) | levelBit(FILTERED);
// Calls visit(level) for each level of the set, in level order.
template <typename Visit> void forEachLevel(LevelSet levels, Visit &&visit) {
    for (int level = 0; level < FILTER_LEVEL_COUNT; ++level) {
        if (levels & (1U << level))
            visit(static_cast<filterLevel_t>(level));
    }
}

enum coincidenceMode_t : int {
    SINGLES = 0,
    COUPLES = 1,
    ONE2ALL = 2,
    ONEVETOALL = 3,
    ONEBRDVETO = 4
};

enum eventBuildingMode_t : int { EVTBLD_NONE = 0, ADDBACK = 1 };

enum runningMode_t : int {
    ONLINE = 0,
    OFFLINE = 1,
    IMPORTED_SPECTRA = 2,
    IMPORTED_LIST = 3,
    RUNNING_MODE_UNSET = 4
};

enum offlineType_t : int {
    OFFLINE_BUFFERS = 0,
    OFFLINE_LIST = 1,
    OFFLINE_SPECTRA = 2,
    OFFLINE_NONE = 3
};

enum listOutputType_t : int { LIST_CSV = 0, LIST_BIN = 1, LIST_ROOT = 2 };

// SINGLEFILE: one list file per filter level; NCHFILES: one per channel.
enum listOutputOption_t : int { SINGLEFILE = 0, NCHFILES = 1 };

enum energyListSaving_t : int { ADCCH = 0, CALIB = 1, BOTH = 2 };

enum spectrumOutputType_t : int {
    SPECTRUM_TXT = 0,
    SPECTRUM_N42 = 1,
    SPECTRUM_TXT3 = 2,
    SPECTRUM_TKA = 3,
    SPECTRUM_IEC = 4,
    SPECTRUM_SPE = 5,
    SPECTRUM_CSV = 6,
    SPECTRUM_JSON = 7
};

// Four cuts exist per channel; the cut stage applies the first three.
enum cutVariable_t : int { CUT_ENERGY = 0, CUT_PSD = 1, CUT_TIME = 2, CUT_TOF = 3 };
enum cutLevel_t : int { CUT_LOW = 0, CUT_HIGH = 1 };

enum rejectionType_t : int { REJ_SATURATION = 0, REJ_PILEUP = 1 };

enum axisType_t : int { AXIS_X = 0, AXIS_Y = 1, AXIS_Z = 2 };

// FW_UNDEF: the settings text named none of the three firmware types.
enum firmwareType_t : int { DPP_PHA = 0, DPP_PSD = 1, DPP_QDC = 2, FW_UNDEF = 3 };

// Trace slots of a board: two analog, then four digital.
enum traceType_t : int {
    ANALOG_TRACE_0 = 0,
    ANALOG_TRACE_1 = 1,
    DIGITAL_TRACE_0 = 2,
    DIGITAL_TRACE_1 = 3,
    DIGITAL_TRACE_2 = 4,
    DIGITAL_TRACE_3 = 5
};
inline constexpr int ANALOG_TRACE_SLOTS = 2;
inline constexpr int DIGITAL_TRACE_SLOTS = 4;

// The ten traces of a channel's count-rate graph.
enum mcsTrace_t : int {
    MCS_INPUT = 0,
    MCS_PILEUP = 1,
    MCS_SATURATION = 2,
    MCS_ENERGY_CUT = 3,
    MCS_PSD_CUT = 4,
    MCS_TIME_CUT = 5,
    MCS_SINGLES = 6,
    MCS_OUTPUT = 7,
    MCS_PARTICLE0 = 8,
    MCS_PARTICLE1 = 9
};
inline constexpr int MCS_TRACE_COUNT = 10;

// Unit a time axis is shown in; histogram time axes always hold ns.
enum timeUnit_t : int { TIME_NS = 0, TIME_US = 1, TIME_MS = 2 };

// Below, or at and above, a channel's PSD threshold.
enum particle_t : int { PARTICLE_BELOW = 0, PARTICLE_ABOVE = 1 };

// The cut variable a plot window shows cuts of: plot types 0 to 3 map onto
// themselves, every other plot type onto -1.
constexpr int plotType2cutVariable(plotType_t type) {
    return (type >= ENERGY && type <= DELTA_T) ? static_cast<int>(type) : -1;
}
