/*
 * Simulates a second-generation digitizer as a tree of named parameters plus a queue of generated
 * events. Clients read and write parameters by path, then arm and start through nodes below /cmd;
 * starting copies most settings from the tree into per-channel generators and waveform
 * synthesizers. Events are not produced in the background: reading, stopping or a software trigger
 * generates whatever is due up to the current board time. Public calls take mutex_, and the
 * helpers ending in Locked, like fault(), nowFine() and generateUpTo(), rely on the caller holding
 * it.
 */
#include "frontend_board.h"

#include "environment.h"
#include "velksim/control.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace velksim {

namespace {

// Kept per thread, so a failing call on one thread does not replace the error text another thread
// is about to read.
thread_local std::string lastFrontEndError;

constexpr uint32_t kTimestampBits = 48;
constexpr size_t kMemoryEvents = size_t{1} << 18; // board memory: later events are lost
// Applied in setLocked(): a requested length of 500 samples is stored, and read back, as 512.
constexpr uint32_t kRecordLengthQuantum = 16;     // the board rounds record lengths up to this

// Flag bits of the event records.
constexpr uint16_t kRecordPileup = 0x1;
constexpr uint16_t kRecordSaturated = 0x10;

const std::vector<std::string> kBooleans{"True", "False"};
const std::vector<std::string> kAnalogPha{"ADCInput", "TimeFilter", "EnergyFilter",
                                          "EnergyFilterBaseline", "EnergyFilterMinusBaseline"};
const std::vector<std::string> kAnalogPsd{"ADCInput", "CFDFilter", "Baseline"};
const std::vector<std::string> kDigital{"Trigger",       "Gate",   "EnergyFilterPeaking",
                                        "OverThreshold", "Pileup", "Coincidence",
                                        "ShortGate"};
const char *const kCommands[] = {"reset",
                                 "cleardata",
                                 "armacquisition",
                                 "disarmacquisition",
                                 "swstartacquisition",
                                 "swstopacquisition",
                                 "sendswtrigger"};

// The %.10g format drops trailing zeros, so 50.0 appears in the tree as "50" and 0.001 as "0.001".
std::string number(double v) {
    char text[40];
    std::snprintf(text, sizeof text, "%.10g", v);
    return text;
}

// Requires the whole text to be one finite number; "12x", an empty text, "nan" and "inf" fail. The
// output is overwritten even on failure, so check the result first.
bool parseNumber(const char *text, double &out) {
    char *end = nullptr;
    out = std::strtod(text, &end);
    return end != text && *end == '\0' && std::isfinite(out);
}

bool isTrue(const std::string &v) {
    return equalsIgnoreCase(v, "true");
}

} // namespace

const std::string &frontEndError() {
    return lastFrontEndError;
}

void setFrontEndError(std::string text) {
    lastFrontEndError = std::move(text);
}

// The tree must be built first only for clients; the generators take their settings straight from
// the config. The energy limit passed is two below 2^energyBits, which is 16382 for 14 bits.
FrontEndBoard::FrontEndBoard(const BoardConfig &config) : config_(config) {
    build();
    const bool psd = config_.fwType == "DPP_PSD";
    channels_.resize(config_.channels);
    for (uint32_t c = 0; c < config_.channels; ++c)
        channels_[c].generator.configure(config_.channel[c], c, config_.energyBits,
                                         (1u << config_.energyBits) - 2, config_.samplingNs, psd);
}

// Attributes are ordinary child nodes of the parameter, so clients can browse them and setLocked()
// can read the access mode back. Returning the node lets range() and allowed() wrap the call and
// attach limits to it.
int FrontEndBoard::param(int parent, const char *name, const std::string &value, const char *access,
                         const char *uom, int expUom) {
    const int n = tree_.add(parent, name, value);
    tree_.add(n, "accessmode", access);
    tree_.add(n, "setinrun", "false");
    if (uom != nullptr) {
        tree_.add(n, "uom", uom);
        tree_.add(n, "expuom", std::to_string(expUom));
    }
    return n;
}

