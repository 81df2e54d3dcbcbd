/*
 * Simulates a digitizer board: register accesses go in, and encoded event words come out through
 * block reads. Time advances lazily. When a caller polls, triggers or reads, generateUpTo pulls
 * events from the channel generators into bounded per-unit queues, and formBlock then encodes the
 * ready ones into transfer_, which blockReadLocked hands out piece by piece. Starting a run
 * freezes the layouts, enabled channels and baselines taken from the registers, so writes to those
 * take effect at the next start. Entry points that touch run state take mutex_ and then call the
 * Locked helpers, which expect it to be held.
 */
#include "board.h"

#include "environment.h"

#include "velksim/registers.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace velksim {

namespace {

// One word per four bytes of address space; a byte address is shifted right by 2 to index it, so
// 0x1000 is word 0x400.
constexpr size_t kRegisterWords = 0x10000 / 4;
constexpr size_t kMaxBlockWords = (64u << 20) / 4; // 64 MiB per block transfer
constexpr uint32_t kDeadSamplesPerLostEvent = 64;
// Lost triggers count as well as kept ones; see keep for how the flag follows.
constexpr uint64_t kTriggersPerCount = 1024;
constexpr uint32_t kDefaultRecordLength = 8; // 64 samples
constexpr uint32_t kDefaultEventsPerAggregate = 16;
constexpr uint32_t kDefaultPreTrigger = 2; // 8 samples
constexpr uint32_t kDefaultAggregatesPerBlt = 16;

// Packs the major number above the minor one, one byte each: "4.22" becomes 0x0416. A part that
// does not parse stays 0.
uint32_t releaseWord(const std::string &text) {
    unsigned major = 0, minor = 0;
    std::sscanf(text.c_str(), "%u.%u", &major, &minor);
    return (major & 0xFF) << 8 | (minor & 0xFF);
}

bool isPsdCode(uint32_t code) {
    return code == 131 || code == 132 || code == 136;
}

// Truncates to size - 1 characters; the zero fill supplies the terminator. The destination needs
// at least one byte, since size - 1 would wrap at 0.
void copyText(char *dst, size_t size, const std::string &src) {
    std::memset(dst, 0, size);
    std::memcpy(dst, src.data(), std::min(src.size(), size - 1));
}

} // namespace

// energyBits_ is computed from *format_, and members initialise in declaration order, so the class
// has to declare format_ first. In the body, flash_ is configured before resetRegisters because
// that copies its organisation into a register.
Board::Board(const BoardConfig &config)
    : config_(config), format_(isScopeCode(config.dppCode) ? scopeFormatOf(config.family)
                                                           : formatOf(config.dppCode)),
      energyBits_(energyBitsOf(*format_, config.family)), registers_(kRegisterWords, 0) {
    const uint32_t infoChannels = config_.channels / (format_->unitChannels == 8 ? 8 : 1);
    flash_.configure(config_.flashOrganisation,
                     config_.family == 4 ? infoChannels : config_.channels, config_.serial);
    hv_.configure(config_.hvChannels, config_.hvRevision, infoChannels);
    generators_.resize(config_.channels);
    for (uint32_t c = 0; c < config_.channels; ++c)
        generators_[c].configure(config_.channel[c], c, energyBits_, (1u << energyBits_) - 2,
                                 config_.samplingNs, isPsdCode(config_.dppCode));
    lostEvents_.assign(config_.channels, 0);
    triggerCounts_.assign(config_.channels, TriggerCount{});
    units_.resize(config_.channels / format_->unitChannels);
    // A sample spans 1 << kFineBits fine ticks, so at 4 ns per sample a nanosecond is a quarter of
    // that.
    ticksPerNs_ = static_cast<double>(1u << kFineBits) / config_.samplingNs;
    resetRegisters();
}

// Counts register blocks rather than inputs: where a unit groups eight channels they share one
// block, so 64 channels give 8 blocks.
uint32_t Board::registerChannels() const {
    return format_->unitChannels == 8 ? config_.channels / 8 : config_.channels;
}

// Takes no lock because it reads configuration only. The channel count reported is the number of
// register blocks.
void Board::boardInfo(VELK_DGTZ_BoardInfo_t &info, int commHandle) const {
    std::memset(&info, 0, sizeof info);
    copyText(info.ModelName, sizeof info.ModelName, config_.model);
    info.Model = config_.modelNumber;
    info.Channels = registerChannels();
    info.FormFactor = config_.formFactor;
    info.FamilyCode = config_.family;
    copyText(info.ROC_FirmwareRel, sizeof info.ROC_FirmwareRel, config_.rocRelease);
    copyText(info.AMC_FirmwareRel, sizeof info.AMC_FirmwareRel, config_.amcRelease);
    info.SerialNumber = config_.serial;
    info.ADC_NBits = config_.adcBits;
    info.CommHandle = commHandle;
}

