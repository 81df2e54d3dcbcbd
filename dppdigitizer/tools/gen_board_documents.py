#!/usr/bin/env python3
"""Writes the per-board parameter documents of data/dppdigitizer/ (one per family and
DPP code). Times are in ns, converted to the register's sample units by the plug-in;
their limits and defaults follow the family's sampling period. Register addresses
and masks follow the simulator's register table; dppdigitizer/tests check the
written documents against it. Run from anywhere after changing a parameter."""
import math
import os

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
OUT = os.path.join(ROOT, "data/dppdigitizer")


def chreg(low):
    return {"regaddrexpr": "0x1000 | (idx << 8) | 0x%02X" % low}


def grpreg(low):
    """Channel parameter held in the register of the channel's group of eight."""
    return {"regaddrexpr": "0x1000 | ((idx >> 3) << 8) | 0x%02X" % low}


def rng(mn, mx, incr, defval=None, uom="UOM_LSB"):
    a = {"min": str(mn), "max": str(mx), "incr": str(incr), "uom": uom}
    if defval is not None:
        a["defval"] = str(defval)
    return a


def lst(category, values, defval, regvalues=None):
    return {"category": category, "defval": defval, "_values": values, "_regvalues": regvalues}


BOOL = ["FALSE", "TRUE"]


def merge(*dicts):
    out = {}
    for d in dicts:
        out.update(d)
    return out


def boolean(defval):
    return lst("BOOLEANS", BOOL, defval)


# Plug-in conversions of a time in ns to a register field counting 1, 4 or 8 samples.
CONVERSIONS = {1: ("NanoToSample", "SampleToNano"), 4: ("NanoToSample4", "SampleToNano4"),
               8: ("NanoToSample8", "SampleToNano8")}


def number(v):
    return str(int(v)) if float(v).is_integer() else str(v)


def timed(period, fields, default, unit=1, first=0, **functions):
    """A time in ns in a register field that counts `unit` samples a step, from
    `first` to `fields` steps; `default` is in ns."""
    step = unit * period
    valtoreg, regtoval = CONVERSIONS[unit]
    attrs = merge({"valtoreg": valtoreg, "regtoval": regtoval}, functions,
                  rng(first * step, fields * step, step, default, "UOM_NANOSECONDS"))
    for key in ("min", "max", "incr", "defval"):
        attrs[key] = number(attrs[key])
    return attrs


def dc_offset(**hooks):
    """DC offset in percent of full scale; the plug-in turns it into the 16-bit
    DAC code through the unit's polarity and its calibration P0 (gain) and
    P1 (offset)."""
    return merge(chreg(0x98), {"mask": "0xFFFF", "valtoreg": "DC_OFFValToReg",
                               "regtoval": "DC_OFFRegToVal"}, hooks,
                 rng(0, 100, 0.01, 50, "UOM_PERCENT"))


# DC offset calibration, baseline = P0 * setting + P1: neutral until measured
# or loaded from the board flash.
DC_CAL_GAIN = merge({"regaddr": "0"}, rng(-1e6, 1e6, 0, 1, "UOM_ADIM"))
DC_CAL_OFFSET = merge({"regaddr": "0"}, rng(-1e6, 1e6, 0, 0, "UOM_ADIM"))


def P(codename, **attrs):
    return (codename, attrs)


