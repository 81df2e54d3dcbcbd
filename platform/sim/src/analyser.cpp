/*
 * Models the board as a register array plus channel queues that are filled lazily: generateUpTo
 * adds the events due up to the present when a run register is written or a new block is formed.
 * Register calls pass through readLocked and writeLocked, which give some addresses an effect and
 * treat the rest as plain storage. blockRead hands out one transfer buffer, refilled from an
 * injected block if one waits and otherwise by formBlock, which packs pending events into
 * aggregates. The private methods take no lock, so their public callers must hold mutex_ and must
 * not call one another, as it isn't recursive.
 */
#include "analyser.h"

#include "environment.h"

#include "VELKVarnokFlash.h"

#include <algorithm>
#include <cstring>

namespace velksim {

namespace {

// Addresses count bytes but storage counts 32-bit words, 16384 of them. reg() masks an address
// with 0xFFFC before dividing, so no address can index past the end.
constexpr uint32_t kRegisterWords = 0x10000 / 4;
constexpr uint32_t kBoardConfig = 0x8000;
constexpr uint32_t kClearAll = 0x8018;
constexpr uint32_t kAcquisition = 0x802C;
constexpr uint32_t kFirmware = 0x8124;
constexpr uint32_t kEventsPerAggregate = 0x8134;
constexpr uint32_t kPowerStatus = 0xD010;
constexpr uint32_t kAggregatesPerTransfer = 0xEF1C;
constexpr uint32_t kPostSetup = 0xEF20;
constexpr uint32_t kConfigured = 0xEF24;
constexpr uint32_t kPostSetupValue = 0xB5D0;
constexpr uint32_t kStatus = 0x8104;
constexpr uint32_t kPllLocked = 0x80;
constexpr uint32_t kRecordLengthAll = 0x8020; // written to every channel's 0x1n20
constexpr uint32_t kFlashDataWords = VARNOK_FLASH_PAGE_BYTES / 4;

// Channel (and HV channel) registers, h|0x1000 with h = 0..2.
constexpr uint32_t kChClear = 0x18, kChWaveWords = 0x20, kChRun = 0x2C, kChEnable = 0x30,
                   kChTrigger = 0xC0, kHvVset = 0xD8, kHvIset = 0xDC, kHvControl = 0xEC,
                   kHvVmon = 0xF4, kHvImon = 0xF8, kHvTmon = 0xFC;
constexpr uint32_t kEnableBit = 1u << 3;
constexpr uint32_t kHvOnBit = 1u << 0;
constexpr uint32_t kTmonRaw = 2500;
// At this length generateUpTo skips the events that are due and software triggers are dropped, so
// a board nobody reads stops growing.
constexpr size_t kMaxPending = 1u << 20; // board memory per channel, events

// Splits an address such as 0x12D8 into channel 2 and register 0xD8. An index above 2 is refused
// and leaves both outputs untouched; callers still compare the index with their own channel count.
bool channelRegister(uint32_t address, uint32_t &channel, uint32_t &low) {
    if ((address & 0xF000) != 0x1000 || ((address >> 8) & 0xF) > 2)
        return false;
    channel = (address >> 8) & 0xF;
    low = address & 0xFF;
    return true;
}

} // namespace

Analyser::Analyser(const BoardConfig &config)
    : config_(config), registers_(kRegisterWords, 0), flash_(analyserFlash(config)),
      channels_(config.channels) {
    // A sample is divided into 2^kFineBits fine ticks, so shifting a fine time right by kFineBits
    // gives whole samples.
    ticksPerNs_ = static_cast<double>(1u << kFineBits) / config_.samplingNs;
    for (uint32_t c = 0; c < config_.channels; ++c)
        channels_[c].generator.configure(config_.channel[c], c, 15, 0x7FFE, config_.samplingNs,
                                         false);
    // Firmware word: build date 2019-05-12, then the DPP code and revision.
    reg(kFirmware) = (3u << 28) | (5u << 24) | (0x12u << 16) | ((config_.dppCode & 0xFF) << 8) |
                     (config_.dppRevision & 0xFF);
    reg(kEventsPerAggregate) = 16;
    reg(kAggregatesPerTransfer) = 16;
    reg(kPowerStatus) = config_.family == 6902 ? 0x7 : 0x1;
    reg(kStatus) = kPllLocked;
    // Channels start enabled, so a board start runs them all unless the driver clears bit 3 first.
    for (uint32_t c = 0; c < config_.channels; ++c)
        reg(0x1000 | (c << 8) | kChEnable) = kEnableBit;
    // The range number sits in the control word from bit 3 up. Bit 0 stays clear, so the outputs
    // start switched off.
    const uint32_t firstRange = config_.hvRanges.empty() ? 0 : config_.hvRanges.front();
    for (uint32_t h = 0; h < config_.hvChannels; ++h)
        reg(0x1000 | (h << 8) | kHvControl) = firstRange << 3;
}

void Analyser::reset() {
    std::lock_guard lock(mutex_);
    for (Channel &ch : channels_) {
        ch.running = false;
        ch.pending.clear();
    }
    // With the clock stopped, the next channel start takes a new time zero. Injected blocks, an
    // armed fault and the event record survive a reset.
    clockRunning_ = false;
    transfer_.clear();
    transferPos_ = 0;
}

int Analyser::readRegister(uint32_t address, uint32_t &value) {
    std::lock_guard lock(mutex_);
    return registerCall(fault_, address, [&] { value = readLocked(address); });
}

int Analyser::writeRegister(uint32_t address, uint32_t value) {
    std::lock_guard lock(mutex_);
    return registerCall(fault_, address, [&] { writeLocked(address, value); });
}

// One lock covers the whole list, so no other call can change a register between two reads. Each
// address has its own error slot, and its data is zeroed first so that a failed read leaves 0. The
// return value is kOk even then, so callers must look at errors.
int Analyser::multiRead(const uint32_t *addresses, uint32_t *data, int count, int *errors) {
    std::lock_guard lock(mutex_);
    for (int i = 0; i < count; ++i) {
        data[i] = 0;
        errors[i] = registerCall(fault_, addresses[i], [&] { data[i] = readLocked(addresses[i]); });
    }
    return kOk;
}

uint32_t Analyser::readLocked(uint32_t address) {
    uint32_t h = 0, low = 0;
    // HV channels share the 0x1n00 addresses with the input channels. An index at or beyond
    // hvChannels reads as plain storage.
    if (channelRegister(address, h, low) && h < config_.hvChannels) {
        const uint32_t base = 0x1000 | (h << 8);
        const bool on = (reg(base | kHvControl) & kHvOnBit) != 0;
        if (low == kHvVmon) // the output follows the set value while on
            return on ? reg(base | kHvVset) : 0;
        // The current readback is a quarter of the set register by integer division: a setting of
        // 4000 reads as 1000.
        if (low == kHvImon)
            return on ? reg(base | kHvIset) / 4 : 0;
        if (low == kHvTmon)
            return kTmonRaw;
    }
    switch (address) {
    case VARNOK_REG_FLASH_ID:
        return VARNOK_FLASH_ID;
    case VARNOK_REG_FLASH_COMMAND:
        return flashBusy_ ? 2 : 0;
    case kConfigured:
        return configured_ ? 1 : 0;
    default:
        return reg(address);
    }
}

// Paths that return act as commands and don't store the written value. Those that break reach the
// store at the end and can be read back.
void Analyser::writeLocked(uint32_t address, uint32_t value) {
    uint32_t c = 0, low = 0;
    if (channelRegister(address, c, low) && c < config_.channels) {
        Channel &ch = channels_[c];
        if (low == kChClear && value == 1) {
            ch.pending.clear();
            return;
        }
        if (low == kChRun) {
            // The queue is brought up to date before the run flag changes, because generateUpTo
            // skips stopped channels and the events before a stop would be lost.
            generateUpTo(nowFine());
            // Writing 1 to a channel that already runs must not restart its generator, counters or
            // time record span.
            if (value == 1 && !ch.running)
                startChannel(c);
            ch.running = value == 1;
            reg(address) = ch.running ? 1 : 0;
            return;
        }
        if (low == kChTrigger && value == 1) {
            if (ch.running && ch.pending.size() < kMaxPending) {
                GenEvent ev = ch.generator.triggered(nowFine());
                ev.flags |= VELKSIM_EVENT_SOFTWARE;
                ch.pending.push_back(ev);
            }
            return;
        }
    }
    switch (address) {
    case VARNOK_REG_FLASH_COMMAND:
        if (value == VARNOK_FLASH_READ_COMMAND)
            loadFlashPage();
        return;
    // Only queued events are dropped; a block already formed in transfer_ is still handed out.
    case kClearAll:
        if (value == 1)
            for (Channel &ch : channels_)
                ch.pending.clear();
        return;
    case kAcquisition:
        // Events due so far must be queued on the old time base, before the clock or the run flags
        // change.
        generateUpTo(nowFine());
        if (value == 1) {
            clockRunning_ = false; // a board start restarts the time counter
            for (uint32_t k = 0; k < config_.channels; ++k)
                if ((reg(0x1000 | (k << 8) | kChEnable) & kEnableBit) != 0) {
                    // The first enabled channel starts the clock and the next finds it running, so
                    // both share one time zero.
                    startChannel(k);
                    channels_[k].running = true;
                    reg(0x1000 | (k << 8) | kChRun) = 1;
                }
        } else {
            // Pending events stay readable after a stop. The clock goes on, so a channel started
            // later by its own register continues on the same time base.
            for (uint32_t k = 0; k < config_.channels; ++k) {
                channels_[k].running = false;
                reg(0x1000 | (k << 8) | kChRun) = 0;
            }
        }
        return;
    case kPostSetup:
        // This is the one place that sets the mark, and nothing clears it again, not even reset().
        if (value == kPostSetupValue)
            configured_ = true;
        break;
    case kRecordLengthAll:
        for (uint32_t k = 0; k < config_.channels; ++k)
            reg(0x1000 | (k << 8) | kChWaveWords) = value;
        break;
    default:
        break;
    }
    reg(address) = value;
}

uint64_t Analyser::nowFine() const {
    if (!clockRunning_)
        return 0;
    return static_cast<uint64_t>(static_cast<double>(clockNs() - startNs_) * ticksPerNs_);
}

void Analyser::startChannel(uint32_t c) {
    // The clock has to be set before nowFine() is read, which gives 0 while it is stopped. A
    // channel that joins a running board starts at the present time, not at zero.
    if (!clockRunning_) {
        clockRunning_ = true;
        startNs_ = clockNs();
    }
    Channel &ch = channels_[c];
    const uint64_t now = nowFine();
    const uint64_t boardSeed = ch.runSeeds.next(config_.serial, config_.link);
    ch.generator.restart(boardSeed, now);
    // The register counts 32-bit words that hold two samples each, so 100 words make 200 samples.
    const uint32_t words = reg(0x1000 | (c << 8) | kChWaveWords) & 0xFFFF;
    ch.waves.configure(config_.channel[c], 14, 15, config_.samplingNs, 2 * words, words / 2);
    ch.waves.restart(boardSeed + c);
    ch.lastRecordFine = now;
    ch.sinceSpecial = 0;
    ch.specialCount = 0;
}

void Analyser::generateUpTo(uint64_t fine) {
    for (uint32_t c = 0; c < config_.channels; ++c) {
        Channel &ch = channels_[c];
        if (!ch.running)
            continue;
        const uint32_t every = config_.channel[c].specialEvery;
        while (ch.generator.nextTime() <= fine) {
            // Skipping to the present moves nextTime() on without storing anything, so events that
            // find the queue full are lost, not delayed.
            if (ch.pending.size() >= kMaxPending) {
                ch.generator.skipTo(fine);
                break;
            }
            ch.pending.push_back(ch.generator.take());
            // With specialEvery at 100, the 100th, 200th and later hundredth events are each
            // followed by a special one; 0 turns them off. Special events don't count towards the
            // next.
            if (every != 0 && ++ch.sinceSpecial == every) {
                ch.sinceSpecial = 0;
                // The copy keeps the time of the event just queued. Its flags are assigned, not
                // added, so pile-up or saturation marks don't carry over.
                GenEvent special = ch.pending.back();
                special.flags = VELKSIM_EVENT_SPECIAL;
                ch.pending.push_back(special);
            }
        }
    }
}

// The read command copies a whole page into the data registers at once, so the address and the
// unlock word must be written before it. A locked read or an unknown address gives all ones.
void Analyser::loadFlashPage() {
    const bool unlocked = reg(VARNOK_REG_FLASH_UNLOCK) == VARNOK_FLASH_UNLOCK;
    reg(VARNOK_REG_FLASH_UNLOCK) = 0; // every page read unlocks anew
    const auto page = flash_.find(reg(VARNOK_REG_FLASH_ADDRESS));
    for (uint32_t i = 0; i < kFlashDataWords; ++i) {
        uint32_t word = 0xFFFFFFFFu;
        if (unlocked && page != flash_.end()) {
            const uint8_t *b = page->second.data() + 4 * i;
            // Bytes are joined lowest first whatever the host's byte order: 01 02 00 00 becomes
            // 0x201.
            word = b[0] | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24);
        }
        reg(VARNOK_REG_FLASH_DATA + 4 * i) = word;
    }
}

