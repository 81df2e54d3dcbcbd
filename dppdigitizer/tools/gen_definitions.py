#!/usr/bin/env python3
"""Writes data/dppdigitizer/Definitions.xml: every exported parameter code with its
category, display name and type, and the tables the library reads by name.
Run from the repository root after changing the code list or the tables."""
import os
import re

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
NAMES = re.findall(r"VELK_PARAM_CODE\(([A-Z0-9_]+)\)",
                   open(os.path.join(ROOT, "dppdigitizer/include/VELKParamCodes.def")).read())

# First code of each category; each category's codes are contiguous.
CATEGORIES = [
    ("BoardParameters", 0), ("ChannelParameters", 100), ("LVDSGroupParameters", 300),
    ("VirtualTraceParameters", 310), ("HVChannelParameters", 320), ("HVRangeParameters", 340),
    ("MonOutParameters", 360), ("GroupParameters", 370), ("VGAParameters", 390),
    ("WatchDogParameters", 400),
]
HV_RANGE = {"HVCH_VSET", "HVCH_ISET", "HVCH_VMON", "HVCH_VMAX", "HVCH_IMON", "HVCH_RAMPUP",
            "HVCH_RAMPDOWN", "HVCH_IMON_OFFSET"}


def category(name):
    if name.startswith("CH_") or name.startswith("AUTOSET_"):
        return "ChannelParameters"
    if name.startswith("GR_"):
        return "GroupParameters"
    if name.startswith("LVDSGRP_"):
        return "LVDSGroupParameters"
    if name.startswith("VTRACE_"):
        return "VirtualTraceParameters"
    if name.startswith("HVCH_"):
        return "HVRangeParameters" if name in HV_RANGE else "HVChannelParameters"
    if name.startswith("MONOUT_"):
        return "MonOutParameters"
    if name.startswith("VGA_"):
        return "VGAParameters"
    if name.startswith("WATCHDOG_"):
        return "WatchDogParameters"
    return "BoardParameters"


LIST_HINTS = ("ENABLE", "_EN", "POLARITY", "STARTMODE", "INDYN", "DISCR_MODE", "IOLEVEL",
              "WAVEFORMS", "EXTRAS", "TIMETAG", "ENERGY", "ACQRUNNING", "PLLLOCKED", "ACQ_RUN",
              "VTRACE_PROBE", "ACTIVE_RANGE", "HVCH_ON", "CFD_FRACTION", "BLINE_NSMEAN",
              "PEAK_NSMEAN", "RCCR2_SMOOTH", "DOWNSAMPLING", "CH_DECIM", "TRG_MODE", "_RUNNING",
              "_FOUND", "_FAILURE", "_STOPPED", "_LOWSTATS", "INPUT_", "FIFO_", "CH_INHIBIT",
              "PROPAGATE", "SW_TRG_AT_START", "AUTOALLOC_BUFFERS", "CHSHUTDOWN")
LIST_EXCEPTIONS = {"CH_ENERGY_CGAIN", "CH_ESKIM_ENABLE", "EXTRAS_OPT", "CH_EXTRAS_OPT"}

WORDS = {"CH": "channel", "GR": "group", "HVCH": "HV channel", "TRG": "trigger",
         "DCOFFSET": "DC offset", "PRETRG": "pre-trigger", "RECLEN": "record length",
         "NABLT": "aggregates per block transfer", "EVENTAGGR": "events per aggregate",
         "ACQRUNNING": "acquisition running", "INDYN": "input dynamic range", "PUR": "pile-up rejection",
         "BLINE": "baseline", "NSMEAN": "mean samples", "CFD": "CFD", "SW": "software",
         "EXT": "external", "TRAP": "trapezoid", "TRISE": "rise time", "TFLAT": "flat top",
         "TDECAY": "decay time", "FTD": "peaking time", "LVDSGRP": "LVDS group",
         "VTRACE": "virtual trace", "HV": "HV", "ADC": "ADC", "PLL": "PLL", "VGA": "VGA",
         "MCS": "MCS", "SCA": "SCA", "LLD": "LLD", "ULD": "ULD", "GPIO": "GPIO", "FP": "front panel",
         "BP": "back plane", "DT": "daisy chain", "TEMP": "temperature", "THR": "threshold",
         "CGAIN": "coarse gain", "FGAIN": "fine gain", "VSET": "voltage set", "ISET": "current set",
         "VMON": "voltage monitor", "IMON": "current monitor", "TMON": "temperature monitor",
         "VMAX": "voltage limit", "RAMPUP": "ramp up", "RAMPDOWN": "ramp down"}