// The "increment" child is what makes setLocked() treat the parameter as a bounded number, so the
// minimum and maximum have to be added along with it.
void FrontEndBoard::range(int n, double min, double max, double incr, double defaultValue) {
    tree_.add(n, "minvalue", number(min));
    tree_.add(n, "maxvalue", number(max));
    tree_.add(n, "increment", number(incr));
    tree_.add(n, "defaultvalue", number(defaultValue));
}

// The order matters: probeType() reports a probe's position in this list as the type code in event
// records.
void FrontEndBoard::allowed(int n, const std::vector<std::string> &values) {
    const int list = tree_.add(n, "allowedvalues");
    for (size_t i = 0; i < values.size(); ++i)
        tree_.add(list, std::to_string(i), values[i]);
}

// Lays out the whole tree once, from the constructor. The node numbers of the error flags and of
// the data and stats endpoints are kept for later direct access, which works because the code here
// adds nodes but does not remove them.
void FrontEndBoard::build() {
    const BoardConfig &b = config_;
    const bool psd = b.fwType == "DPP_PSD";
    const int par = tree_.add(FeTree::kRoot, "par");
    auto ro = [&](const char *name, const std::string &value) {
        return param(par, name, value, "READ_ONLY");
    };
    ro("modelname", b.model);
    ro("serialnum", std::to_string(b.serial));
    ro("numch", std::to_string(b.channels));
    ro("formfactor", std::to_string(b.formFactor));
    ro("familycode", std::to_string(b.family));
    ro("fpga_fwver", b.fpgaVersion);
    ro("fwtype", b.fwType);
    ro("pcbrev_mb", "2");
    ro("adc_nbit", std::to_string(b.adcBits));
    ro("cupver", b.cupVersion);
    // The rate is in units of 10^6 hertz: 2 ns sampling gives 1000 / 2 = 500, that is 500 MHz.
    param(par, "adc_samplrate", number(1e3 / b.samplingNs), "READ_ONLY", "hertz", 6);
    errorFlags_ = ro("errorflags", "0");
    param(par, "GlobalTriggerSource", "SwTrg", "READ_WRITE");
    allowed(param(par, "StartSource", "SWcmd", "READ_WRITE"), {"SWcmd", "SINlevel", "SINedge"});
    range(param(par, "TempSensCore", "45", "READ_ONLY", "celsius", 0), -40, 125, 0.5, 45);

    const int ch = tree_.add(FeTree::kRoot, "ch");
    for (uint32_t c = 0; c < b.channels; ++c)
        buildChannel(ch, c);

    const int lvds = tree_.add(FeTree::kRoot, "lvds");
    for (int i = 0; i < 4; ++i)
        tree_.add(tree_.add(lvds, std::to_string(i)), "par");
    const int vga = tree_.add(FeTree::kRoot, "vga");
    if (b.family == 4391)
        for (int i = 0; i < 4; ++i) {
            const int vpar = tree_.add(tree_.add(vga, std::to_string(i)), "par");
            range(param(vpar, "VGAGain", "0", "READ_WRITE", "decibel", 0), 0, 40, 0.5, 0);
        }

    const int endpoint = tree_.add(FeTree::kRoot, "endpoint");
    // The endpoint is named after the firmware type, so a client finds decoded events under
    // /endpoint/dpppha or /endpoint/dpppsd, not both.
    const std::string events = psd ? "dpppsd" : "dpppha";
    allowed(param(tree_.add(endpoint, "par"), "activeendpoint", "raw", "READ_WRITE"),
            {"raw", events});
    tree_.add(endpoint, "raw");
    dataEndpoint_ = tree_.add(endpoint, events);
    statsEndpoint_ = tree_.add(dataEndpoint_, "stats");

    const int cmd = tree_.add(FeTree::kRoot, "cmd");
    for (const char *name : kCommands)
        tree_.add(cmd, name);
}