// Zeroes the register array, which also wipes the run bit, so callers that may be running stop the
// run first. State held outside the array, such as hv_, adcConfig_ and the status flags, is left
// alone.
void Board::resetRegisters() {
    std::fill(registers_.begin(), registers_.end(), 0);
    // Stores directly instead of through writeLocked, which ignores writes to the read-only
    // registers filled in below.
    auto set = [this](uint32_t address, uint32_t value) { registers_[address >> 2] = value; };
    // The enable mask is shifted in 64 bits so that 32 blocks would still give all ones instead of
    // an undefined shift; 8 blocks give 0xFF.
    const uint32_t blocks = registerChannels();
    set(reg::kChannelEnableMask, static_cast<uint32_t>((uint64_t{1} << blocks) - 1));
    for (uint32_t n = 0; n < blocks; ++n) {
        set(reg::channelRegister(reg::kChRecordLength, n), kDefaultRecordLength);
        set(reg::channelRegister(reg::kChEventsPerAggregate, n), kDefaultEventsPerAggregate);
        set(reg::channelRegister(reg::kChPreTrigger, n), kDefaultPreTrigger);
        set(reg::channelRegister(reg::kChDcOffset, n), 0x8000);
        set(reg::channelRegister(reg::kChAmcFirmware, n), releaseWord(config_.amcRelease));
    }
    set(reg::kAggregatesPerBlt, kDefaultAggregatesPerBlt);
    // A nonzero configured code wins; 0 means choose by family. With code 1, 8 blocks and form
    // factor 0 the board info word is 0x080100.
    const uint32_t memoryCode =
        config_.memoryCode != 0 ? config_.memoryCode
        : (config_.family == 0 || config_.family == 7 || config_.family == 16 ||
           config_.family == 11 || config_.family == 14)
            ? 1
            : 2;
    set(reg::kBoardInfo, memoryCode << 8 | blocks << 16 | config_.formFactor);
    set(reg::kRocFirmware, releaseWord(config_.rocRelease));
    set(reg::kFlashOrganisation, flash_.organisation());
}

int Board::readRegister(uint32_t address, uint32_t &value) {
    std::lock_guard lock(mutex_);
    return registerCall(fault_, address, [&] { value = readLocked(address); });
}

int Board::writeRegister(uint32_t address, uint32_t value) {
    std::lock_guard lock(mutex_);
    return registerCall(fault_, address, [&] { writeLocked(address, value); });
}

// Reading is not passive: it can generate events, use up the latched PLL unlock or count down a
// busy channel. hv_ is asked first, and the board's own registers apply only when it does not
// claim the address.
uint32_t Board::readLocked(uint32_t address) {
    if (auto hv = hv_.read(address))
        return *hv;
    switch (address) {
    case reg::kAcqStatus: {
        uint32_t v = reg::kAcqStatusBoardReady;
        if (running_)
            v |= reg::kAcqStatusRunning;
        if (dataReadyLocked())
            v |= reg::kAcqStatusEventReady;
        // A latched unlock clears the bit for one read, while pllLost_ keeps it clear until
        // setStatus changes it.
        if (!pllUnlock_ && !pllLost_)
            v |= reg::kAcqStatusPllLocked;
        if (shutdown_)
            v |= reg::kAcqStatusShutdown;
        pllUnlock_ = false; // the unlock is latched until reported once
        return v;
    }
    case reg::kReadoutStatus:
        return dataReadyLocked() ? 1u : 0u;
    case reg::kOverTemperature:
        return overTemperature_;
    case reg::kFlashData:
        return flash_.readData();
    default:
        break;
    }
    // A channel register address is 0x1nrr: 0x1380 splits into block 3 and register 0x80.
    const uint32_t low = address & 0xFF;
    const uint32_t block = (address >> 8) & 0xF;
    if ((address & 0xF000) == 0x1000 && block < registerChannels() &&
        (low == (reg::kChRealTime & 0xFF) || low == (reg::kChDeadTime & 0xFF))) {
        // Real time is counted in samples since the start. The std::min gives 0 instead of a
        // wrapped difference when the clock stands below startFine_.
        if (low == (reg::kChRealTime & 0xFF))
            return static_cast<uint32_t>((nowFine() - std::min(nowFine(), startFine_)) >>
                                         kFineBits);
        // Catching up first lets the count include events lost since the last poll. Losses are
        // summed over the channels of the block, so 3 lost events read as 192 samples.
        generateUpTo(nowFine());
        uint64_t lost = 0;
        for (uint32_t c = 0; c < config_.channels; ++c)
            if (c / (format_->unitChannels == 8 ? 8 : 1) == block)
                lost += lostEvents_[c];
        return static_cast<uint32_t>(lost * kDeadSamplesPerLostEvent);
    }
    // Indirect access: the one latched address applies to every block, while the data bytes are
    // kept per block.
    if ((address & 0xF0FF) == reg::kChAdcConfigData)
        return adcConfig_[block][adcConfigAddress_];
    // Each busy read uses up one count, so a count of 3 gives three busy reads and then the stored
    // value. VELKSIM_BUSY_FOREVER is not counted down. The block check comes before the array
    // access it guards.
    if ((address & 0xF0FF) == reg::kChStatus && block < kDcOffsetBusyChannels &&
        dcOffsetBusyReads_[block] > 0) {
        if (dcOffsetBusyReads_[block] != VELKSIM_BUSY_FOREVER)
            --dcOffsetBusyReads_[block];
        return registers_[address >> 2] | reg::kChStatusDcOffsetBusy;
    }
    return registers_[address >> 2];
}