// Both formBlock and encodeChannel take the record length from this word, so planned and written
// sizes agree. With waveforms on, 100 wave words and the probe and dual bits zero it is
// 0x70000064; with waveforms off it is 0x30000000. It indexes registers_ directly because reg()
// isn't const.
uint32_t Analyser::formatWord(uint32_t c) const {
    const uint32_t config = registers_[kBoardConfig / 4];
    const bool waveforms = (config & (1u << 16)) != 0;
    const uint32_t words = waveforms ? registers_[(0x1000 | (c << 8) | kChWaveWords) / 4] & 0xFFFF : 0;
    uint32_t w = (1u << 28) | (1u << 29) | words;
    if (words > 0)
        w |= 1u << 30;
    w |= ((config >> 12) & 0x3) << 22; // first analog probe
    w |= ((config >> 14) & 0x3) << 20; // second analog probe
    w |= ((config >> 20) & 0xF) << 16; // digital probe
    if ((config & (1u << 11)) != 0)
        w |= 1u << 31; // dual trace
    return w;
}

// One channel aggregate: `events` pending events, then a time record when
// asked; every event takes eventWords words.
size_t Analyser::encodeChannel(uint32_t c, size_t events, bool timeRecord, uint32_t eventWords,
                               uint32_t *out) {
    Channel &ch = channels_[c];
    const uint32_t format = formatWord(c);
    const uint32_t waveWords = format & 0xFFFF;
    const bool dual = (format >> 31) != 0;
    const size_t count = events + (timeRecord ? 1 : 0);
    // The size includes the two header words: 16 events of 3 words with a time record give 2 + 17
    // * 3 = 53.
    const size_t size = 2 + count * eventWords;
    out[0] = (1u << 30) | static_cast<uint32_t>(size);
    out[1] = format;
    uint32_t *p = out + 2;
    const uint32_t samples = 2 * waveWords;
    analog0_.resize(samples);
    analog1_.resize(samples);
    digital_.resize(samples);
    for (size_t i = 0; i < events; ++i) {
        // The caller must not ask for more events than are pending, since front() on an empty
        // deque is undefined.
        const GenEvent ev = ch.pending.front();
        ch.pending.pop_front();
        const uint64_t t = ev.fine >> kFineBits;
        // Bit 30 tells these records from ordinary events. The sequence number has 15 bits and
        // wraps from 32767 to 0.
        if ((ev.flags & VELKSIM_EVENT_SPECIAL) != 0) {
            // Kind 0: a sequence number, then the time it was taken.
            p[0] = (c << 31) | (1u << 30) | (ch.specialCount++ & 0x7FFF);
            p[1] = static_cast<uint32_t>(t);
            p[2] = static_cast<uint32_t>(t >> 32);
            // Records in an aggregate all have the same length, so the unused words are filled
            // with zeros. This relies on eventWords being at least 3.
            std::fill(p + 3, p + eventWords, 0u);
            if (auto *sink = record_.sink())
                sink->push_back({c, VELKSIM_EVENT_SPECIAL, t, 0, 0, 0, 0});
            p += eventWords;
            continue;
        }
        // Time bits 32 to 61 go here and the low 32 bits into the next word. The mask keeps the
        // time out of bit 30, which would turn the event into a special record.
        p[0] = (c << 31) | static_cast<uint32_t>((t >> 32) & 0x3FFFFFFF);
        p[1] = static_cast<uint32_t>(t);
        if (waveWords > 0) {
            ch.waves.render(ev, analog0_.data(), analog1_.data(), digital_.data());
            for (uint32_t j = 0; j < waveWords; ++j) {
                // Word j covers samples 2j and 2j + 1. In dual trace both halves come from the
                // even sample, the second probe low and the first high, so each probe keeps every
                // other sample. The digital bits still cover both samples.
                const uint32_t s0 = 2 * j, s1 = 2 * j + 1;
                const uint32_t lo = dual ? analog1_[s0] : analog0_[s0];
                const uint32_t hi = dual ? analog0_[s0] : analog0_[s1];
                const uint8_t dLo = digital_[s0], dHi = digital_[s1];
                p[2 + j] = (lo & 0x3FFF) | ((dLo & kDigitalTrigger) ? 1u << 14 : 0) |
                           ((dLo & kDigitalGate) ? 1u << 15 : 0) | ((hi & 0x3FFF) << 16) |
                           ((dHi & kDigitalTrigger) ? 1u << 30 : 0) |
                           ((dHi & kDigitalGate) ? 1u << 31 : 0);
            }
        }
        const bool saturated = (ev.flags & VELKSIM_EVENT_SATURATED) != 0;
        const bool pileup = (ev.flags & VELKSIM_EVENT_PILEUP) != 0;
        p[2 + waveWords] = (ev.energy & 0x7FFF) | (saturated ? (1u << 15) | (1u << 22) : 0) |
                           (pileup ? 1u << 26 : 0);
        // Events are recorded when they are encoded, not when generated, so the record follows the
        // order of the words sent.
        if (auto *sink = record_.sink())
            sink->push_back({c, ev.flags & (VELKSIM_EVENT_PILEUP | VELKSIM_EVENT_SATURATED |
                                              VELKSIM_EVENT_SOFTWARE),
                               t, 0, static_cast<uint16_t>(saturated ? 0x7FFF : ev.energy), 0,
                               samples});
        p += eventWords;
    }
    if (timeRecord) {
        // Real time: samples since the last record; no dead time here.
        const uint64_t until = ch.running ? nowFine() : ch.lastRecordFine;
        // The min keeps the unsigned subtraction from wrapping if the last record lies ahead of
        // the present.
        const uint64_t real = (until - std::min(until, ch.lastRecordFine)) >> kFineBits;
        // Only whole samples are used up. A span of 10.5 samples reports 10 and leaves the half
        // for the next record, so rounding doesn't build up.
        ch.lastRecordFine += real << kFineBits;
        // Bit 16 marks the time record, a bit the 15-bit number of a special event can't reach.
        // Bits 8 to 15 hold bits 32 to 39 of the span.
        p[0] = (c << 31) | (1u << 30) | (1u << 16) | static_cast<uint32_t>(((real >> 32) & 0xFF) << 8);
        p[1] = static_cast<uint32_t>(real);
        p[2] = 0;
        std::fill(p + 3, p + eventWords, 0u);
        if (auto *sink = record_.sink())
            sink->push_back({c, VELKSIM_EVENT_TIME_RECORD, real, 0, 0, 0, 0});
    }
    return size;
}