void FrontEndBoard::buildChannel(int ch, uint32_t c) {
    const BoardConfig &b = config_;
    const bool psd = b.fwType == "DPP_PSD";
    const int par = tree_.add(tree_.add(ch, std::to_string(c)), "par");
    allowed(param(par, "ChEnable", "True", "READ_WRITE"), kBooleans);
    range(param(par, "ChRecordLengthS", "512", "READ_WRITE", "samples", 0), 4, 8192, 4, 512);
    range(param(par, "ChPreTriggerS", "128", "READ_WRITE", "samples", 0), 4, 4000, 4, 128);
    range(param(par, "DCOffset", "50", "READ_WRITE", "percent", 0), 0, 100, 0.001, 50);
    range(param(par, "TriggerThr", "100", "READ_WRITE", "counts", 0), 0, 8191, 1, 100);
    allowed(param(par, "PulsePolarity", "Positive", "READ_WRITE"), {"Positive", "Negative"});
    allowed(param(par, "WaveDownsamplingFactor", "1", "READ_WRITE"), {"1", "2", "4", "8"});
    for (uint32_t i = 0; i < b.analogProbes; ++i) {
        const std::string name = "WaveAnalogProbe" + std::to_string(i);
        const auto &values = psd ? kAnalogPsd : kAnalogPha;
        // The modulo gives successive probes different starting types: with PHA firmware probe 0
        // starts on ADCInput and probe 1 on TimeFilter.
        allowed(param(par, name.c_str(), values[i % values.size()], "READ_WRITE"), values);
    }
    for (uint32_t i = 0; i < b.digitalProbes; ++i) {
        const std::string name = "WaveDigitalProbe" + std::to_string(i);
        allowed(param(par, name.c_str(), kDigital[i % kDigital.size()], "READ_WRITE"), kDigital);
    }
    param(par, "EventTriggerSource", "GlobalTriggerSource", "READ_WRITE");
    param(par, "WaveTriggerSource", "Disabled", "READ_WRITE");
    param(par, "ChannelsTriggerMask", "0", "READ_WRITE");
    param(par, "CoincidenceMask", "Disabled", "READ_WRITE");
    param(par, "AntiCoincidenceMask", "Disabled", "READ_WRITE");
    param(par, "Energy_Nbit", std::to_string(b.energyBits), "READ_ONLY");
    if (psd) {
        range(param(par, "GateLongLengthS", "100", "READ_WRITE", "samples", 0), 2, 4000, 1, 100);
        range(param(par, "GateShortLengthS", "24", "READ_WRITE", "samples", 0), 2, 4000, 1, 24);
    } else {
        range(param(par, "EnergyFilterRiseTimeS", "250", "READ_WRITE", "samples", 0), 4, 4000, 1,
              250);
    }
}

// Counts the call and decides whether it is the one chosen by failCall(). A countdown of 3 lets
// two calls pass and fails the third; reaching 0 also disarms it, so one request fails one call.
// Callers run it before their own work, so a forced failure leaves the tree and the queue
// untouched.
int FrontEndBoard::fault() {
    ++calls_;
    if (faultCountdown_ == 0)
        return kFeOk;
    if (--faultCountdown_ != 0)
        return kFeOk;
    setFrontEndError(faultText_);
    return faultCode_;
}

bool FrontEndBoard::validNode(int node) {
    std::lock_guard lock(mutex_);
    return node >= 0 && static_cast<size_t>(node) < tree_.size();
}

// A forced text replaces the JSON description alone; lookups by path keep using the real tree.
std::string FrontEndBoard::deviceTree() {
    std::lock_guard lock(mutex_);
    return treeForced_ ? forcedTree_ : tree_.json();
}

void FrontEndBoard::forceTreeText(const char *text) {
    std::lock_guard lock(mutex_);
    treeForced_ = text != nullptr;
    forcedTree_ = text != nullptr ? text : "";
}