// The order of the tests decides who handles an address: high voltage, ADC configuration,
// broadcast, registers with side effects, read-only ones, and finally plain storage.
void Board::writeLocked(uint32_t address, uint32_t value) {
    if (hv_.write(address, value))
        return;
    const uint32_t low = address & 0xFF;
    // The latch keeps the low 8 bits as the table index, while the register reads back the full
    // value.
    if (address == reg::kAdcConfigAddress) {
        adcConfigAddress_ = static_cast<uint8_t>(value);
        registers_[address >> 2] = value;
        return;
    }
    if ((address & 0xF0FF) == reg::kChAdcConfigData) {
        adcConfig_[(address >> 8) & 0xF][adcConfigAddress_] = static_cast<uint8_t>(value);
        return;
    }
    // The mask test leaves 0x8000 itself out, so that address falls through to plain storage. The
    // value is also kept at the broadcast address for reading back.
    if ((address & 0xFF00) == 0x8000 && (low & 0xFE) != 0) { // broadcast to every channel block
        for (uint32_t n = 0; n < registerChannels(); ++n)
            registers_[reg::channelRegister(low, n) >> 2] = value;
        registers_[address >> 2] = value;
        return;
    }
    switch (address) {
    case reg::kAcqControl:
        registers_[address >> 2] = value;
        // Only a change of the run bit acts; rewriting it during a run changes the other bits
        // without restarting. The value is stored first because startLocked and stopLocked then
        // adjust the run bit in it.
        if ((value & reg::kAcqControlRun) && !running_)
            startLocked();
        else if (!(value & reg::kAcqControlRun) && running_)
            stopLocked();
        return;
    case reg::kSoftwareTrigger:
        if (running_) {
            const uint64_t now = nowFine();
            // Earlier self-triggers must be queued before the forced ones, or the unit's queue
            // would lose its time order.
            generateUpTo(now);
            for (Unit &u : units_)
                for (uint32_t c : u.channels)
                    push(u, generators_[c].triggered(now));
        }
        return;
    case reg::kManualFlush:
        flushLocked();
        return;
    case reg::kShutdownRestore:
        // The shutdown stays in force until the over-temperature mask has been cleared.
        if (value == 0 && overTemperature_ == 0)
            shutdown_ = false;
        return;
    case reg::kSoftwareReset:
        // Stopping still generates events up to the present, so the clear has to come after it to
        // drop them.
        stopLocked();
        clearLocked();
        resetRegisters();
        return;
    case reg::kSoftwareClear:
        clearLocked();
        return;
    case reg::kFlashSelect:
        flash_.writeSelect(value);
        return;
    case reg::kFlashData:
        flash_.writeData(value);
        return;
    case reg::kAcqStatus:
    case reg::kReadoutStatus:
    case reg::kBoardInfo:
    case reg::kRocFirmware:
    case reg::kOverTemperature:
    case reg::kFlashOrganisation:
        return; // read-only
    default:
        break;
    }
    if ((address & 0xF000) == 0x1000 &&
        (low == (reg::kChAmcFirmware & 0xFF) || low == (reg::kChRealTime & 0xFF) ||
         low == (reg::kChDeadTime & 0xFF)))
        return; // read-only channel registers
    registers_[address >> 2] = value;
}

