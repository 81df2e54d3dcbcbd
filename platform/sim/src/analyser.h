// One simulated multichannel analyser (DPP codes 142, 144), reached through
// the communication stand-in only: register file, page flash, power and HV
// registers, and channel aggregates from the shared generators. Every public
// call takes the analyser's lock.
#pragma once

#include "bench.h"
#include "device_call.h"
#include "environment.h"
#include "generator.h"
#include "waveform.h"

#include "velksim/control.h"

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <span>
#include <vector>

namespace velksim {

class Analyser {
public:
    explicit Analyser(const BoardConfig &config);

    const BoardConfig &config() const { return config_; }

    // At open: acquisition stopped, data dropped; registers, HV and the
    // configured mark stay, as on a powered board.
    void reset();

    int readRegister(uint32_t address, uint32_t &value);
    int writeRegister(uint32_t address, uint32_t value);
    int multiRead(const uint32_t *addresses, uint32_t *data, int count, int *errors);
    // Hands out the pending block; VELKComm_Terminated once it is all out.
    int blockRead(void *buffer, int words, int &wordsRead);

    // Test control.
    void writeFlash(uint32_t address, const uint8_t *bytes, size_t count);
    void setFlashBusy(bool on);
    void armFault(unsigned nthCall, int code);
    void inject(std::span<const uint32_t> words);
    void record(bool on);
    long recordedCount();
    const VelkSimEvent *recordedEvents();

private:
    struct Channel {
        ChannelGenerator generator;
        WaveformSynth waves;
        RunSeeds runSeeds; // a channel starts and stops on its own
        std::deque<GenEvent> pending;
        bool running = false;
        uint32_t sinceSpecial = 0;  // events since the last special event
        uint32_t specialCount = 0;
        uint64_t lastRecordFine = 0; // end of the span of the last time record
    };

    uint32_t readLocked(uint32_t address);
    void writeLocked(uint32_t address, uint32_t value);
    uint32_t &reg(uint32_t address) { return registers_[(address & 0xFFFC) / 4]; }
    uint64_t nowFine() const;
    void startChannel(uint32_t c);
    void generateUpTo(uint64_t fine);
    void loadFlashPage();
    void formBlock(size_t maxWords);
    size_t encodeChannel(uint32_t c, size_t events, bool timeRecord, uint32_t eventWords,
                         uint32_t *out);
    uint32_t formatWord(uint32_t c) const;

    std::mutex mutex_;
    BoardConfig config_;
    std::vector<uint32_t> registers_;
    std::map<uint32_t, std::array<uint8_t, 256>> flash_;
    bool flashBusy_ = false;
    bool configured_ = false;
    std::vector<Channel> channels_;
    bool clockRunning_ = false;
    uint64_t startNs_ = 0;
    double ticksPerNs_ = 0;
    std::vector<uint32_t> transfer_;
    size_t transferPos_ = 0;
    std::deque<std::vector<uint32_t>> injected_;
    std::vector<uint16_t> analog0_, analog1_;
    std::vector<uint8_t> digital_;
    CommFault fault_;
    EventRecord record_;
};

// The flash records of an analyser described by config: board information,
// coarse DC offsets, HV information pages and per-range calibration and
// information pages, keyed by their flash address.
std::map<uint32_t, std::array<uint8_t, 256>> analyserFlash(const BoardConfig &config);

} // namespace velksim