std::string FrontEndBoard::pathOf(int node) {
    std::lock_guard lock(mutex_);
    return tree_.path(node);
}

// Resolves a path relative to a node, with a null path taken as the empty one. On failure the
// error text is set for the calling thread, and node may hold kNone.
int FrontEndBoard::nodeAt(int from, const char *path, int &node) {
    std::lock_guard lock(mutex_);
    if (int rc = fault(); rc != kFeOk)
        return rc;
    node = tree_.find(from, path != nullptr ? path : "");
    if (node == FeTree::kNone) {
        setFrontEndError(std::string("no node at ") + (path != nullptr ? path : ""));
        return kFeNotFound;
    }
    return kFeOk;
}

int FrontEndBoard::childCount(int from, const char *path, size_t &count) {
    int node = 0;
    // nodeAt() takes and releases mutex_ itself, so the lock below comes only after it has
    // returned. The call also goes through fault() just once this way.
    const int rc = nodeAt(from, path, node);
    if (rc != kFeOk)
        return rc;
    std::lock_guard lock(mutex_);
    count = tree_.node(node).children.size();
    return kFeOk;
}

int FrontEndBoard::getValue(int from, const char *path, std::string &value) {
    std::lock_guard lock(mutex_);
    if (int rc = fault(); rc != kFeOk)
        return rc;
    const int node = tree_.find(from, path != nullptr ? path : "");
    // A node that exists but has no value, such as a plain folder, is reported in the same way as
    // a missing one.
    if (node == FeTree::kNone || !tree_.node(node).hasValue) {
        setFrontEndError("no value at " + tree_.path(from) + (path != nullptr ? path : ""));
        return kFeNotFound;
    }
    value = tree_.node(node).value;
    return kFeOk;
}

int FrontEndBoard::setValue(int from, const char *path, const char *value) {
    std::lock_guard lock(mutex_);
    if (int rc = fault(); rc != kFeOk)
        return rc;
    std::vector<int> nodes;
    // One path can expand to several nodes, for instance the same parameter on a span of channels.
    if (!tree_.expand(from, path != nullptr ? path : "", nodes) || nodes.empty()) {
        setFrontEndError("no node at " + tree_.path(from) + (path != nullptr ? path : ""));
        return kFeNotFound;
    }
    // The first refused node ends the loop. Nodes set before it keep their new value, and the
    // write is not logged.
    for (int node : nodes) {
        const int rc = setLocked(node, value);
        if (rc != kFeOk)
            return rc;
    }
    // Logged as the caller wrote it: one entry for a path that spans channels.
    const std::string base = from == FeTree::kRoot ? std::string() : tree_.path(from);
    writes_.push_back({path != nullptr && *path != '\0' ? base + path : tree_.path(from), value});
    return kFeOk;
}

