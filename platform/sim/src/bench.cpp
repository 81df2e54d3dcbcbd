/*
 * Turns a bench text of sections and key = value lines into checked board configurations.
 * parseBench applies board keys at once through setBoardKey, but only tries channel keys on a
 * scratch channel and stores them with the board. When the whole text is read, finishBoard checks
 * the rules that span several keys, applies the stored channel settings and appends the board to
 * the bench. A failure goes through refuse, which sets the error text, and leaves the bench
 * without boards.
 */
#include "bench.h"

#include "formats.h"
#include "frontend_bench.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>

namespace velksim {

namespace {

// This text has to obey the same rules as a user's bench. The two boards need different links, as
// neither names a path and the default path is made from the link.
constexpr std::string_view kDefaultBench = R"(# Built-in bench of the simulator
[board]
link = 0
model = SIMT8PSD
model_number = 5708
serial = 1001
family = 3
roc = 4.22
amc = 131.12
channels = 8
adc_bits = 12
sampling_ns = 4
memory_code = 2

[channel *]
rate = 2000
source = co60
neutron_fraction = 0.3
pileup = 0.01
saturation = 0.002
polarity = negative
rise_ns = 8
decay_ns = 60

[board]
link = 1
model = SIMC16PHA
model_number = 5716
serial = 1002
family = 14
roc = 4.10
amc = 139.140
channels = 16
adc_bits = 14
sampling_ns = 4
memory_code = 1

[channel *]
rate = 5000
source = mixed
resolution = 3
pileup = 0.02
saturation = 0.001
)";

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    // A carriage return is stripped at the end only, which lets text with Windows line ends parse
    // the same way.
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

bool toDouble(std::string_view s, double &out) {
    auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    // The number must use up the whole text, so "12 kHz" is refused. from_chars also accepts "inf"
    // and "nan", which isfinite turns away. out may already be changed when the result is false.
    return r.ec == std::errc() && r.ptr == s.data() + s.size() && std::isfinite(out);
}

bool toUint(std::string_view s, uint32_t &out) {
    int base = 10;
    // "0x1F" gives 31. A bare "0x" is too short for the prefix, is read as decimal and fails at
    // the x. A minus sign or a value beyond 32 bits is refused by from_chars.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        base = 16;
    }
    auto r = std::from_chars(s.data(), s.data() + s.size(), out, base);
    return r.ec == std::errc() && r.ptr == s.data() + s.size() && !s.empty();
}

// "major.minor" at the start of a firmware text.
bool parseRelease(std::string_view s, uint32_t &major, uint32_t &minor) {
    auto dot = s.find('.');
    if (dot == std::string_view::npos)
        return false;
    std::string_view minorText = s.substr(dot + 1);
    size_t digits = 0;
    // Only the leading digits of the minor part count, so "131.12-test" gives 131 and 12. A text
    // with no digit after the dot fails in toUint.
    while (digits < minorText.size() && minorText[digits] >= '0' && minorText[digits] <= '9')
        ++digits;
    return toUint(s.substr(0, dot), major) && toUint(minorText.substr(0, digits), minor);
}

bool parseLines(std::string_view s, std::vector<GammaLine> &out) {
    out.clear();
    while (!s.empty()) {
        s = trim(s);
        auto end = s.find_first_of(" ,");
        std::string_view item = s.substr(0, end);
        s = end == std::string_view::npos ? std::string_view{} : s.substr(end + 1);
        // Two separators in a row give an empty item, which is skipped. An empty value therefore
        // succeeds with an empty list.
        if (item.empty())
            continue;
        // The weight is optional: "661.7 1173.2:0.5" gives the first line weight 1 and the second
        // 0.5.
        GammaLine line{0, 1.0};
        auto colon = item.find(':');
        if (!toDouble(item.substr(0, colon), line.energyKeV) || line.energyKeV <= 0)
            return false;
        if (colon != std::string_view::npos &&
            (!toDouble(item.substr(colon + 1), line.weight) || line.weight <= 0))
            return false;
        out.push_back(line);
    }
    return true;
}