def board(period, extras_option=2):
    """extras_option: 2 (extended time tag) where the firmware's headers carry
    the extension; the waveform firmware's do not (0)."""
    return [
        P("ACQRUNNING", **merge({"regaddr": "0x8104", "mask": "0x4", "accesstype": "READONLY"},
                                {"category": "BOOLEANS", "_values": BOOL})),
        P("PLLLOCKED", **merge({"regaddr": "0x8104", "mask": "0x80", "accesstype": "READONLY"},
                               {"category": "BOOLEANS", "_values": BOOL})),
        P("STARTMODE", **merge({"regaddr": "0x8100", "mask": "0x3"},
                               lst("START_MODES", ["START_MODE_SW", "START_MODE_S_IN",
                                                   "START_MODE_FIRST_TRG", "START_MODE_LVDS"],
                                   "START_MODE_SW", [0, 1, 2, 3]))),
        P("TRG_SW_ENABLE", **merge({"regaddr": "0x810C", "mask": "0x80000000"}, boolean("TRUE"))),
        P("TRG_EXT_ENABLE", **merge({"regaddr": "0x810C", "mask": "0x40000000"}, boolean("FALSE"))),
        P("TRG_SW_OUT_PROPAGATE", **merge({"regaddr": "0x8110", "mask": "0x80000000"}, boolean("FALSE"))),
        P("TRG_EXT_OUT_PROPAGATE", **merge({"regaddr": "0x8110", "mask": "0x40000000"}, boolean("FALSE"))),
        P("IOLEVEL", **merge({"regaddr": "0x811C", "mask": "0x1"},
                             lst("IO_LEVELS", ["IOLEVEL_NIM", "IOLEVEL_TTL"], "IOLEVEL_NIM"))),
        P("CHSHUTDOWN", **merge({"regaddr": "0x8104", "mask": "0x80000", "accesstype": "READONLY"},
                                {"category": "BOOLEANS", "_values": BOOL})),
        P("CHOVERTEMP", **merge({"regaddr": "0x81C4", "mask": "0xFFFF", "accesstype": "READONLY"},
                                rng(0, 65535, 1, None, "UOM_ADIM"))),
        P("WAVEFORMS", **merge({"regaddr": "0x8000", "mask": "0x10000"}, boolean("FALSE"))),
        P("EXTRAS", **merge({"regaddr": "0x8000", "mask": "0x20000"}, boolean("TRUE"))),
        # the event format always carries time tags and energies
        P("TIMETAG", **merge({"regaddr": "0"}, boolean("TRUE"))),
        P("ENERGY", **merge({"regaddr": "0"}, boolean("TRUE"))),
        P("EXTRAS_OPT", **merge({"regaddr": "0x8000", "mask": "0x70000000"}, rng(0, 7, 1, extras_option, "UOM_ADIM"))),
        # record length: 1000 samples; the register counts 8 samples and is written
        # to every channel at once
        P("RECLEN", **merge({"regaddr": "0x8020", "mask": "0x3FFF"},
                            timed(period, 16383, 1000 * period, unit=8, first=1))),
        P("EVENTAGGR", **merge({"regaddr": "0x8034", "mask": "0x3FF"}, rng(1, 1023, 1, 32, "UOM_COUNTS"))),
        P("NABLT", **merge({"regaddr": "0xEF1C", "mask": "0x3FF"}, rng(1, 1023, 1, 16, "UOM_COUNTS"))),
        P("MANUAL_FLUSH", **merge({"regaddr": "0x818C", "accesstype": "WRITEONLY", "acqon": "TRUE"},
                                  rng(0, 1, 1, 0, "UOM_ADIM"))),
        P("AUTOALLOC_BUFFERS", **merge({"regaddr": "0"}, boolean("TRUE"))),
        P("SW_TRG_AT_START", **merge({"regaddr": "0"}, boolean("FALSE"))),
        # every family keeps an ADC calibration in its flash; at a start and on
        # request it is loaded from there or made by the library
        P("ADCCALIB_ONSTART_ENABLE", **merge({"regaddr": "0"}, boolean("FALSE"))),
        P("ADCCALIB_FROMFLASH_ENABLE", **merge({"regaddr": "0"}, boolean("FALSE"))),
    ]


TRACE_PROBES_ANALOG = ["VPROBE_INPUT", "VPROBE_CFD", "VPROBE_BASELINE", "VPROBE_TRAPEZOID",
                       "VPROBE_DELTA", "VPROBE_DELTA2"]
TRACE_PROBES_DIGITAL = ["VPROBE_TRIGGER", "VPROBE_GATE", "VPROBE_GATE_SHORT", "VPROBE_PEAKING",
                        "VPROBE_OVER_THRESHOLD", "VPROBE_PILEUP", "VPROBE_COINCIDENCE"]


ANALOG_PROBE_MASKS = ["0x3000", "0xC000"]
DIGITAL_PROBE_MASKS = ["0xF000000", "0x700000"]


# PHA firmware (Borvin, Cadrel): the digital probe field has no code 0 for
# these probes; each probe's code, as the decoders name them.
PHA_DIGITAL_CODES = [1, 2, 4, 5, 6, 7, 8]
# PHA firmware: the second analog trace's probes and their codes (code 2 has
# no probe the definitions name).
PHA_ANALOG1 = (["VPROBE_INPUT", "VPROBE_DELTA2", "VPROBE_DELTA"], [0, 1, 3])


def traces(analog, digital, digital_codes=None, analog1=None):
    """One element per trace slot (analog slots first), told apart by idxmask; each
    selects its probe in a field of the board configuration. digital_codes, when
    given, are the register codes of the first digital slot's probes; analog1
    (probes, codes) the second analog slot's."""
    out = []
    for slot in range(analog + digital):
        is_analog = slot < analog
        k = slot if is_analog else slot - analog
        masks = ANALOG_PROBE_MASKS if is_analog else DIGITAL_PROBE_MASKS
        if k >= len(masks):
            continue
        probes = TRACE_PROBES_ANALOG if is_analog else TRACE_PROBES_DIGITAL
        codes = list(range(4 if is_analog else 8))
        if not is_analog and k == 0 and digital_codes:
            codes = digital_codes
        if is_analog and k == 1 and analog1:
            probes, codes = analog1
        out.append(P("VTRACE_PROBE", **merge(
            {"regaddr": "0x8000", "mask": masks[k], "idxmask": "0x%X" % (1 << slot), "acqon": "TRUE"},
            lst("VIRTUAL_PROBES", probes[:len(codes)], probes[0], codes))))
    return out