// Checks one value against the node's own attributes and stores it in normalised form. Read-only
// nodes are refused first; then a value list or a numeric range applies, whichever the node has. A
// parameter with neither, such as a trigger source or mask, stores the text as given.
int FrontEndBoard::setLocked(int node, const char *value) {
    FeNode &n = tree_.node(node);
    const std::string path = tree_.path(node);
    if (!n.hasValue) {
        setFrontEndError(path + " has no value");
        return kFeNotFound;
    }
    const int access = tree_.child(node, "accessmode");
    if (access != FeTree::kNone && tree_.node(access).value == "READ_ONLY") {
        setFrontEndError(path + " is read-only");
        return kFeBadValue;
    }
    std::string accepted = value;
    if (const int list = tree_.child(node, "allowedvalues"); list != FeTree::kNone) {
        bool found = false;
        for (int v : tree_.node(list).children)
            if (equalsIgnoreCase(tree_.node(v).value, value)) {
                // The spelling of the list is stored, so "true" reads back as "True" and later
                // comparisons see a known form.
                accepted = tree_.node(v).value;
                found = true;
            }
        if (!found) {
            setFrontEndError(std::string("value '") + value + "' not allowed for " + path);
            return kFeBadValue;
        }
    } else if (const int incr = tree_.child(node, "increment"); incr != FeTree::kNone) {
        double x = 0, min = 0, max = 0;
        parseNumber(tree_.node(tree_.child(node, "minvalue")).value.c_str(), min);
        parseNumber(tree_.node(tree_.child(node, "maxvalue")).value.c_str(), max);
        if (!parseNumber(value, x) || x < min || x > max) {
            setFrontEndError(std::string("value '") + value + "' out of range for " + path);
            return kFeBadValue;
        }
        // Rounds up to the next multiple of 16: 4 becomes 16 and 500 becomes 512. The rounding
        // comes after the range check, and the maximum of 8192 is itself a multiple, so the result
        // stays in range.
        if (equalsIgnoreCase(n.name, "ChRecordLengthS"))
            x = std::ceil(x / kRecordLengthQuantum) * kRecordLengthQuantum;
        accepted = number(x);
    }
    n.value = accepted;
    return kFeOk;
}

int FrontEndBoard::command(int from, const char *path) {
    std::lock_guard lock(mutex_);
    if (int rc = fault(); rc != kFeOk)
        return rc;
    const int node = tree_.find(from, path != nullptr ? path : "");
    const int cmd = tree_.child(FeTree::kRoot, "cmd");
    // Only direct children of /cmd count as commands; a parameter node or /cmd itself is rejected.
    if (node == FeTree::kNone || tree_.node(node).parent != cmd) {
        setFrontEndError(std::string("not a command: ") + (path != nullptr ? path : ""));
        return kFeInvalidCommand;
    }
    // Commands go into the same log as parameter writes, with an empty value, so their relative
    // order can be checked.
    writes_.push_back({tree_.path(node), ""});
    return commandLocked(tree_.node(node).name);
}

int FrontEndBoard::commandLocked(const std::string &name) {
    if (name == "reset") {
        // Stopping queues the last events that are due, so the queue must be emptied after it, not
        // before.
        stopLocked();
        armed_ = false;
        pending_.clear();
    } else if (name == "cleardata") {
        pending_.clear();
    } else if (name == "armacquisition") {
        armed_ = true;
        // Until the new run starts, readRecord() reports a timeout instead of the end of the
        // previous run.
        ran_ = false;
        const std::string start = tree_.node(tree_.find(FeTree::kRoot, "/par/StartSource")).value;
        // Any start source other than the software command begins the run on arming, because no
        // external start signal is simulated.
        if (!equalsIgnoreCase(start, "SWcmd"))
            startLocked();
    } else if (name == "swstartacquisition") {
        // Without arming the start command does nothing, and a repeated one does not restart a run
        // in progress. It still returns success.
        if (armed_ && !running_)
            startLocked();
    } else if (name == "disarmacquisition" || name == "swstopacquisition") {
        // Queued events survive a stop, so a client can read them out before it is told that the
        // run ended.
        stopLocked();
        armed_ = false;
    } else if (name == "sendswtrigger") {
        softwareTriggerLocked();
    }
    return kFeOk;
}

// A missing parameter gives an empty string, which the callers read as false, as no trigger source
// or as length 0.
std::string FrontEndBoard::channelValue(uint32_t c, const char *name) const {
    const std::string path = "/ch/" + std::to_string(c) + "/par/" + name;
    const int node = tree_.find(FeTree::kRoot, path);
    return node == FeTree::kNone ? std::string() : tree_.node(node).value;
}