void Board::reset() {
    std::lock_guard lock(mutex_);
    stopLocked();
    clearLocked();
    resetRegisters();
}

void Board::clearData() {
    std::lock_guard lock(mutex_);
    clearLocked();
}

// Drops queued events and any half-read transfer. Injected blocks, loss counters and the run
// itself carry on.
void Board::clearLocked() {
    for (Unit &u : units_) {
        u.events.clear();
        u.head = 0;
        u.flushed = 0;
    }
    transfer_.clear();
    transferPos_ = 0;
    inTransfer_ = false;
    flushWritten_ = false;
}

void Board::start() {
    std::lock_guard lock(mutex_);
    startLocked();
}

void Board::stop() {
    std::lock_guard lock(mutex_);
    stopLocked();
}

// Calls writeLocked rather than writeRegister because the lock is already held; the trigger
// therefore also bypasses fault_.
void Board::softwareTrigger() {
    std::lock_guard lock(mutex_);
    writeLocked(reg::kSoftwareTrigger, 1);
}

// Also fills the options from the board configuration register, shifting each probe field down to
// bit 0.
std::vector<UnitLayout> Board::currentLayouts(AggregateOptions &o) const {
    const uint32_t cfg = registers_[reg::kBoardConfig >> 2];
    o.waveforms = cfg & reg::kCfgWaveforms;
    o.dualTrace = cfg & reg::kCfgDualTrace;
    o.extras = cfg & reg::kCfgExtras;
    o.analogProbe0 = (cfg & reg::kCfgAnalogProbe0) >> 12;
    o.analogProbe1 = (cfg & reg::kCfgAnalogProbe1) >> 14;
    o.digitalProbe2 = (cfg & reg::kCfgDigitalProbe2) >> 20;
    o.digitalProbe1 = (cfg & reg::kCfgDigitalProbe1) >> 24;
    o.extrasOption = (cfg & reg::kCfgExtrasOption) >> 28;
    std::vector<UnitLayout> layouts;
    const uint32_t perUnit = format_->unitChannels;
    for (uint32_t u = 0; u < units_.size(); ++u) {
        // A unit of several channels takes its settings from the block of its first channel: with
        // two channels per unit, unit 3 reads block 6. Units of eight have one block each.
        const uint32_t block = perUnit == 8 ? u : u * perUnit;
        auto value = [&](uint32_t low) {
            return registers_[reg::channelRegister(low, block) >> 2];
        };
        UnitLayout l = layoutFor(*format_, o,
                                 {value(reg::kChRecordLength), value(reg::kChEventsPerAggregate),
                                  value(reg::kChPreTrigger)});
        l.firstChannel = u * perUnit;
        l.channelCount = perUnit;
        layouts.push_back(l);
    }
    return layouts;
}

// Upper bound for one block transfer, with every unit filling an aggregate, plus one spare word.
// Two units of 2 header words and 16 events of 3 words make 4 + 2 * 50 = 104 words; 16 of those
// give 1665. An aggregates setting of 0 counts as 1.
size_t Board::blockWordsFor(const std::vector<UnitLayout> &layouts) const {
    const size_t perBlt = std::max<uint32_t>(1, registers_[reg::kAggregatesPerBlt >> 2] & 0x3FF);
    if (isScopeCode(format_->dppCode)) { // perBlt events of every channel
        const uint32_t samples = layouts.empty() ? 0 : layouts[0].samples;
        const size_t event =
            4 + size_t{config_.channels} * Encoder::scopeWordsPerChannel(config_.family, samples);
        return std::min(perBlt * event + 1, kMaxBlockWords);
    }
    size_t boardAggregate = 4;
    for (const UnitLayout &l : layouts)
        boardAggregate += l.headerWords + size_t{l.eventsPerAggregate} * l.eventWords;
    return std::min(perBlt * boardAggregate + 1, kMaxBlockWords);
}

// During a run the size follows the layouts frozen at the start, otherwise the current registers.
// The limit stored here governs later blocks until the next call, so call it again after changing
// record or aggregate sizes.
uint32_t Board::readoutBufferBytes() {
    std::lock_guard lock(mutex_);
    AggregateOptions options;
    const size_t words = blockWordsFor(running_ ? encoder_.units() : currentLayouts(options));
    readoutLimitWords_ = words - 1; // one word spare: a full buffer reads as an overrun
    return static_cast<uint32_t>(words * 4);
}