// Each round first plans one aggregate for the channels and then encodes it. The rounds end at the
// configured count, when there is nothing to send, or when the next aggregate would exceed
// maxWords.
void Analyser::formBlock(size_t maxWords) {
    transfer_.clear();
    transferPos_ = 0;
    generateUpTo(nowFine());
    const uint32_t config = reg(kBoardConfig);
    const bool waveforms = (config & (1u << 16)) != 0;
    // A waveform aggregate carries one event per channel. The lower bound of 1 keeps a zero
    // register from blocking readout altogether.
    const uint32_t perAggregate = waveforms ? 1 : std::max<uint32_t>(1, reg(kEventsPerAggregate));
    const uint32_t aggregates = std::max<uint32_t>(1, reg(kAggregatesPerTransfer) & 0x3FF);
    // A running channel owes one time record per block, paid in the aggregate that empties its
    // queue.
    std::vector<bool> recordDue(config_.channels);
    for (uint32_t c = 0; c < config_.channels; ++c)
        recordDue[c] = channels_[c].running;
    for (uint32_t a = 0; a < aggregates; ++a) {
        size_t words = 4;
        uint32_t mask = 0;
        // Two entries are enough because finishAnalyser in the bench parser refuses an analyser
        // with more channels.
        std::array<size_t, 2> take{};
        std::array<bool, 2> record{};
        std::array<uint32_t, 2> eventWords{};
        for (uint32_t c = 0; c < config_.channels; ++c) {
            const uint32_t waveWords = formatWord(c) & 0xFFFF;
            eventWords[c] = 3 + waveWords;
            take[c] = std::min<size_t>(channels_[c].pending.size(), perAggregate);
            // The record needs a free slot after the last event. With 16 per aggregate, 10 pending
            // events go out with a record, but exactly 16 fill the aggregate and the record waits
            // for the next one.
            record[c] = recordDue[c] && take[c] == channels_[c].pending.size() &&
                        take[c] < perAggregate;
            if (take[c] == 0 && !record[c])
                continue;
            mask |= 1u << c;
            words += 2 + (take[c] + (record[c] ? 1 : 0)) * eventWords[c];
        }
        // This test must come before encodeChannel, which removes events from the queue; what
        // doesn't fit stays pending for a later read.
        if (mask == 0 || transfer_.size() + words > maxWords)
            break;
        const size_t at = transfer_.size();
        transfer_.resize(at + words);
        // The pointer is taken after the resize, which may move the buffer.
        uint32_t *out = transfer_.data() + at;
        out[0] = 0xA0000000u | static_cast<uint32_t>(words);
        out[1] = mask;
        out[2] = a;
        out[3] = 0;
        size_t q = 4;
        for (uint32_t c = 0; c < config_.channels; ++c) {
            if ((mask >> c & 1u) == 0)
                continue;
            q += encodeChannel(c, take[c], record[c], eventWords[c], out + q);
            if (record[c])
                recordDue[c] = false;
        }
    }
}