// Finds the position of the current value in the parameter's allowed list: "Baseline" on a PSD
// board is 2. A probe the board does not have gives 0, the same code as the first list entry.
uint8_t FrontEndBoard::probeType(uint32_t c, const char *prefix, uint32_t index) const {
    const std::string path = "/ch/" + std::to_string(c) + "/par/" + prefix + std::to_string(index);
    const int node = tree_.find(FeTree::kRoot, path);
    if (node == FeTree::kNone)
        return 0;
    const int list = tree_.child(node, "allowedvalues");
    const auto &values = tree_.node(list).children;
    for (size_t i = 0; i < values.size(); ++i)
        if (equalsIgnoreCase(tree_.node(values[i]).value, tree_.node(node).value))
            return static_cast<uint8_t>(i);
    return 0;
}

// Begins a run by copying the channel settings out of the tree. Enable flags, trigger sources and
// record lengths are read here once, so changing them during a run takes effect at the next start.
// The caller must hold mutex_ and make sure that no run is in progress.
void FrontEndBoard::startLocked() {
    const std::string global =
        tree_.node(tree_.find(FeTree::kRoot, "/par/GlobalTriggerSource")).value;
    const uint64_t boardSeed = runSeeds_.next(config_.serial, config_.link);
    // Fine time counts fractions of a sample, 2^kFineBits to each; generators, clock and queue all
    // use this scale.
    startFine_ = timeTagStart(kTimestampBits, config_.samplingNs) << kFineBits;
    for (uint32_t c = 0; c < channels_.size(); ++c) {
        Channel &ch = channels_[c];
        // Waveform readout and event readout have separate trigger parameters. WaveTriggerSource
        // starts as "Disabled", so waveform mode yields no events until a client sets it.
        const std::string source =
            channelValue(c, waveforms_ ? "WaveTriggerSource" : "EventTriggerSource");
        ch.enabled = isTrue(channelValue(c, "ChEnable"));
        ch.selfTrigger = ch.enabled && containsIgnoreCase(source, "ChSelfTrigger");
        // A software trigger reaches a channel when the channel listens to the global source and
        // the global source includes SwTrg.
        ch.softwareTrigger = ch.enabled && containsIgnoreCase(source, "GlobalTriggerSource") &&
                             containsIgnoreCase(global, "SwTrg");
        ch.generator.restart(boardSeed, startFine_);
        ch.lastFine = startFine_;
        const uint32_t samples = static_cast<uint32_t>(
            std::strtoul(channelValue(c, "ChRecordLengthS").c_str(), nullptr, 10));
        const uint32_t pre = static_cast<uint32_t>(
            std::strtoul(channelValue(c, "ChPreTriggerS").c_str(), nullptr, 10));
        // A length of 0 without waveforms leads fillRecord() to stop before it renders any trace.
        ch.waves.configure(config_.channel[c], config_.adcBits, config_.energyBits,
                           config_.samplingNs, waveforms_ ? samples : 0, pre);
        // Adding the channel number gives each channel's synthesizer a different seed while
        // keeping the run repeatable.
        ch.waves.restart(boardSeed + c);
    }
    pending_.clear();
    // Converts clock time to fine time: at 2 ns per sample, 1000 ns become 500 samples, or 500 <<
    // kFineBits ticks.
    ticksPerNs_ = static_cast<double>(1u << kFineBits) / config_.samplingNs;
    startNs_ = clockNs();
    running_ = true;
    ran_ = true;
}

// Ends the run and queues every self-triggered event up to that moment, as far as the memory limit
// allows. Calling it while stopped does nothing.
void FrontEndBoard::stopLocked() {
    if (!running_)
        return;
    // The time must be taken before running_ is cleared, because nowFine() returns the stored stop
    // time from then on.
    stopFine_ = nowFine();
    generateUpTo(stopFine_);
    running_ = false;
}

// Board time in fine units; it stands still at the stop time once the run has ended.
uint64_t FrontEndBoard::nowFine() const {
    if (!running_)
        return stopFine_;
    return startFine_ +
           static_cast<uint64_t>(static_cast<double>(clockNs() - startNs_) * ticksPerNs_);
}