void Board::startLocked() {
    if (running_)
        return;
    // Leftovers from the previous run must go before the layouts change, since queued events would
    // otherwise be encoded under the new ones.
    clearLocked();
    AggregateOptions options;
    std::vector<UnitLayout> layouts = currentLayouts(options);
    const uint64_t boardSeed = runSeeds_.next(config_.serial, config_.link);
    encoder_.configure(*format_, energyBits_, config_.dppRevision, options, layouts,
                       channelsAtStart(), config_.samplingNs);
    encoder_.restart(boardSeed);

    const uint32_t enabled = registers_[reg::kChannelEnableMask >> 2];
    for (uint32_t u = 0; u < units_.size(); ++u) {
        Unit &unit = units_[u];
        unit.channels.clear();
        for (uint32_t c = layouts[u].firstChannel;
             c < layouts[u].firstChannel + layouts[u].channelCount; ++c) {
            // Eight-channel units are enabled by one bit per unit, others by one bit per channel.
            const uint32_t bit = format_->unitChannels == 8 ? u : c;
            if (enabled & (1u << bit))
                unit.channels.push_back(c);
        }
        // Room for 128 aggregates within the bounds: 16 events per aggregate give 2048, and 1
        // gives the minimum of 1024. The reserve adds half again because pop leaves up to that
        // many consumed events at the front.
        unit.capacity =
            std::clamp<size_t>(size_t{layouts[u].eventsPerAggregate} * 128, 1024, 262144);
        unit.events.reserve(unit.capacity + unit.capacity / 2 + 1);
    }

    startFine_ = timeTagStart(format_->timeTagBits, config_.samplingNs) << kFineBits;
    for (uint32_t c = 0; c < config_.channels; ++c)
        generators_[c].restart(boardSeed, startFine_);
    std::fill(lostEvents_.begin(), lostEvents_.end(), 0);
    std::fill(triggerCounts_.begin(), triggerCounts_.end(), TriggerCount{});
    aggregateCounter_ = 0;
    // startNs_ is the clock reading that matches startFine_. Both must be set before running_
    // makes nowFine use the live clock.
    startNs_ = clockNs();
    running_ = true;
    registers_[reg::kAcqControl >> 2] |= reg::kAcqControlRun;
}

// The bench's channels, with the baselines that follow their DC offsets
// taken from the DAC registers as they are now.
std::vector<ChannelConfig> Board::channelsAtStart() const {
    std::vector<ChannelConfig> channels = config_.channel;
    for (uint32_t c = 0; c < channels.size(); ++c) {
        ChannelConfig &ch = channels[c];
        // Equal DAC points mean no response is configured, and would make the slope divide by
        // zero.
        if (ch.dcResponseDac[0] == ch.dcResponseDac[1])
            continue;
        const uint32_t block = format_->unitChannels == 8 ? c / 8 : c;
        const double dac = registers_[reg::channelRegister(reg::kChDcOffset, block) >> 2] & 0xFFFF;
        const double slope = (ch.dcResponseFraction[1] - ch.dcResponseFraction[0]) /
                             (ch.dcResponseDac[1] - ch.dcResponseDac[0]);
        // Linear through the two points, held within 0 to 1: with 0.2 at 16384 and 0.8 at 49152, a
        // DAC of 32768 gives 0.5.
        ch.baselineFraction =
            std::clamp(ch.dcResponseFraction[0] + slope * (dac - ch.dcResponseDac[0]), 0.0, 1.0);
    }
    return channels;
}

// Queued events stay readable after the stop, but a partial aggregate still needs a flush to come
// out.
void Board::stopLocked() {
    if (!running_)
        return;
    // The stop time is taken while the clock is live, because nowFine returns stopFine_ once
    // running_ is false.
    stopFine_ = nowFine();
    generateUpTo(stopFine_);
    running_ = false;
    registers_[reg::kAcqControl >> 2] &= ~reg::kAcqControlRun;
}

uint64_t Board::nowFine() const {
    if (!running_)
        return stopFine_;
    return startFine_ +
           static_cast<uint64_t>(static_cast<double>(clockNs() - startNs_) * ticksPerNs_);
}

void Board::push(Unit &unit, const GenEvent &ev) {
    if (unit.size() < unit.capacity)
        keep(unit, ev);
    else
        lose(ev.channel, 1);
}