int Analyser::blockRead(void *buffer, int words, int &wordsRead) {
    std::lock_guard lock(mutex_);
    wordsRead = 0;
    // An armed fault is consulted before the arguments, so calls with bad arguments count towards
    // it too.
    if (int f = fault_.next())
        return f;
    if (buffer == nullptr || words < 0)
        return kInvalidParam;
    // A new block is started only when the last one is used up. Injected blocks go first, oldest
    // first and unchanged, and may be longer than the buffer; a formed block is limited to words.
    if (transferPos_ >= transfer_.size()) {
        if (!injected_.empty()) {
            transfer_ = std::move(injected_.front());
            injected_.pop_front();
            transferPos_ = 0;
        } else {
            formBlock(static_cast<size_t>(words));
        }
    }
    const size_t n = std::min(transfer_.size() - transferPos_, static_cast<size_t>(words));
    if (n > 0)
        std::memcpy(buffer, transfer_.data() + transferPos_, n * 4);
    transferPos_ += n;
    wordsRead = static_cast<int>(n);
    // kOk means that more words wait. An injected block of 100 words read with room for 60 gives
    // 60 and kOk, then 40 and kTransferEnded. An empty block ends at once with zero words.
    if (transferPos_ < transfer_.size())
        return kOk;
    transfer_.clear();
    transferPos_ = 0;
    return kTransferEnded;
}