// Merges the channels' event streams into one queue in time order by repeatedly taking the
// earliest event due. On equal times the lower channel goes first, since a later one must be
// strictly earlier to replace it.
void FrontEndBoard::generateUpTo(uint64_t fine) {
    for (;;) {
        Channel *first = nullptr;
        for (Channel &ch : channels_)
            if (ch.selfTrigger && ch.generator.nextTime() <= fine &&
                (first == nullptr || ch.generator.nextTime() < first->generator.nextTime()))
                first = &ch;
        if (first == nullptr)
            return;
        // The event is taken even when the queue is full. This moves the generator on, so the loop
        // ends and events beyond the limit are lost rather than delayed.
        const GenEvent ev = first->generator.take();
        if (pending_.size() < kMemoryEvents)
            pending_.push_back(ev);
    }
}

void FrontEndBoard::softwareTriggerLocked() {
    if (!running_)
        return;
    const uint64_t now = nowFine();
    // Self-triggered events up to now are queued first; appending the software triggers ahead of
    // them would break the time order of the queue.
    generateUpTo(now);
    for (Channel &ch : channels_)
        if (ch.softwareTrigger && pending_.size() < kMemoryEvents) {
            // Never before the channel's last event: time stays monotonic per channel.
            pending_.push_back(ch.generator.triggered(std::max(now, ch.lastFine + 1)));
        }
}

// Converts a generated event into the record handed to clients, and renders its traces when
// waveforms are on. Records are filled when they are read, not when events are queued, so the
// queue holds no samples and the probe types are those set at the time of reading.
void FrontEndBoard::fillRecord(const GenEvent &ev, FeRecord &r) {
    Channel &ch = channels_[ev.channel];
    ch.lastFine = std::max(ch.lastFine, ev.fine);
    r.channel = ev.channel;
    const uint64_t samples = ev.fine >> kFineBits;
    // The mask makes the timestamp roll over like a 48-bit counter: sample 2^48 + 5 is reported as
    // 5.
    r.timestamp = samples & ((uint64_t{1} << kTimestampBits) - 1);
    r.fineTimestamp = static_cast<uint16_t>(ev.fine & ((1u << kFineBits) - 1));
    r.energy = ev.energy;
    r.shortEnergy = ev.shortEnergy;
    r.flags = 0;
    if (ev.flags & VELKSIM_EVENT_PILEUP)
        r.flags |= kRecordPileup;
    if (ev.flags & VELKSIM_EVENT_SATURATED)
        r.flags |= kRecordSaturated;
    r.samples = waveforms_ ? ch.waves.samples() : 0;
    if (r.samples == 0)
        return;
    // The render buffers are members, so their memory is reused from one record to the next.
    renderAnalog_[0].resize(r.samples);
    renderAnalog_[1].resize(r.samples);
    renderDigital_.resize(r.samples);
    const auto &bits = renderDigital_;
    ch.waves.render(ev, renderAnalog_[0].data(), renderAnalog_[1].data(), renderDigital_.data());
    for (uint32_t k = 0; k < kFeAnalogSlots; ++k) {
        r.analogType[k] = probeType(ev.channel, "WaveAnalogProbe", k);
        r.analog[k].assign(renderAnalog_[k].begin(), renderAnalog_[k].end());
    }
    for (uint32_t k = 0; k < kFeDigitalSlots; ++k) {
        r.digitalType[k] = probeType(ev.channel, "WaveDigitalProbe", k);
        r.digital[k].resize(r.samples);
        // The synthesizer packs two digital traces into each byte: a value of 2 gives 0 in slot 0
        // and 1 in slot 1. Higher slots are filled with zeros.
        for (uint32_t i = 0; i < r.samples; ++i)
            r.digital[k][i] = k < 2 ? static_cast<uint8_t>((bits[i] >> k) & 1u) : 0;
    }
}