// "DAC:fraction DAC:fraction", two different DAC codes.
bool parseDcResponse(std::string_view s, ChannelConfig &c) {
    for (int i = 0; i < 2; ++i) {
        // Trimming in each round allows several spaces between the pairs, since the split stops at
        // the first one. A missing second pair leaves an empty item without a colon and is
        // refused.
        s = trim(s);
        const auto end = s.find(' ');
        const std::string_view item = s.substr(0, end);
        s = end == std::string_view::npos ? std::string_view{} : s.substr(end + 1);
        const auto colon = item.find(':');
        if (colon == std::string_view::npos ||
            !toDouble(item.substr(0, colon), c.dcResponseDac[i]) ||
            !toDouble(item.substr(colon + 1), c.dcResponseFraction[i]) || c.dcResponseDac[i] < 0 ||
            c.dcResponseDac[i] > 65535)
            return false;
    }
    // Anything left after the second pair makes the value invalid.
    return trim(s).empty() && c.dcResponseDac[0] != c.dcResponseDac[1];
}

bool namedSource(std::string_view name, std::vector<GammaLine> &lines) {
    // The table is built once, on first use. Its keys are views of string literals, so they stay
    // valid.
    static const std::map<std::string_view, std::vector<GammaLine>> sources{
        {"cs137", {{661.7, 1.0}}},
        {"co60", {{1173.2, 1.0}, {1332.5, 1.0}}},
        {"na22", {{511.0, 1.8}, {1274.5, 1.0}}},
        {"mixed", {{661.7, 1.0}, {1173.2, 0.5}, {1332.5, 0.5}}},
        {"flat", {}},
    };
    auto it = sources.find(name);
    if (it == sources.end())
        return false;
    lines = it->second;
    return true;
}

// Sets the refusal text; false, for `return refuse(...)`.
template <class... Args> bool refuse(std::string &error, const char *format, Args... args) {
    // Formatting into a local buffer first allows error's own text to be an argument, as
    // finishBoard does to put a line number in front. Messages are cut at 199 characters. The
    // arguments reach a C format, so strings must be passed as pointers, and string views as a
    // length and a pointer.
    char msg[200];
    std::snprintf(msg, sizeof msg, format, args...);
    error = msg;
    return false;
}

bool fraction(std::string_view v, double &out) {
    // out is written before the range is checked, so after a refusal it may hold a value outside 0
    // to 1; callers give up the parse then.
    return toDouble(v, out) && out >= 0 && out <= 1;
}
bool positive(std::string_view v, double &out) {
    return toDouble(v, out) && out > 0;
}

// Runs twice for a setting: once on a scratch channel while the text is read, then on the real
// channels in finishBoard. An unknown key and a bad value both return false and look the same to
// the caller.
bool setChannelKey(ChannelConfig &c, std::string_view key, std::string_view v) {
    if (key == "rate")
        return toDouble(v, c.rateHz) && c.rateHz >= 0 && c.rateHz <= 1e8;
    if (key == "source") {
        if (!namedSource(v, c.lines))
            return false;
        // A flat source has no lines, so the continuum is set to its full share here. A later
        // continuum key can still change it.
        if (v == "flat")
            c.continuum = 1.0;
        return true;
    }
    if (key == "lines")
        return parseLines(v, c.lines);
    if (key == "resolution")
        return positive(v, c.resolutionPct) && c.resolutionPct < 100;
    if (key == "continuum")
        return fraction(v, c.continuum);
    if (key == "fullscale_kev")
        return positive(v, c.fullScaleKeV);
    if (key == "neutron_fraction")
        return fraction(v, c.neutronFraction);
    if (key == "gamma_psd")
        return fraction(v, c.gammaPsd);
    if (key == "neutron_psd")
        return fraction(v, c.neutronPsd);
    if (key == "psd_sigma")
        return fraction(v, c.psdSigma);
    if (key == "pileup")
        return fraction(v, c.pileup);
    if (key == "saturation")
        return fraction(v, c.saturation);
    if (key == "baseline")
        return fraction(v, c.baselineFraction);
    if (key == "dc_response")
        return parseDcResponse(v, c);
    if (key == "noise")
        return toDouble(v, c.noiseRms) && c.noiseRms >= 0 && c.noiseRms < 1000;
    if (key == "polarity") {
        if (v != "positive" && v != "negative")
            return false;
        c.polarity = v == "positive" ? Polarity::Positive : Polarity::Negative;
        return true;
    }
    if (key == "special_every")
        return toUint(v, c.specialEvery) && c.specialEvery <= 1000000;
    if (key == "rise_ns")
        return positive(v, c.riseNs);
    if (key == "decay_ns")
        return positive(v, c.decayNs);
    return false;
}