void Board::keep(Unit &unit, GenEvent ev) {
    // The count includes triggers reported through lose. After 3000 losses the next kept event is
    // trigger 3001, and 3001 / 1024 = 2, so it and the one after it carry the count flag.
    TriggerCount &t = triggerCounts_[ev.channel];
    ++t.triggers;
    if (t.lostSinceKept)
        ev.flags |= VELKSIM_EVENT_LOST_BEFORE;
    t.lostSinceKept = false;
    // One flag an event: after a long loss the flags catch up event by event.
    if (t.triggers / kTriggersPerCount > t.flaggedThousands) {
        ev.flags |= VELKSIM_EVENT_TRIGGER_COUNT;
        ++t.flaggedThousands;
    }
    unit.events.push_back(ev);
}

// n may be 0, which leaves a pending loss mark as it was.
void Board::lose(uint32_t channel, uint64_t n) {
    lostEvents_[channel] += n;
    triggerCounts_[channel].triggers += n;
    triggerCounts_[channel].lostSinceKept = triggerCounts_[channel].lostSinceKept || n > 0;
}

// Moves the events due by the given time into the queues. A repeated call for the same time adds
// nothing, because the generators have already moved past it.
void Board::generateUpTo(uint64_t fine) {
    for (Unit &unit : units_) {
        if (unit.channels.size() == 1) {
            ChannelGenerator &g = generators_[unit.channels[0]];
            while (g.nextTime() <= fine) {
                if (unit.size() >= unit.capacity) { // memory full: the board is dead
                    lose(unit.channels[0], g.skipTo(fine));
                    break;
                }
                keep(unit, g.take());
            }
            continue;
        }
        for (;;) { // merge the unit's channels in time order
            // The strict comparison lets the earlier channel in the list win a tie. A unit with no
            // enabled channels leaves first null and ends at once.
            ChannelGenerator *first = nullptr;
            for (uint32_t c : unit.channels)
                if (first == nullptr || generators_[c].nextTime() < first->nextTime())
                    first = &generators_[c];
            if (first == nullptr || first->nextTime() > fine)
                break;
            // A full unit is dead for all its channels, so each skips ahead and books its own
            // losses.
            if (unit.size() >= unit.capacity) {
                for (uint32_t c : unit.channels)
                    lose(c, generators_[c].skipTo(fine));
                break;
            }
            keep(unit, first->take());
        }
    }
}

// Whole aggregates are ready, and after a flush so is the partial one: with 16 per aggregate, 37
// events give 32, or 37 once flushed. perAggregate must not be 0.
size_t Board::readyEvents(const Unit &unit, uint32_t perAggregate) const {
    const size_t n = unit.size();
    return std::max(n - n % perAggregate, unit.flushed);
}

// Advances head instead of erasing each time; the front is cut away once more than half a capacity
// has been consumed. flushed counts from head, so it shrinks along with it.
void Board::pop(Unit &unit, size_t n) {
    unit.flushed = unit.flushed > n ? unit.flushed - n : 0;
    unit.head += n;
    if (unit.head == unit.events.size()) {
        unit.events.clear();
        unit.head = 0;
    } else if (unit.head > unit.capacity / 2) {
        unit.events.erase(unit.events.begin(), unit.events.begin() + static_cast<long>(unit.head));
        unit.head = 0;
    }
}

// Marks what is queued at this moment; events arriving later wait for a full aggregate or another
// flush. flushWritten_ lets the next readData proceed.
void Board::flushLocked() {
    generateUpTo(nowFine());
    for (Unit &u : units_)
        u.flushed = u.size();
    flushWritten_ = true;
}

// Has to generate first, since events enter the queues only when something asks for them. Injected
// blocks and an unfinished transfer count as data too.
bool Board::dataReadyLocked() {
    generateUpTo(nowFine());
    if (!injected_.empty() || transferPos_ < transfer_.size())
        return true;
    const std::vector<UnitLayout> &layouts = encoder_.units();
    for (size_t u = 0; u < units_.size() && u < layouts.size(); ++u)
        if (readyEvents(units_[u], layouts[u].eventsPerAggregate) > 0)
            return true;
    return false;
}