// Returns the oldest queued event, waiting up to the timeout for one to fall due. The work is done
// in short passes that each take the lock, so other threads can send commands while a reader
// waits. Even a timeout of 0 makes one full pass and can return an event.
int FrontEndBoard::readRecord(uint32_t timeoutMs, FeRecord &record) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (int rc = fault(); rc != kFeOk)
                return rc;
            generateUpTo(nowFine());
            if (!pending_.empty()) {
                const GenEvent ev = pending_.front();
                pending_.pop_front();
                fillRecord(ev, record);
                return kFeOk;
            }
            // Tested after the queue, so the end of the run is reported once all its events have
            // been read.
            if (!running_ && ran_)
                return kFeStop;
            // Waiting would not help here: a board that has not started produces nothing, and the
            // manual clock does not move with real time.
            if (!running_ || manualClock())
                return kFeTimeout;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return kFeTimeout;
        // The lock is released before sleeping; otherwise a stop or trigger from another thread
        // would be held up.
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
}

// Other endpoints are accepted without effect. Turn waveforms on before the run starts, because
// startLocked() fixes the trace length and picks the trigger parameter from this flag.
int FrontEndBoard::setDataFormat(int endpoint, bool waveforms) {
    std::lock_guard lock(mutex_);
    if (int rc = fault(); rc != kFeOk)
        return rc;
    if (endpoint == dataEndpoint_)
        waveforms_ = waveforms;
    return kFeOk;
}

bool FrontEndBoard::isDataEndpoint(int node) {
    std::lock_guard lock(mutex_);
    return node == dataEndpoint_;
}

bool FrontEndBoard::isStatsEndpoint(int node) {
    std::lock_guard lock(mutex_);
    return node == statsEndpoint_;
}

// A new connection starts with an empty log and call count, but parameter values from an earlier
// connection remain.
void FrontEndBoard::opened() {
    std::lock_guard lock(mutex_);
    writes_.clear();
    calls_ = 0;
}

void FrontEndBoard::closed() {
    std::lock_guard lock(mutex_);
    // Stopping may queue more events, so the queue is cleared afterwards.
    stopLocked();
    armed_ = false;
    pending_.clear();
}

// Arms one failure: 1 fails the next call that goes through fault(), 0 cancels a pending one.
void FrontEndBoard::failCall(unsigned nth, int code, std::string text) {
    std::lock_guard lock(mutex_);
    faultCountdown_ = nth;
    faultCode_ = code;
    faultText_ = std::move(text);
}

long FrontEndBoard::calls() {
    std::lock_guard lock(mutex_);
    return calls_;
}

// Writes the node directly, since the parameter is read-only for clients and the change should not
// show up in the write log.
void FrontEndBoard::setErrorFlags(uint32_t flags) {
    std::lock_guard lock(mutex_);
    tree_.node(errorFlags_).value = std::to_string(flags);
}

std::vector<FeWrite> FrontEndBoard::writes() {
    std::lock_guard lock(mutex_);
    return writes_;
}

void FrontEndBoard::clearWrites() {
    std::lock_guard lock(mutex_);
    writes_.clear();
}

// Extends the tree beyond what build() made; a null value creates a node that getValue() reports
// as having none.
int FrontEndBoard::addNode(const char *parentPath, const char *name, const char *value) {
    std::lock_guard lock(mutex_);
    const int parent = tree_.find(FeTree::kRoot, parentPath);
    if (parent == FeTree::kNone)
        return kFeNotFound;
    if (value != nullptr)
        tree_.add(parent, name, value);
    else
        tree_.add(parent, name);
    return kFeOk;
}

// Skips the access, list and range checks of setLocked(), so even read-only parameters can be
// changed. The text is stored as given, without rounding or a log entry.
int FrontEndBoard::forceValue(const char *path, const char *value) {
    std::lock_guard lock(mutex_);
    const int node = tree_.find(FeTree::kRoot, path);
    if (node == FeTree::kNone)
        return kFeNotFound;
    tree_.node(node).value = value;
    tree_.node(node).hasValue = true;
    return kFeOk;
}

} // namespace velksim