// "hpge pmt sd" in any order, 1 to 5 of them.
bool parseRangeKinds(std::string_view v, std::vector<uint32_t> &kinds) {
    // The numbers index the range shapes used for the flash pages, so both tables must keep the
    // same order. "pmt sd" gives 1 and 2; the order counts, as the analyser starts with the first
    // range selected.
    static const std::map<std::string_view, uint32_t> names{{"hpge", 0}, {"pmt", 1}, {"sd", 2}};
    kinds.clear();
    while (!(v = trim(v)).empty()) {
        // With no blank after the last word, find_first_of gives npos; the min turns that into the
        // remaining length, which remove_prefix needs.
        const size_t end = std::min(v.find_first_of(" \t"), v.size());
        auto it = names.find(v.substr(0, end));
        if (it == names.end())
            return false;
        kinds.push_back(it->second);
        v.remove_prefix(end);
    }
    return !kinds.empty() && kinds.size() <= 5;
}

// The analysers: one or two channels, form factor 2 or 4, their own
// families; they take no unit or HV-block checks of the digitizers.
bool finishAnalyser(const BoardConfig &b, int line, std::string &error) {
    if (b.family != 6871 && b.family != 6902)
        return refuse(error, "line %d: analyser firmware needs family 6871 or 6902", line);
    // Analyser::formBlock plans its aggregates in arrays of two entries, so this limit must not be
    // raised alone.
    if (b.channels > 2)
        return refuse(error, "line %d: an analyser has at most 2 channels", line);
    if (b.formFactor != 2 && b.formFactor != 4)
        return refuse(error, "line %d: an analyser has form factor 2 or 4", line);
    return true;
}

// Judges each key by itself. Rules that involve several keys wait for finishBoard, because the
// keys may come in any order.
bool setBoardKey(BoardConfig &b, std::string_view key, std::string_view v) {
    auto inRange = [&](uint32_t &out, uint32_t lo, uint32_t hi) {
        return toUint(v, out) && out >= lo && out <= hi;
    };
    if (key == "link")
        return inRange(b.link, 0, 0xFFFF);
    if (key == "node")
        return inRange(b.node, 0, 7);
    // The base must be a multiple of 64 KiB: 0x32100000 passes and 0x32100010 doesn't.
    if (key == "vme_base")
        return toUint(v, b.vmeBase) && (b.vmeBase & 0xFFFF) == 0;
    if (key == "path") {
        b.path = std::string(v);
        return !v.empty() && v.size() < 256;
    }
    if (key == "model") {
        b.model = std::string(v);
        return !v.empty() && v.size() < 12;
    }
    if (key == "model_number")
        return toUint(v, b.modelNumber);
    if (key == "serial")
        return toUint(v, b.serial);
    if (key == "family")
        return inRange(b.family, 0, 0xFFFF);
    // The text is kept as written; parsing it here only proves that it starts with a release
    // number.
    if (key == "roc") {
        b.rocRelease = std::string(v);
        uint32_t major, minor;
        return v.size() < 20 && parseRelease(v, major, minor);
    }
    if (key == "amc") {
        b.amcRelease = std::string(v);
        // "139.140" gives code 139 and revision 140. The order of the conditions matters, since
        // the format lookup has to see the code that parseRelease just stored. A code with no
        // format passes only if it belongs to an analyser.
        return v.size() < 40 && parseRelease(v, b.dppCode, b.dppRevision) &&
               (formatOf(b.dppCode) != nullptr || b.isAnalyser());
    }
    if (key == "hv_polarity") {
        if (v != "M" && v != "N" && v != "P")
            return false;
        b.hvPolarity = v.front();
        return true;
    }
    if (key == "hv_ranges")
        return parseRangeKinds(v, b.hvRanges);
    if (key == "channels")
        return inRange(b.channels, 1, 64);
    if (key == "adc_bits")
        return inRange(b.adcBits, 8, 16);
    if (key == "sampling_ns")
        return toDouble(v, b.samplingNs) && b.samplingNs >= 0.1 && b.samplingNs <= 1000;
    if (key == "form_factor")
        return inRange(b.formFactor, 0, 4);
    if (key == "memory_code")
        return inRange(b.memoryCode, 1, 255);
    if (key == "flash_organisation")
        return inRange(b.flashOrganisation, 0, 3);
    if (key == "hv_channels")
        return inRange(b.hvChannels, 0, 2);
    if (key == "hv_revision")
        return inRange(b.hvRevision, 0, 255);
    // Keys not known here are offered to the front-end settings, whose answer decides whether the
    // line is an error.
    return setFrontEndBoardKey(b, key, v);
}