def display_name(name):
    words = [WORDS.get(w, w.lower()) for w in name.split("_")]
    text = " ".join(words)
    return (text[0].upper() + text[1:])[:47]


def is_list(name):
    if name in LIST_EXCEPTIONS:
        return False
    return any(h in name for h in LIST_HINTS)


VALUE_CATEGORIES = [
    ("BOOLEANS", [("FALSE", 0, "False"), ("TRUE", 1, "True")]),
    ("START_MODES", [("START_MODE_SW", 0, "Software"), ("START_MODE_S_IN", 1, "S-IN level"),
                     ("START_MODE_FIRST_TRG", 2, "First trigger"), ("START_MODE_LVDS", 3, "LVDS"),
                     ("START_MODE_S_IN_EDGE", 4, "S-IN edge")]),
    ("POLARITIES", [("POLARITY_POSITIVE", 0, "Positive"), ("POLARITY_NEGATIVE", 1, "Negative")]),
    ("INPUT_DYNAMICS", [("INDYN_2_0_VPP", 0, "2.0 Vpp"), ("INDYN_0_5_VPP", 1, "0.5 Vpp")]),
    ("DISCR_MODES", [("DISCR_MODE_LED", 0, "Leading edge"), ("DISCR_MODE_CFD", 1, "Constant fraction")]),
    ("IO_LEVELS", [("IOLEVEL_NIM", 0, "NIM"), ("IOLEVEL_TTL", 1, "TTL")]),
    ("WAVE_DOWNSAMPLING", [("WAVE_DOWNSAMPLING_X1", 1, "x1"), ("WAVE_DOWNSAMPLING_X2", 2, "x2"),
                           ("WAVE_DOWNSAMPLING_X4", 4, "x4"), ("WAVE_DOWNSAMPLING_X8", 8, "x8")]),
    ("CFD_FRACTIONS", [("CFD_FRACTION_25", 25, "25 %"), ("CFD_FRACTION_50", 50, "50 %"),
                       ("CFD_FRACTION_75", 75, "75 %"), ("CFD_FRACTION_100", 100, "100 %")]),
    ("BLINE_NSMEAN", [("BLINE_NSMEAN_FIXED", 0, "Fixed"), ("BLINE_NSMEAN_16", 16, "16 samples"),
                      ("BLINE_NSMEAN_64", 64, "64 samples"), ("BLINE_NSMEAN_256", 256, "256 samples"),
                      ("BLINE_NSMEAN_1024", 1024, "1024 samples")]),
    ("PEAK_NSMEAN", [("PEAK_NSMEAN_1", 1, "1 sample"), ("PEAK_NSMEAN_4", 4, "4 samples"),
                     ("PEAK_NSMEAN_16", 16, "16 samples"), ("PEAK_NSMEAN_64", 64, "64 samples")]),
    ("RCCR2_SMOOTHING", [("RCCR2_SMOOTH_%d" % n, n, "%d samples" % n) for n in (1, 2, 4, 8, 16, 32)]),
    ("DECIMATIONS", [("DECIM_X1", 1, "x1"), ("DECIM_X2", 2, "x2"), ("DECIM_X4", 4, "x4"),
                     ("DECIM_X8", 8, "x8")]),
    ("TRG_MODES", [("TRG_MODE_NORMAL", 0, "Normal"), ("TRG_MODE_COINCIDENCE", 1, "Coincidence"),
                   ("TRG_MODE_ANTICOINCIDENCE", 2, "Anticoincidence")]),
    ("VIRTUAL_PROBES", [("VPROBE_NONE", 0, "None"), ("VPROBE_INPUT", 1, "Input"),
                        ("VPROBE_CFD", 2, "CFD"), ("VPROBE_BASELINE", 3, "Baseline"),
                        ("VPROBE_TRAPEZOID", 4, "Trapezoid"), ("VPROBE_DELTA", 5, "Delta"),
                        ("VPROBE_DELTA2", 6, "Delta 2"), ("VPROBE_TRIGGER", 10, "Trigger"),
                        ("VPROBE_GATE", 11, "Gate"), ("VPROBE_GATE_SHORT", 12, "Short gate"),
                        ("VPROBE_PEAKING", 13, "Peaking"), ("VPROBE_OVER_THRESHOLD", 14, "Over threshold"),
                        ("VPROBE_PILEUP", 15, "Pile-up"), ("VPROBE_COINCIDENCE", 16, "Coincidence")]),
    ("HV_RANGES", [("HV_RANGE_HPGE", 0, "HPGe"), ("HV_RANGE_PMT", 1, "PMT"), ("HV_RANGE_SD", 2, "SD")]),
]
UNITS = [("UOM_ADIM", "", "", 0), ("UOM_SECONDS", "s", "", 0), ("UOM_MILLISECONDS", "ms", "UOM_SECONDS", -3),
         ("UOM_MICROSECONDS", "us", "UOM_SECONDS", -6), ("UOM_NANOSECONDS", "ns", "UOM_SECONDS", -9),
         ("UOM_VOLT", "V", "", 0), ("UOM_MILLIVOLT", "mV", "UOM_VOLT", -3),
         ("UOM_AMPERE", "A", "", 0), ("UOM_MICROAMPERE", "uA", "UOM_AMPERE", -6),
         ("UOM_PERCENT", "%", "", 0), ("UOM_CELSIUS", "degC", "", 0), ("UOM_SAMPLES", "samples", "", 0),
         ("UOM_LSB", "LSB", "", 0), ("UOM_VOLT_PER_SECOND", "V/s", "", 0), ("UOM_HERTZ", "Hz", "", 0),
         ("UOM_KILOHERTZ", "kHz", "UOM_HERTZ", 3), ("UOM_BYTES", "B", "", 0), ("UOM_DECIBEL", "dB", "", 0),
         ("UOM_COUNTS", "counts", "", 0)]

