// One simulated board: register file, acquisition state, event generators,
// board memory and readout. Reached by both stand-ins; every public call
// takes the board's lock.
#pragma once

#include "bench.h"
#include "device_call.h"
#include "encoder.h"
#include "environment.h"
#include "flash.h"
#include "formats.h"
#include "generator.h"
#include "highvoltage.h"

#include "VELKDigitizer.h"
#include "velksim/control.h"

#include <array>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <vector>

namespace velksim {


class Board {
public:
    explicit Board(const BoardConfig &config);

    const BoardConfig &config() const { return config_; }
    void boardInfo(VELK_DGTZ_BoardInfo_t &info, int commHandle) const;

    // Register access; a fault armed by the test interface fails the call.
    int readRegister(uint32_t address, uint32_t &value);
    int writeRegister(uint32_t address, uint32_t value);

    void reset();
    void clearData();
    void start();
    void stop();
    void softwareTrigger();

    // Bytes a readout buffer needs for one block transfer under the current
    // settings; remembered as the limit of later block transfers.
    uint32_t readoutBufferBytes();
    int blockRead(void *buffer, int words, int &wordsRead);
    // Whole block into a readout buffer of `capacity` bytes; nothing unless a
    // manual flush was written since the last call.
    int readData(char *buffer, uint32_t capacity, uint32_t &bytes);
    bool waitForData(uint32_t timeoutMs);

    // Test control.
    void armFault(unsigned nthCall, int code);
    void setStatus(uint32_t status);
    void setOverTemperature(uint32_t mask);
    static constexpr uint32_t kDcOffsetBusyChannels = 16;
    void setDcOffsetBusy(uint32_t channel, uint32_t reads);
    static constexpr uint32_t kAdcConfigChannels = 16;
    void setAdcConfigByte(uint32_t channel, uint32_t address, uint8_t value);
    uint8_t adcConfigByte(uint32_t channel, uint32_t address);
    void inject(std::span<const uint32_t> words);
    void writeFlash(uint32_t page, const uint8_t *bytes, size_t count);
    void record(bool on);
    long recordedCount();
    const VelkSimEvent *recordedEvents();

    // Generation and encoding of one block into out (no lock, no fault):
    // what the readout calls do, exposed for the benchmark.
    void formBlock(std::vector<uint32_t> &out, size_t maxWords);
    void formScopeBlock(std::vector<uint32_t> &out, size_t maxWords);
    void advanceTo(uint64_t fine) { generateUpTo(fine); }

private:
    struct Unit {
        std::vector<uint32_t> channels; // enabled channels of the unit
        std::vector<GenEvent> events;   // board memory, oldest first from head
        size_t head = 0;
        size_t capacity = 0;
        size_t flushed = 0; // events closed by a manual flush
        size_t size() const { return events.size() - head; }
    };

    int blockReadLocked(void *buffer, size_t words, int &wordsRead);
    uint32_t readLocked(uint32_t address);
    void writeLocked(uint32_t address, uint32_t value);
    void resetRegisters();
    std::vector<ChannelConfig> channelsAtStart() const;
    void startLocked();
    void stopLocked();
    void clearLocked();
    void flushLocked();

    uint32_t registerChannels() const; // channel blocks: channels, or groups
    std::vector<UnitLayout> currentLayouts(AggregateOptions &options) const;
    size_t blockWordsFor(const std::vector<UnitLayout> &layouts) const;
    uint64_t nowFine() const;
    void generateUpTo(uint64_t fine);
    void push(Unit &unit, const GenEvent &ev);
    void keep(Unit &unit, GenEvent ev);
    void lose(uint32_t channel, uint64_t n);
    size_t readyEvents(const Unit &unit, uint32_t perAggregate) const;
    bool dataReadyLocked();
    void pop(Unit &unit, size_t n);

    mutable std::mutex mutex_;
    BoardConfig config_;
    const Format *format_;
    uint32_t energyBits_;
    std::vector<uint32_t> registers_; // indexed by address / 4
    Flash flash_;
    HighVoltage hv_;
    std::vector<ChannelGenerator> generators_;
    std::vector<uint64_t> lostEvents_;
    // The channel's trigger counter, lost triggers included, as a board
    // keeps it: the kept event after each 1024 triggers carries a flag, and
    // the first kept after a loss another.
    struct TriggerCount {
        uint64_t triggers = 0;
        uint64_t flaggedThousands = 0; // multiples of 1024 carried by a flag
        bool lostSinceKept = false;
    };
    std::vector<TriggerCount> triggerCounts_;
    std::vector<Unit> units_;
    Encoder encoder_;
    RunSeeds runSeeds_;

    bool running_ = false;
    uint64_t startNs_ = 0;
    uint64_t startFine_ = 0;
    uint64_t stopFine_ = 0;
    double ticksPerNs_ = 0;
    uint32_t aggregateCounter_ = 0;

    std::vector<uint32_t> transfer_; // block being handed out
    size_t transferPos_ = 0;
    bool inTransfer_ = false;
    size_t readoutLimitWords_ = 0; // from the last readout-buffer allocation
    bool flushWritten_ = false;
    std::deque<std::vector<uint32_t>> injected_;

    bool pllUnlock_ = false;
    bool pllLost_ = false; // unlocked for good
    bool shutdown_ = false;
    uint32_t overTemperature_ = 0;
    std::array<uint32_t, kDcOffsetBusyChannels> dcOffsetBusyReads_{}; // per channel status register
    // ADC configuration bytes per channel register block; they live in the
    // ADCs, so a software reset keeps them.
    std::array<std::array<uint8_t, 256>, kAdcConfigChannels> adcConfig_{};
    uint8_t adcConfigAddress_ = 0;
    CommFault fault_;

    EventRecord record_;
};

} // namespace velksim