// Holds a board while its sections are read. Channel settings are kept as text so that finishBoard
// can apply the general ones before those of single channels, whatever their order in the file.
struct PendingBoard {
    BoardConfig board;
    // Line of the [board] header, named in errors that concern the board as a whole.
    int line = 0;
    // (channel or -1 for all, key, value, line), applied in file order.
    struct Entry {
        int channel;
        std::string key, value;
        int line;
    };
    std::vector<Entry> entries;
};

// On success the configuration is moved into the bench, so p.board must not be used afterwards.
bool finishBoard(PendingBoard &p, Bench &bench, std::string &error) {
    BoardConfig &b = p.board;
    const bool frontEnd = isFrontEndFamily(b.family);
    if (frontEnd) {
        if (!checkFrontEndBoard(b, error))
            return refuse(error, "line %d: %s", p.line, error.c_str());
    } else if (b.amcRelease.empty()) {
        // An empty release means the key was never given, since setBoardKey refuses an empty one.
        // Without it there is no firmware code to look up a format for.
        return refuse(error, "line %d: board without amc firmware release", p.line);
    }
    if (!frontEnd) {
        // This is null at most for an analyser, because setBoardKey refused other codes without a
        // format. The analyser branch must therefore come before those that use format.
        const Format *format = formatOf(b.dppCode);
        if (b.isAnalyser()) {
            if (!finishAnalyser(b, p.line, error))
                return false;
        } else if (isScopeCode(b.dppCode) && scopeFormatOf(b.family) == nullptr) {
            return refuse(error, "line %d: no waveform firmware simulated for family %u", p.line,
                          b.family);
        } else if (format->unitChannels == 8 && b.channels % 8 != 0) {
            return refuse(error, "line %d: group firmware needs a multiple of 8 channels", p.line);
        } else if (b.channels / format->unitChannels > 8) {
            return refuse(error, "line %d: at most 8 aggregate units per board", p.line);
        }
        // Group firmware takes one register block for 8 channels, other firmware one per channel.
        // The block number is a single hex digit, so 8 channel blocks leave room for 2 HV blocks,
        // while 16 leave none.
        const uint32_t blocks =
            format != nullptr && format->unitChannels == 8 ? b.channels / 8 : b.channels;
        if (!b.isAnalyser() && b.hvChannels > 0 && blocks + b.hvChannels > 16) {
            // HV blocks follow the channel blocks inside the 0x1n00 register space.
            return refuse(error, "line %d: no room for HV blocks after %u channel blocks", p.line,
                          blocks);
        }
    }
    // Link 1 gives "sim:1". This must come before the comparison with the other boards, which
    // includes the path. Boards that share a link and differ only in node or base address
    // therefore need paths of their own.
    if (b.path.empty())
        b.path = "sim:" + std::to_string(b.link);
    for (const BoardConfig &other : bench.boards) {
        // A front end and a digitizer may have the same link, node and base address, but a path
        // must be unique across both kinds.
        const bool sameKind = isFrontEndFamily(other.family) == frontEnd;
        if ((sameKind && other.link == b.link && other.node == b.node &&
             other.vmeBase == b.vmeBase) ||
            other.path == b.path) {
            return refuse(error, "line %d: two boards at link %u", p.line, b.link);
        }
    }
    b.channel.assign(b.channels, ChannelConfig{});
    for (const auto &e : p.entries) {
        // The channel count is cast to int so that the comparison stays signed. As unsigned, the
        // -1 that stands for all channels would be refused as too large.
        if (e.channel >= static_cast<int>(b.channels)) {
            return refuse(error, "line %d: channel %d beyond the board's %u", e.line, e.channel,
                          b.channels);
        }
    }
    // The first pass applies settings for all channels and the second those for one. If [channel
    // 3] sets a rate of 100 and a later [channel *] sets 2000, channel 3 keeps 100. Within a pass
    // the later line wins.
    for (int pass = 0; pass < 2; ++pass) {
        for (const auto &e : p.entries) {
            if ((pass == 0) != (e.channel < 0))
                continue;
            for (uint32_t ch = 0; ch < b.channels; ++ch) {
                if (e.channel >= 0 && static_cast<uint32_t>(e.channel) != ch)
                    continue;
                if (!setChannelKey(b.channel[ch], e.key, e.value)) {
                    return refuse(error, "line %d: bad channel setting '%s = %s'", e.line,
                                  e.key.c_str(), e.value.c_str());
                }
            }
        }
    }
    bench.boards.push_back(std::move(b));
    return true;
}

} // namespace