FAMILIES = [("BORVIN", 0), ("TAMSEL", 3), ("DUNMOR", 4), ("ESKVAL", 5), ("BORVIN_HV", 7),
            ("CADREL", 11), ("TAMSEL_HV", 12), ("CADREL_LF", 14), ("BORVIN_LN", 16),
            ("KOR2_A", 4113), ("KOR2_B", 4260), ("KOR2_C", 4391), ("KOR2_D", 4507),
            ("VARNOK_A", 6871), ("VARNOK_B", 6902)]


def main():
    by_cat = {c: [] for c, _ in CATEGORIES}
    for n in NAMES:
        by_cat[category(n)].append(n)
    out = ['<?xml version="1.0" encoding="UTF-8"?>',
           "<!-- Library definitions: parameter codes, types, value lists, units and families.",
           "     Written by dppdigitizer/tools/gen_definitions.py. -->",
           "<Definitions>",
           "  <AccessTypes>",
           '    <READONLY code="0" name="Read only"/>', '    <READWRITE code="1" name="Read and write"/>',
           '    <WRITEONLY code="2" name="Write only"/>',
           "  </AccessTypes>",
           "  <ParameterTypes>", '    <RANGE code="0"/>', '    <LIST code="1"/>', "  </ParameterTypes>",
           "  <UnitsOfMeasurement>"]
    for i, (u, sym, base, power) in enumerate(UNITS):
        out.append('    <%s code="%d" symbol="%s" base="%s" power="%d"/>' % (u, i, sym, base, power))
    out.append("  </UnitsOfMeasurement>")
    out.append("  <Families>")
    for f, c in FAMILIES:
        out.append('    <%s code="%d"/>' % (f, c))
    out.append("  </Families>")
    out.append("  <ParameterValues>")
    for i, (cat, values) in enumerate(VALUE_CATEGORIES):
        out.append('    <%s code="%d">' % (cat, i))
        for v, code, name in values:
            out.append('      <%s code="%d" name="%s"/>' % (v, code, name))
        out.append("    </%s>" % cat)
    out.append("  </ParameterValues>")
    out.append("  <Parameters>")
    for cat, first in CATEGORIES:
        names = by_cat[cat]
        assert len(names) > 0, cat
        nxt = [f for c, f in CATEGORIES if f > first]
        assert not nxt or first + len(names) <= min(nxt), cat
        out.append("    <%s>" % cat)
        for i, n in enumerate(names):
            kind = "LIST" if is_list(n) else "RANGE"
            out.append('      <DPPL_PARAM_%s code="%d" name="%s" type="%s"/>' % (n, first + i, display_name(n), kind))
        out.append("    </%s>" % cat)
    out.append("  </Parameters>")
    out.append("</Definitions>")
    path = os.path.join(ROOT, "data/dppdigitizer/Definitions.xml")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    open(path, "w").write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