LVDS = [
    P("LVDSGRP_DIRECTION", **merge({"regaddr": "0x81A0", "maskexpr": "1 << idx"},
                                   rng(0, 1, 1, 0, "UOM_ADIM"))),
    P("LVDSGRP_MODE", **merge({"regaddr": "0x81A0", "maskexpr": "0xF << (8 + 4 * idx)"},
                              rng(0, 15, 1, 0, "UOM_ADIM"))),
]

def ch_common(period):
    return [
    P("CH_ENABLED", **merge({"regaddr": "0x8120", "maskexpr": "1 << idx"}, boolean("TRUE"))),
    # the DAC is written over a serial interface: wait until it is free
    P("CH_DCOFFSET", **dc_offset(preset="WaitSPIFreeDCOffset")),
    P("CH_INDYN", **merge(chreg(0x28), {"mask": "0x1"},
                          lst("INPUT_DYNAMICS", ["INDYN_2_0_VPP", "INDYN_0_5_VPP"], "INDYN_2_0_VPP"))),
    # pre-trigger: 64 samples; the register counts 4 samples
    P("CH_PRETRG", **merge(chreg(0x38), {"mask": "0x1FF"}, timed(period, 511, 64 * period, unit=4))),
    P("CH_THRESHOLD", **merge(chreg(0x64), {"mask": "0x3FFF", "acqon": "TRUE"}, rng(0, 16383, 1, 100))),
    P("CH_TRG_HOLDOFF", **merge(chreg(0x54), {"mask": "0xFFFF"}, timed(period, 65535, 64 * period))),
    P("CH_POLARITY", **merge(chreg(0x80), {"mask": "0x10000"},
                             lst("POLARITIES", ["POLARITY_POSITIVE", "POLARITY_NEGATIVE"],
                                 "POLARITY_NEGATIVE"))),
    P("CH_BLINE_NSMEAN", **merge(chreg(0x80), {"mask": "0x700000"},
                                 lst("BLINE_NSMEAN", ["BLINE_NSMEAN_FIXED", "BLINE_NSMEAN_16",
                                                      "BLINE_NSMEAN_64", "BLINE_NSMEAN_256",
                                                      "BLINE_NSMEAN_1024"],
                                     "BLINE_NSMEAN_256", [0, 1, 2, 3, 4]))),
    P("CH_SELF_TRG_ENABLE", **merge(chreg(0x80), {"mask": "0x1000000"}, boolean("TRUE"))),
    P("CH_ADC_TEMPERATURE", **merge(chreg(0xA8), {"mask": "0xFF", "accesstype": "READONLY"},
                                    rng(0, 255, 1, None, "UOM_CELSIUS"))),
    P("CH_TIME_OFFSET", **merge({"regaddr": "0"}, rng(-1000000, 1000000, 1, 0, "UOM_NANOSECONDS"))),
    P("CH_DC_OFFSET_CALIBRATION_P0", **DC_CAL_GAIN),
    P("CH_DC_OFFSET_CALIBRATION_P1", **DC_CAL_OFFSET),
    ]


def gates(period, short_gate, register=chreg):
    """Integration gates and the gate's start before the trigger."""
    out = [P("CH_GATE", **merge(register(0x58), {"mask": "0xFFF"},
                                timed(period, 4095, 100 * period, first=1)))]
    if short_gate:
        out.append(P("CH_GATESHORT", **merge(register(0x5C), {"mask": "0xFFF"},
                                             timed(period, 4095, 24 * period, first=1))))
    out.append(P("CH_GATEPRE", **merge(register(0x60), {"mask": "0xFF"}, timed(period, 255, 8 * period))))
    return out


def ch_psd(period):
    return [
    P("CH_CGAIN", **merge(chreg(0x80), {"mask": "0x7"}, rng(0, 5, 1, 1, "UOM_ADIM"))),
    P("CH_DISCR_MODE", **merge(chreg(0x80), {"mask": "0x40"},
                               lst("DISCR_MODES", ["DISCR_MODE_LED", "DISCR_MODE_CFD"], "DISCR_MODE_CFD"))),
    P("CH_PUR_EN", **merge(chreg(0x80), {"mask": "0x8000000"}, boolean("FALSE"))),
    ] + gates(period, True) + [
    P("CH_CFD_DELAY", **merge(chreg(0x6C), {"mask": "0xFF"}, timed(period, 255, 6 * period))),
    P("CH_CFD_FRACTION", **merge(chreg(0x6C), {"mask": "0x300"},
                                 lst("CFD_FRACTIONS", ["CFD_FRACTION_25", "CFD_FRACTION_50",
                                                       "CFD_FRACTION_75", "CFD_FRACTION_100"],
                                     "CFD_FRACTION_50", [0, 1, 2, 3]))),
    P("CH_PURGAP", **merge(chreg(0x7C), {"mask": "0xFFF"}, rng(0, 4095, 1, 100))),
    ]