// Text without any board is accepted and gives an empty bench.
bool parseBench(std::string_view text, Bench &bench, std::string &error) {
    bench.boards.clear();
    std::vector<PendingBoard> boards;
    int channelSection = -2; // -2: board keys, -1: all channels, else one channel
    int lineNo = 0;
    while (!text.empty()) {
        ++lineNo;
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        // A hash starts a comment anywhere in a line, so no value can contain one.
        if (auto hash = line.find('#'); hash != std::string_view::npos)
            line = line.substr(0, hash);
        line = trim(line);
        if (line.empty())
            continue;
        if (line.front() == '[') {
            if (line.back() != ']') {
                return refuse(error, "line %d: unclosed section", lineNo);
            }
            // A line that starts with '[' and ends with ']' has at least two characters, so the
            // subtraction can't wrap.
            std::string_view name = trim(line.substr(1, line.size() - 2));
            if (name == "board") {
                boards.emplace_back();
                boards.back().line = lineNo;
                channelSection = -2;
                continue;
            }
            uint32_t ch = 0;
            // A channel section belongs to the last board begun, so one before any board is
            // refused as unknown.
            if (name.substr(0, 8) == "channel " && !boards.empty()) {
                std::string_view which = trim(name.substr(8));
                if (which == "*") {
                    channelSection = -1;
                    continue;
                }
                // 64 is the largest channel count setBoardKey accepts. The board's actual count is
                // checked in finishBoard.
                if (toUint(which, ch) && ch < 64) {
                    channelSection = static_cast<int>(ch);
                    continue;
                }
            }
            return refuse(error, "line %d: unknown section '%.*s'", lineNo,
                          static_cast<int>(name.size()), name.data());
        }
        // The split is at the first equals sign, so a value may contain more of them.
        auto eq = line.find('=');
        if (eq == std::string_view::npos || boards.empty()) {
            return refuse(error, "line %d: expected 'key = value' inside a section", lineNo);
        }
        std::string_view key = trim(line.substr(0, eq));
        std::string_view value = trim(line.substr(eq + 1));
        PendingBoard &p = boards.back();
        if (channelSection == -2) {
            if (!setBoardKey(p.board, key, value)) {
                return refuse(error, "line %d: bad board setting '%.*s = %.*s'", lineNo,
                              static_cast<int>(key.size()), key.data(),
                              static_cast<int>(value.size()), value.data());
            }
        } else {
            // Trying the setting on a default channel reports a bad key or value at its own line,
            // before any board is finished.
            ChannelConfig probe;
            if (!setChannelKey(probe, key, value)) {
                return refuse(error, "line %d: bad channel setting '%.*s = %.*s'", lineNo,
                              static_cast<int>(key.size()), key.data(),
                              static_cast<int>(value.size()), value.data());
            }
            p.entries.push_back({channelSection, std::string(key), std::string(value), lineNo});
        }
    }
    // Boards are finished in file order and compared with those already in the bench, so a clash
    // is reported at the later board. One failure empties the bench, and callers never see part of
    // it.
    for (PendingBoard &p : boards) {
        if (!finishBoard(p, bench, error)) {
            bench.boards.clear();
            return false;
        }
    }
    return true;
}

std::string_view defaultBenchText() {
    return kDefaultBench;
}

} // namespace velksim