// An empty result means nothing is ready. An injected block goes out ahead of generated data, one
// per transfer, as it stands and regardless of maxWords.
void Board::formBlock(std::vector<uint32_t> &out, size_t maxWords) {
    generateUpTo(nowFine());
    out.clear();
    if (!injected_.empty()) {
        out = std::move(injected_.front());
        injected_.pop_front();
        return;
    }
    if (isScopeCode(format_->dppCode)) {
        formScopeBlock(out, maxWords);
        return;
    }
    const std::vector<UnitLayout> &layouts = encoder_.units();
    const size_t perBlt = std::max<uint32_t>(1, registers_[reg::kAggregatesPerBlt >> 2] & 0x3FF);
    const uint32_t timeTag = static_cast<uint32_t>(nowFine() >> kFineBits);
    std::array<size_t, 8> counts{};
    for (size_t b = 0; b < perBlt; ++b) {
        size_t words = 4;
        for (size_t u = 0; u < layouts.size(); ++u) {
            const uint32_t perAggregate = layouts[u].eventsPerAggregate;
            // Each unit contributes at most one aggregate to a board aggregate; further ones go
            // into the next round of the loop.
            counts[u] = std::min<size_t>(readyEvents(units_[u], perAggregate), perAggregate);
            if (counts[u] > 0)
                words += encoder_.aggregateWords(static_cast<uint32_t>(u), counts[u]);
        }
        // Sizes are worked out before anything is popped, so stopping here loses no events. The
        // first board aggregate goes in even above maxWords, otherwise readout would stall on it.
        if (words == 4 || (!out.empty() && out.size() + words > maxWords))
            break;
        const size_t base = out.size();
        out.resize(base + words);
        uint32_t *p = out.data() + base + 4;
        uint32_t mask = 0;
        for (size_t u = 0; u < layouts.size(); ++u) {
            if (counts[u] == 0)
                continue;
            Unit &unit = units_[u];
            std::vector<VelkSimEvent> *record = record_.sink();
            p += encoder_.encode(
                static_cast<uint32_t>(u),
                std::span<const GenEvent>(unit.events.data() + unit.head, counts[u]), p, record);
            // The span passed to encode points into the queue, so the events may be popped only
            // after encoding.
            pop(unit, counts[u]);
            mask |= 1u << u;
        }
        // The header is filled in last because the unit mask is complete only now. A 104-word
        // aggregate starts with 0xA0000068, and the counter wraps after 23 bits.
        out[base] = 0xA0000000u | static_cast<uint32_t>(words);
        out[base + 1] = mask;
        out[base + 2] = aggregateCounter_++ & 0x7FFFFF;
        out[base + 3] = timeTag;
    }
}

// Scope events in time order, up to the events per block transfer: each
// trigger of any enabled channel records every enabled channel.
void Board::formScopeBlock(std::vector<uint32_t> &out, size_t maxWords) {
    const size_t perBlt = std::max<uint32_t>(1, registers_[reg::kAggregatesPerBlt >> 2] & 0x3FF);
    uint32_t mask = 0;
    for (const Unit &u : units_)
        for (uint32_t c : u.channels)
            mask |= 1u << c;
    // Every event in the block has the same size, as each records the same enabled channels with
    // the same number of samples.
    const size_t words =
        4 + size_t{static_cast<uint32_t>(__builtin_popcount(mask))} *
                Encoder::scopeWordsPerChannel(config_.family, encoder_.units()[0].samples);
    for (size_t b = 0; b < perBlt; ++b) {
        // Each queue is in time order, so comparing the heads finds the earliest trigger on the
        // board.
        Unit *first = nullptr;
        for (Unit &u : units_)
            if (u.size() > 0 &&
                (first == nullptr || u.events[u.head].fine < first->events[first->head].fine))
                first = &u;
        if (first == nullptr || (!out.empty() && out.size() + words > maxWords))
            break;
        const size_t base = out.size();
        out.resize(base + words);
        std::vector<VelkSimEvent> *record = record_.sink();
        encoder_.encodeScope(config_.family, first->events[first->head], mask, aggregateCounter_++,
                             config_.samplingNs, out.data() + base, record);
        pop(*first, 1);
    }
}

int Board::blockRead(void *buffer, int words, int &wordsRead) {
    std::lock_guard lock(mutex_);
    wordsRead = 0;
    // An armed fault is drawn before the arguments are checked, so a call with bad arguments still
    // counts towards it.
    if (int f = fault_.next())
        return f;
    if (buffer == nullptr || words < 0)
        return kInvalidParam;
    return blockReadLocked(buffer, static_cast<size_t>(words), wordsRead);
}