def ch_ci(period):
    return [P("CH_CGAIN", **merge(chreg(0x80), {"mask": "0x7"}, rng(0, 5, 1, 1, "UOM_ADIM")))] + \
        gates(period, False)


def ns(low, mask, max_samples, default, period, **functions):
    """A trapezoid time in ns held in a register as samples, at least 2."""
    return merge(chreg(low), {"mask": mask}, timed(period, max_samples, default, first=2, **functions))


# Default shaping of the PHA channels: trapezoid rise, flat top and input decay
# in ns, fine gain, input rise in samples.
TRAP_RISE_NS, TRAP_FLAT_NS, DECAY_NS, FINE_GAIN, INPUT_RISE_SAMPLES = 2000, 1000, 50000, 1000, 8
GAIN_REGISTER_MAX = 65535


def hardware_gain_defaults(period):
    """Shift and gain register that the hooks compute from the default shaping.
    Defaults are applied in code order, after the hooks of the shaping times ran,
    so they must agree with what the hooks wrote."""
    product = (TRAP_RISE_NS // period) * (DECAY_NS // period)
    shift = int(math.log(product / FINE_GAIN) / 0.6931471805599453)
    return shift, int(math.ldexp(FINE_GAIN, shift) * GAIN_REGISTER_MAX / product)


def triangle_defaults(period):
    """Fast and slow triangle (norm, shift) of the default decay and input rise."""
    def stage(x):
        shift = int(math.floor(x)).bit_length() - 1
        return int(math.floor(65535.0 * math.ldexp(1.0, shift) / x)), shift
    x = (DECAY_NS / period) * INPUT_RISE_SAMPLES
    return stage(x), stage(3 * x)


def pha(period, hardware_gain=False):
    """PHA channel parameters; shaping times in ns for the board's sampling period.
    With hardware_gain the firmware scales energies by a gain register that
    follows the fine gain, the trapezoid shift and the shaping times."""
    hooks = {"fine gain": {}, "rise": {}, "decay": {}, "input rise": {}}
    triangles = ((0, 0), (0, 0))
    if hardware_gain:
        hooks = {"fine gain": {"postset": "SetNewShift"}, "rise": {"postset": "SetNewShift"},
                 "decay": {"postset": "RecalcTriangParams"},
                 "input rise": {"postset": "RecalcTriangParams"}}
        triangles = triangle_defaults(period)
    (fast_norm, fast_shift), (slow_norm, slow_shift) = triangles
    params = [
        P("CH_RCCR2_SMOOTH", **merge(chreg(0x80), {"mask": "0x3F"},
                                     lst("RCCR2_SMOOTHING", ["RCCR2_SMOOTH_%d" % n for n in (1, 2, 4, 8, 16, 32)],
                                         "RCCR2_SMOOTH_4"))),
        P("CH_DECIM", **merge(chreg(0x80), {"mask": "0x300"},
                              lst("DECIMATIONS", ["DECIM_X1", "DECIM_X2", "DECIM_X4", "DECIM_X8"],
                                  "DECIM_X1", [0, 1, 2, 3]))),
        P("CH_PEAK_NSMEAN", **merge(chreg(0x80), {"mask": "0x3000"},
                                    lst("PEAK_NSMEAN", ["PEAK_NSMEAN_1", "PEAK_NSMEAN_4", "PEAK_NSMEAN_16",
                                                        "PEAK_NSMEAN_64"], "PEAK_NSMEAN_16", [0, 1, 2, 3]))),
        P("CH_PUR_EN", **merge(chreg(0x80), {"mask": "0x8000000"}, boolean("FALSE"))),
        P("CH_ENERGY_CGAIN", **merge(chreg(0x80), {"mask": "0x30000000"}, rng(0, 3, 1, 0, "UOM_ADIM"))),
        P("CH_RCCR2_RISE", **merge(chreg(0x40), {"mask": "0xFF"},
                                   timed(period, 255, INPUT_RISE_SAMPLES * period, first=1,
                                         **hooks["input rise"]))),
        P("CH_PEAK_HOLDOFF", **merge(chreg(0x44), {"mask": "0x3FF"}, timed(period, 1023, 64 * period))),
        P("CH_TRAP_TRISE", **ns(0x70, "0xFFF", 4095, TRAP_RISE_NS, period, **hooks["rise"])),
        # the flat-top delay is a percentage of the flat top: it follows it
        P("CH_TRAP_TFLAT", **ns(0x74, "0xFFF", 4095, TRAP_FLAT_NS, period, postset="UpdateFTD")),
        P("CH_TDECAY", **ns(0x78, "0xFFFF", 65535, DECAY_NS, period, **hooks["decay"])),
        P("CH_TRAP_FTD", **merge(chreg(0x7C), {"mask": "0xFFF", "valtoreg": "FTDValToReg",
                                               "regtoval": "FTDRegToVal"},
                                 rng(0, 100, 1, 80, "UOM_PERCENT"))),
        # a fine gain of 0 leaves nothing to normalise: the range starts at 1,
        # so 0 is refused before the register is written
        P("CH_FGAIN", **merge(chreg(0xC4), {"mask": "0xFFFF"}, hooks["fine gain"],
                              rng(1, 65535, 1, FINE_GAIN))),
        # shaping-filter constants, derived from the decay and rise times
        P("CH_FAST_TRIANG_NORM", **merge(chreg(0xC8), {"mask": "0xFFFF"},
                                         rng(0, 65535, 1, fast_norm, "UOM_ADIM"))),
        P("CH_FAST_TRIANG_SHIFT", **merge(chreg(0xC8), {"mask": "0x1F0000"},
                                          rng(0, 31, 1, fast_shift, "UOM_ADIM"))),
        P("CH_SLOW_TRIANG_NORM", **merge(chreg(0xCC), {"mask": "0xFFFF"},
                                         rng(0, 65535, 1, slow_norm, "UOM_ADIM"))),
        P("CH_SLOW_TRIANG_SHIFT", **merge(chreg(0xCC), {"mask": "0x1F0000"},
                                          rng(0, 31, 1, slow_shift, "UOM_ADIM"))),
    ]
    if hardware_gain:
        shift, gain = hardware_gain_defaults(period)
        params += [
            # the trapezoid shift; a new shift recomputes the gain register
            P("CH_TRAP_NORM", **merge(chreg(0xD0), {"mask": "0x3F", "postset": "SetGainReg"},
                                      rng(0, 63, 1, shift, "UOM_ADIM"))),
            P("CH_GAINREG", **merge(chreg(0xD4), {"mask": "0xFFFF"},
                                    rng(0, GAIN_REGISTER_MAX, 1, gain, "UOM_ADIM"))),
        ]
    return params

# QDC boards: the library counts eight channels per group; enables, gates and
# thresholds sit in the group's registers.
GR_QDC = [
    P("GR_ENABLED", **merge({"regaddr": "0x8120", "maskexpr": "1 << idx"}, boolean("TRUE"))),
    P("GR_DCOFFSET", **dc_offset()),
    P("GR_POLARITY", **merge(chreg(0x80), {"mask": "0x10000"},
                             lst("POLARITIES", ["POLARITY_POSITIVE", "POLARITY_NEGATIVE"],
                                 "POLARITY_NEGATIVE"))),
    P("GR_SELF_TRG_ENABLE", **merge(chreg(0x80), {"mask": "0x1000000"}, boolean("TRUE"))),
    P("GR_DC_OFFSET_CALIBRATION_P0", **DC_CAL_GAIN),
    P("GR_DC_OFFSET_CALIBRATION_P1", **DC_CAL_OFFSET),
]
def ch_qdc(period):
    return [
        P("CH_ENABLED", **merge(grpreg(0xA4), {"maskexpr": "1 << (idx & 7)"}, boolean("TRUE"))),
        P("CH_THRESHOLD", **merge({"regaddrexpr": "0x1000 | ((idx >> 3) << 8) | (0xB0 + 4 * (idx & 7))"},
                                  {"mask": "0xFFF", "acqon": "TRUE"}, rng(0, 4095, 1, 50))),
    ] + gates(period, False, grpreg) + [
        P("CH_PRETRG", **merge(grpreg(0x38), {"mask": "0x1FF"}, timed(period, 511, 64 * period, unit=4))),
        P("CH_TIME_OFFSET", **merge({"regaddr": "0"}, rng(-1000000, 1000000, 1, 0, "UOM_NANOSECONDS"))),
    ]

# High-voltage channels (families with HV on board). Their values live in the HV
# register block and are reached through the library's HV operations.
HV_CHANNEL = [
    P("HVCH_STATUS", **merge({"regaddr": "0", "accesstype": "READONLY"}, rng(0, 65535, 1, None, "UOM_ADIM"))),
    P("HVCH_ON", **merge({"regaddr": "0"}, boolean("FALSE"))),
    # the board's own polarity and ranges are the only choices; a range change
    # re-applies the new range's limits
    P("HVCH_POLARITY", regaddr="0", category="POLARITIES", _valuesfcn="HVPolarityValuesDefinition"),
    P("HVCH_ACTIVE_RANGE", regaddr="0", category="HV_RANGES", postset="HVRangeChanged",
      _valuesfcn="ActiveHVRangeValuesDefinition"),
]


# Limits, steps and calibration come from the board's HV range.
def hv_range(uom):
    return {"regaddr": "0", "rangedef": "HVRangeLimitsDefinition", "uom": uom}


HV_RANGE = [
    P("HVCH_VSET", **hv_range("UOM_VOLT")),
    P("HVCH_ISET", **hv_range("UOM_MICROAMPERE")),
    P("HVCH_RAMPUP", **hv_range("UOM_VOLT_PER_SECOND")),
    P("HVCH_RAMPDOWN", **hv_range("UOM_VOLT_PER_SECOND")),
    P("HVCH_VMAX", **hv_range("UOM_VOLT")),
]
HV_FAMILIES = {"BORVIN_HV", "TAMSEL_HV"}

# Multichannel analysers (DPP codes 142, 144): registers per channel block
# h|0x10nn, HV channel h in the block of channel h, 10 ns samples.
VARNOK_PERIOD = 10


def hvreg(low):
    return {"regaddrexpr": "(idx << 8) | 0x%04X" % low}


def varnok_reclen(register):
    """Record length in ns; the register counts words of two samples."""
    return merge(register, {"mask": "0xFFFF", "valtoreg": "NanoToSample2", "regtoval": "SampleToNano2"},
                 rng(2 * VARNOK_PERIOD, 16383 * 2 * VARNOK_PERIOD, 2 * VARNOK_PERIOD,
                     200 * VARNOK_PERIOD, "UOM_NANOSECONDS"))


def varnok_board(family):
    params = [
        P("STARTMODE", **merge({"regaddr": "0"}, lst("START_MODES", ["START_MODE_SW"], "START_MODE_SW"))),
        P("PLLLOCKED", **merge({"regaddr": "0x8104", "mask": "0x80", "accesstype": "READONLY"},
                               {"category": "BOOLEANS", "_values": BOOL})),
        # set by the board once configured (post-setup word written): HV kept
        P("BOARD_CONFIG_STATUS", **merge({"regaddr": "0xEF24", "mask": "0x1", "accesstype": "READONLY"},
                                         rng(0, 1, 1, None, "UOM_ADIM"))),
        # waveforms: one event per aggregate, one aggregate per transfer
        P("WAVEFORMS", **merge({"regaddr": "0x8000", "mask": "0x10000", "postset": "XVAR_UpdateNumAggrBLT"},
                               boolean("FALSE"))),
        # the aggregates always carry time tags, energies and flags
        P("TIMETAG", **merge({"regaddr": "0"}, boolean("TRUE"))),
        P("ENERGY", **merge({"regaddr": "0"}, boolean("TRUE"))),
        P("EXTRAS", **merge({"regaddr": "0"}, boolean("TRUE"))),
        P("EVENTAGGR", **merge({"regaddr": "0x8134", "mask": "0x3FF"}, rng(1, 64, 1, 16, "UOM_COUNTS"))),
        P("NABLT", **merge({"regaddr": "0xEF1C", "mask": "0x3FF"}, rng(1, 1023, 1, 16, "UOM_COUNTS"))),
        P("AUTOALLOC_BUFFERS", **merge({"regaddr": "0"}, boolean("TRUE"))),
        P("SW_TRG_AT_START", **merge({"regaddr": "0"}, boolean("FALSE"))),
    ]
    if family == "VARNOK_A":
        # written to every channel's record-length register at once
        params.append(P("RECLEN", **varnok_reclen({"regaddr": "0x8020"})))
    return params


def varnok_channel(family):
    params = [
        P("CH_ENABLED", **merge(chreg(0x30), {"mask": "0x8"}, boolean("TRUE"))),
        P("CH_THRESHOLD", **merge(chreg(0x64), {"mask": "0x3FFF", "acqon": "TRUE"}, rng(0, 16383, 1, 100))),
        P("CH_POLARITY", **merge(chreg(0x80), {"mask": "0x10000"},
                                 lst("POLARITIES", ["POLARITY_POSITIVE", "POLARITY_NEGATIVE"],
                                     "POLARITY_POSITIVE"))),
        P("CH_TIME_OFFSET", **merge({"regaddr": "0"}, rng(-1000000, 1000000, 1, 0, "UOM_NANOSECONDS"))),
        # coarse gain steps 0..10, each with the coarse offset of zero from the flash
        P("CH_CGAIN", **merge(chreg(0x28), {"mask": "0xF", "postset": "SetZeroCoarseDCO"},
                              rng(0, 10, 1, 0, "UOM_ADIM"))),
        P("CH_COARSE_DCOFFSET", **merge(chreg(0x94), {"mask": "0xFFFF", "postset": "XVAR_UpdateDCO"},
                                        rng(0, 65535, 1, 32768, "UOM_LSB"))),
        P("CH_FINE_DCOFFSET", **merge(chreg(0x98), {"mask": "0xFFFF", "valtoreg": "XVAR_DC_OFFValToReg",
                                                    "regtoval": "XVAR_DC_OFFRegToVal"},
                                      rng(0, 100, 0.01, 50, "UOM_PERCENT"))),
        P("CH_DC_OFFSET_CALIBRATION_P0", **DC_CAL_GAIN),
        P("CH_DC_OFFSET_CALIBRATION_P1", **DC_CAL_OFFSET),
    ]
    if family == "VARNOK_B":
        params.append(P("CH_RECLEN", **varnok_reclen(chreg(0x20))))
    return params + pha(VARNOK_PERIOD)


# Trace slots: analog 0 and 1, digital 0; the codes are the firmware's probe
# selections, the values the probes the decoder names for them.
VARNOK_TRACES = [
    P("VTRACE_PROBE", **merge({"regaddr": "0x8000", "mask": "0x3000", "idxmask": "0x1", "acqon": "TRUE"},
                              lst("VIRTUAL_PROBES", ["VPROBE_INPUT", "VPROBE_TRAPEZOID"], "VPROBE_INPUT",
                                  [0, 3]))),
    P("VTRACE_PROBE", **merge({"regaddr": "0x8000", "mask": "0xC000", "idxmask": "0x2", "acqon": "TRUE"},
                              lst("VIRTUAL_PROBES", ["VPROBE_INPUT", "VPROBE_DELTA2", "VPROBE_DELTA"],
                                  "VPROBE_INPUT", [0, 1, 3]))),
    P("VTRACE_PROBE", **merge({"regaddr": "0x8000", "mask": "0xF00000", "idxmask": "0x8", "acqon": "TRUE"},
                              lst("VIRTUAL_PROBES", ["VPROBE_PEAKING", "VPROBE_TRIGGER", "VPROBE_GATE",
                                                     "VPROBE_GATE_SHORT", "VPROBE_OVER_THRESHOLD",
                                                     "VPROBE_PILEUP"],
                                  "VPROBE_TRIGGER", [0, 1, 2, 4, 6, 7]))),
]

# HV channel h in the register block of channel h: control word h|0x10EC
# (bit 0 on, bits 3-4 the active range). Settings kept while the channel is
# on say hvon="FALSE"; hvconfig="TRUE" marks the one applied on a configured board.
VARNOK_HV_CHANNEL = [
    P("HVCH_STATUS", **merge({"regaddr": "0", "accesstype": "READONLY"}, rng(0, 65535, 1, None, "UOM_ADIM"))),
    P("HVCH_ON", **merge(hvreg(0x10EC), {"mask": "0x1"}, boolean("FALSE"))),
    P("HVCH_POLARITY", regaddr="0", category="POLARITIES", hvon="FALSE",
      _valuesfcn="HVPolarityValuesDefinition"),
    P("HVCH_ACTIVE_RANGE", **merge(hvreg(0x10EC), {"mask": "0x18", "category": "HV_RANGES",
                                                   "postset": "HVRangeChanged", "hvon": "FALSE",
                                                   "_valuesfcn": "ActiveHVRangeValuesDefinition"})),
]


def varnok_hv(codename, low, uom, readonly=False):
    """A quantity of the active range, through the range's calibration fit;
    the ranges that are not active keep their values in software."""
    attrs = merge(hvreg(low), {"mask": "0xFFFF", "rangedef": "HVRangeLimitsDefinition",
                               "swcheck": "HVRangeParameterCheckSoftware", "uom": uom})
    if readonly:
        attrs.update({"accesstype": "READONLY", "regtoval": "PolyFitInterpInv"})
    else:
        attrs.update({"valtoreg": "PolyFitInterp", "regtoval": "PolyFitInterpInv"})
    return P(codename, **attrs)


VARNOK_HV_RANGE = [
    varnok_hv("HVCH_VSET", 0x10D8, "UOM_VOLT"),
    varnok_hv("HVCH_ISET", 0x10DC, "UOM_MICROAMPERE"),
    varnok_hv("HVCH_RAMPUP", 0x10E0, "UOM_VOLT_PER_SECOND"),
    varnok_hv("HVCH_RAMPDOWN", 0x10E4, "UOM_VOLT_PER_SECOND"),
    varnok_hv("HVCH_VMAX", 0x10E8, "UOM_VOLT"),
    varnok_hv("HVCH_VMON", 0x10F4, "UOM_VOLT", readonly=True),
    varnok_hv("HVCH_IMON", 0x10F8, "UOM_MICROAMPERE", readonly=True),
]

VARNOK_MONOUT = [P("MONOUT_ENABLE", **merge({"regaddr": "0x8180", "mask": "0x1"}, boolean("FALSE")))]
VARNOK_WATCHDOG = [P("WATCHDOG_ENABLED", **merge({"regaddr": "0x8184", "mask": "0x1"}, boolean("FALSE")))]


def varnok_documents():
    for family in ("VARNOK_A", "VARNOK_B"):
        for dpp in (142, 144):
            sections = [("BoardParameters", varnok_board(family)),
                        ("ChannelParameters", varnok_channel(family)),
                        ("VirtualTraceParameters", VARNOK_TRACES),
                        ("HVChannelParameters", VARNOK_HV_CHANNEL),
                        ("HVRangeParameters", VARNOK_HV_RANGE),
                        ("MonOutParameters" if family == "VARNOK_A" else "WatchDogParameters",
                         VARNOK_MONOUT if family == "VARNOK_A" else VARNOK_WATCHDOG)]
            yield family, dpp, sections


def documents():
    """Per document: family element name, DPP code, sampling period (ns), channel
    and group parameters, analog/digital traces, codes of the first digital probe."""
    borvin, tamsel, eskval, dunmor, cadrel, cadrel_lf = 10, 4, 1, 16, 2, 4
    return [
        ("BORVIN", 128, borvin, ch_common(borvin) + pha(borvin, hardware_gain=True), [], (2, 2),
         PHA_DIGITAL_CODES),
        ("TAMSEL", 130, tamsel, ch_common(tamsel) + ch_ci(tamsel), [], (2, 4), None),
        ("TAMSEL", 131, tamsel, ch_common(tamsel) + ch_psd(tamsel), [], (2, 4), None),
        ("TAMSEL_HV", 131, tamsel, ch_common(tamsel) + ch_psd(tamsel), [], (2, 4), None),
        ("BORVIN_HV", 128, borvin, ch_common(borvin) + pha(borvin, hardware_gain=True), [], (2, 2),
         PHA_DIGITAL_CODES),
        ("ESKVAL", 132, eskval, ch_common(eskval) + ch_psd(eskval), [], (2, 3), None),
        ("DUNMOR", 135, dunmor, ch_qdc(dunmor), GR_QDC, (1, 4), None),
        ("CADREL", 136, cadrel, ch_common(cadrel) + ch_psd(cadrel), [], (2, 2), None),
        ("CADREL", 139, cadrel, ch_common(cadrel) + pha(cadrel), [], (2, 2), PHA_DIGITAL_CODES),
        ("CADREL_LF", 136, cadrel_lf, ch_common(cadrel_lf) + ch_psd(cadrel_lf), [], (2, 2), None),
        ("CADREL_LF", 139, cadrel_lf, ch_common(cadrel_lf) + pha(cadrel_lf), [], (2, 2),
         PHA_DIGITAL_CODES),
        # waveform firmware: whole events of every enabled channel
        ("TAMSEL", 0, tamsel, ch_common(tamsel), [], (2, 4), None),
        ("BORVIN", 0, borvin, ch_common(borvin), [], (1, 0), None),
        ("ESKVAL", 0, eskval, ch_common(eskval), [], (1, 0), None),
        ("CADREL", 0, cadrel, ch_common(cadrel), [], (1, 0), None),
        ("CADREL_LF", 0, cadrel_lf, ch_common(cadrel_lf), [], (1, 0), None),
    ]


def esc(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace('"', "&quot;")


def parameter(codename, attrs):
    shown = {k: v for k, v in attrs.items() if not k.startswith("_")}
    head = '    <Parameter codename="DPPL_PARAM_%s"' % codename
    text = head + "".join(' %s="%s"' % (k, esc(v)) for k, v in shown.items())
    values = attrs.get("_values")
    function = attrs.get("_valuesfcn")
    if not values and not function:
        return [text + "/>"]
    regvalues = attrs.get("_regvalues")
    lines = [text + ">"]
    if function:
        lines.append('      <ValuesDefinitionFunction codename="%s"/>' % function)
    for i, v in enumerate(values or []):
        rv = "" if regvalues is None else ' regvalue="%d"' % regvalues[i]
        lines.append('      <ParamValue codename="%s"%s/>' % (v, rv))
    lines.append("    </Parameter>")
    return lines


def section(name, params):
    lines = ["  <%s>" % name]
    for codename, attrs in params:
        lines += parameter(codename, attrs)
    lines.append("  </%s>" % name)
    return lines


def main():
    for family, dpp, period, channel, group, (analog, digital), digital_codes in documents():
        lines = ['<?xml version="1.0" encoding="UTF-8"?>',
                 "<!-- %s boards, DPP firmware %d. Written by dppdigitizer/tools/gen_board_documents.py. -->"
                 % (family, dpp),
                 "<BoardDef>"]
        lines += section("BoardParameters", board(period, 0 if dpp == 0 else 2))
        if group:
            lines += section("GroupParameters", group)
        lines += section("ChannelParameters", channel)
        lines += section("LVDSGroupParameters", LVDS)
        # the PHA firmware's second analog trace has probes of its own
        analog1 = PHA_ANALOG1 if dpp in (128, 139) else None
        lines += section("VirtualTraceParameters", traces(analog, digital, digital_codes, analog1))
        if family in HV_FAMILIES:
            lines += section("HVChannelParameters", HV_CHANNEL)
            lines += section("HVRangeParameters", HV_RANGE)
        lines.append("</BoardDef>")
        write(family, dpp, lines)
    for family, dpp, sections in varnok_documents():
        lines = ['<?xml version="1.0" encoding="UTF-8"?>',
                 "<!-- %s boards, DPP firmware %d. Written by dppdigitizer/tools/gen_board_documents.py. -->"
                 % (family, dpp),
                 "<BoardDef>"]
        for name, params in sections:
            lines += section(name, params)
        lines.append("</BoardDef>")
        write(family, dpp, lines)


def write(family, dpp, lines):
    path = os.path.join(OUT, "%s_DPPCode%d.xml" % (family, dpp))
    open(path, "w").write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
