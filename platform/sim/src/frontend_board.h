// A simulated second-generation board as the front-end library sees it: the
// device tree, value checks, the "/cmd/" commands, and event records drawn
// from the shared channel generators. Every public call takes the lock.
#pragma once

#include "bench.h"
#include "environment.h"
#include "frontend_bench.h"
#include "frontend_tree.h"
#include "generator.h"
#include "waveform.h"

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace velksim {

// Results, as front-end library codes.
inline constexpr int kFeOk = 0;
inline constexpr int kFeGeneric = -1;
inline constexpr int kFeInvalidParam = -2;
inline constexpr int kFeNotFound = -3;
inline constexpr int kFeBadValue = -7;
inline constexpr int kFeInvalidCommand = -8;
inline constexpr int kFeTimeout = -11;
inline constexpr int kFeStop = -12;
inline constexpr int kFeCommError = -15;

// Text of the last failure of the calling thread.
const std::string &frontEndError();
void setFrontEndError(std::string text);

inline constexpr uint32_t kFeAnalogSlots = 2;
inline constexpr uint32_t kFeDigitalSlots = 4;

// One event record with its traces (trace arrays hold `samples` entries).
struct FeRecord {
    uint8_t channel = 0;
    uint64_t timestamp = 0; // 48-bit counter, samples
    uint16_t fineTimestamp = 0;
    uint16_t energy = 0;
    uint16_t shortEnergy = 0;
    uint16_t flags = 0;
    uint8_t analogType[kFeAnalogSlots]{};
    uint8_t digitalType[kFeDigitalSlots]{};
    uint32_t samples = 0;
    std::vector<int32_t> analog[kFeAnalogSlots];
    std::vector<uint8_t> digital[kFeDigitalSlots];
};

struct FeWrite {
    std::string path;
    std::string value;
};

class FrontEndBoard {
public:
    explicit FrontEndBoard(const BoardConfig &config);

    const BoardConfig &config() const { return config_; }

    // Tree access: node numbers (FeTree) and paths below them.
    std::string deviceTree();
    int nodeAt(int from, const char *path, int &node);
    int getValue(int node, const char *path, std::string &value);
    int setValue(int node, const char *path, const char *value);
    int command(int node, const char *path);
    int childCount(int node, const char *path, size_t &count);
    std::string pathOf(int node);
    bool validNode(int node);

    // Data endpoint: which traces the format asks for, and one record.
    int setDataFormat(int endpoint, bool waveforms);
    int readRecord(uint32_t timeoutMs, FeRecord &record);
    bool isDataEndpoint(int node);
    bool isStatsEndpoint(int node);

    void opened();
    void closed();

    // Test control.
    void failCall(unsigned nth, int code, std::string text);
    long calls(); // calls that can fail, since the board was opened
    void setErrorFlags(uint32_t flags);
    std::vector<FeWrite> writes();
    void clearWrites();
    int addNode(const char *parentPath, const char *name, const char *value);
    int forceValue(const char *path, const char *value);
    void forceTreeText(const char *text);

private:
    struct Channel {
        ChannelGenerator generator;
        WaveformSynth waves;
        bool enabled = false;
        bool selfTrigger = false;
        bool softwareTrigger = false;
        uint64_t lastFine = 0;
    };

    void build();
    int param(int parent, const char *name, const std::string &value, const char *access,
              const char *uom = nullptr, int expUom = 0);
    void range(int node, double min, double max, double incr, double defaultValue);
    void allowed(int node, const std::vector<std::string> &values);
    void buildChannel(int ch, uint32_t c);
    int fault();
    int setLocked(int node, const char *value);
    int commandLocked(const std::string &name);
    void startLocked();
    void stopLocked();
    uint64_t nowFine() const;
    void generateUpTo(uint64_t fine);
    void softwareTriggerLocked();
    std::string channelValue(uint32_t c, const char *name) const;
    uint8_t probeType(uint32_t c, const char *prefix, uint32_t index) const;
    void fillRecord(const GenEvent &ev, FeRecord &record);

    mutable std::mutex mutex_;
    BoardConfig config_;
    FeTree tree_;
    int dataEndpoint_ = FeTree::kNone;
    int statsEndpoint_ = FeTree::kNone;
    int errorFlags_ = FeTree::kNone;
    std::vector<Channel> channels_;
    std::deque<GenEvent> pending_;
    std::vector<FeWrite> writes_;
    bool waveforms_ = false;
    bool armed_ = false;
    bool running_ = false;
    bool ran_ = false; // a run happened since the last arm: an empty stop reads as the end
    RunSeeds runSeeds_;
    uint64_t startNs_ = 0;
    uint64_t startFine_ = 0;
    uint64_t stopFine_ = 0;
    double ticksPerNs_ = 0;
    long calls_ = 0;
    unsigned faultCountdown_ = 0;
    int faultCode_ = 0;
    std::string faultText_;
    std::vector<uint16_t> renderAnalog_[kFeAnalogSlots]; // one event's traces as rendered
    std::vector<uint8_t> renderDigital_;
    bool treeForced_ = false;
    std::string forcedTree_;
};

} // namespace velksim