// Hands out one block over as many calls as needed and then reports its end once. A 100-word block
// read 60 at a time gives 60 words, 40 words, kTransferEnded, and then a new block. With nothing
// ready, the end is reported straight away.
int Board::blockReadLocked(void *buffer, size_t words, int &wordsRead) {
    wordsRead = 0;
    if (transferPos_ == transfer_.size()) {
        if (inTransfer_) {
            inTransfer_ = false;
            return kTransferEnded;
        }
        const size_t limit =
            readoutLimitWords_ != 0 ? readoutLimitWords_ : blockWordsFor(encoder_.units()) - 1;
        formBlock(transfer_, limit);
        transferPos_ = 0;
        if (transfer_.empty())
            return kTransferEnded;
        inTransfer_ = true;
    }
    const size_t n = std::min(words, transfer_.size() - transferPos_);
    std::memcpy(buffer, transfer_.data() + transferPos_, n * 4);
    transferPos_ += n;
    wordsRead = static_cast<int>(n);
    return kOk;
}

int Board::readData(char *buffer, uint32_t capacity, uint32_t &bytes) {
    std::lock_guard lock(mutex_);
    bytes = 0;
    if (int f = fault_.next())
        return f;
    // Without a flush, an injected block or an unfinished transfer, this succeeds with 0 bytes,
    // even if full aggregates are queued. One flush is good for one call.
    if (!flushWritten_ && injected_.empty() && transferPos_ == transfer_.size())
        return kOk;
    flushWritten_ = false;
    const size_t capacityWords = capacity / 4;
    size_t total = 0;
    // Stops at the end of the transfer or when the buffer is full; words that did not fit stay in
    // transfer_ for the next call. bytes remains 0 if an error is returned.
    while (total < capacityWords) {
        int n = 0;
        const int rc = blockReadLocked(buffer + total * 4, capacityWords - total, n);
        total += static_cast<size_t>(n);
        if (rc == kTransferEnded)
            break;
        if (rc != kOk)
            return rc;
    }
    bytes = static_cast<uint32_t>(total * 4);
    return kOk;
}

// Data is checked before the deadline, so a timeout of 0 still polls once. The lock is released
// between polls to let other threads use the board.
bool Board::waitForData(uint32_t timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (dataReadyLocked())
                return true;
        }
        // A manual clock stands still: waiting cannot bring data.
        if (manualClock() || std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Block reads and register calls share this one fault_.
void Board::armFault(unsigned nthCall, int code) {
    std::lock_guard lock(mutex_);
    fault_.arm(nthCall, code);
}

// Replaces the three status flags together, but cannot lift a shutdown while a channel is over
// temperature.
void Board::setStatus(uint32_t status) {
    std::lock_guard lock(mutex_);
    pllUnlock_ = status & VELKSIM_STATUS_PLL_UNLOCK;
    pllLost_ = status & VELKSIM_STATUS_PLL_LOST;
    shutdown_ = (status & VELKSIM_STATUS_ADC_SHUTDOWN) || overTemperature_ != 0;
}

// The index is a register block, as in the status read, and a new count replaces what was left of
// the old one.
void Board::setDcOffsetBusy(uint32_t channel, uint32_t reads) {
    std::lock_guard lock(mutex_);
    dcOffsetBusyReads_[channel] = reads;
}

void Board::setAdcConfigByte(uint32_t channel, uint32_t address, uint8_t value) {
    std::lock_guard lock(mutex_);
    adcConfig_[channel][address] = value;
}

uint8_t Board::adcConfigByte(uint32_t channel, uint32_t address) {
    std::lock_guard lock(mutex_);
    return adcConfig_[channel][address];
}

// Clearing the mask does not lift the shutdown; that takes a 0 written to kShutdownRestore
// afterwards, or a setStatus call.
void Board::setOverTemperature(uint32_t mask) {
    std::lock_guard lock(mutex_);
    overTemperature_ = mask;
    if (mask != 0)
        shutdown_ = true;
}

// Copies the words, so the caller's buffer may go away. Blocks are delivered in the order
// injected.
void Board::inject(std::span<const uint32_t> words) {
    std::lock_guard lock(mutex_);
    injected_.emplace_back(words.begin(), words.end());
}

void Board::writeFlash(uint32_t page, const uint8_t *bytes, size_t count) {
    std::lock_guard lock(mutex_);
    flash_.store(page, bytes, count);
}

void Board::record(bool on) {
    std::lock_guard lock(mutex_);
    record_.setRecording(on);
}

long Board::recordedCount() {
    std::lock_guard lock(mutex_);
    return record_.count();
}

// The lock ends with the return and does not cover the caller's reads through the pointer.
const VelkSimEvent *Board::recordedEvents() {
    std::lock_guard lock(mutex_);
    return record_.events();
}

} // namespace velksim