void Analyser::writeFlash(uint32_t address, const uint8_t *bytes, size_t count) {
    std::lock_guard lock(mutex_);
    // Pages are found by exact key, so address must be the start of a page. A missing page is
    // created filled with zeros, and a short last piece leaves the rest of its page as it was.
    for (size_t done = 0; done < count; address += VARNOK_FLASH_PAGE_BYTES) {
        auto &page = flash_[address];
        const size_t n = std::min<size_t>(count - done, page.size());
        std::memcpy(page.data(), bytes + done, n);
        done += n;
    }
}

void Analyser::setFlashBusy(bool on) {
    std::lock_guard lock(mutex_);
    flashBusy_ = on;
}

void Analyser::armFault(unsigned nthCall, int code) {
    std::lock_guard lock(mutex_);
    fault_.arm(nthCall, code);
}

// The words are copied, and each call makes a separate transfer with its own end.
void Analyser::inject(std::span<const uint32_t> words) {
    std::lock_guard lock(mutex_);
    injected_.emplace_back(words.begin(), words.end());
}

void Analyser::record(bool on) {
    std::lock_guard lock(mutex_);
    record_.setRecording(on);
}

long Analyser::recordedCount() {
    std::lock_guard lock(mutex_);
    return record_.count();
}

const VelkSimEvent *Analyser::recordedEvents() {
    std::lock_guard lock(mutex_);
    return record_.events();
}

} // namespace velksim
