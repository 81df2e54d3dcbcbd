/*
 * Implements how an event is built, copied, moved and released. The copy and move operations share
 * copyFields() for the data and treat group membership separately, with leaveGroup() as the one
 * place where a member gives it up.
 */
#include "DPPData.h"

#include <utility>

DPPData::DPPData(uint16_t board, uint16_t channel, uint64_t timeStamp, uint16_t energy,
                 uint16_t shortEnergy, uint32_t flags, int divisor,
                 QVector<Waveforms> &&analogTraces, QVector<Waveforms> &&digitalTraces)
    : board(board), channel(channel), timeStamp(timeStamp), energy(energy),
      shortEnergy(shortEnergy), flags(flags) {
    // Keeps the divisions below from dividing by zero. Energy 4095 with divisor 4 gives bin 1023.
    const int safeDivisor = divisor < 1 ? 1 : divisor;
    energyRebinned = static_cast<uint16_t>(energy / safeDivisor);
    shortEnergyRebinned = static_cast<uint16_t>(shortEnergy / safeDivisor);
    // Swapping takes the lists over without copying samples and leaves the arguments empty.
    this->analogTraces.swap(analogTraces);
    this->digitalTraces.swap(digitalTraces);
    hasWaveforms = !this->analogTraces.isEmpty();
}

DPPData::DPPData(const DPPData &other) {
    copyFields(other);
}

// Each member raises the counter by one: three members take it from 0 to 3.
DPPData::DPPData(const DPPData &other, unsigned *useCount, bool *sharedFlag)
    : useCount(useCount), sharedFlag(sharedFlag) {
    copyFields(other);
    if (useCount)
        ++*useCount;
}

// The membership passes from one object to the other, so the counter stays as it is; nulling the
// source keeps its destructor from lowering it.
DPPData::DPPData(DPPData &&other) noexcept
    : useCount(std::exchange(other.useCount, nullptr)),
      sharedFlag(std::exchange(other.sharedFlag, nullptr)) {
    copyFields(other);
    other.analogTraces.clear();
    other.digitalTraces.clear();
}

DPPData::~DPPData() {
    leaveGroup();
}

DPPData &DPPData::operator=(const DPPData &other) {
    if (this != &other)
        copyFields(other);
    return *this;
}

void DPPData::copy(const DPPData &other) {
    *this = other;
}

DPPData &DPPData::operator=(DPPData &&other) noexcept {
    if (this == &other)
        return *this;
    // Must come before the pointers are replaced, or the old group would never be released. If
    // both events share a group of two, the counter drops to 1 and the target takes over the
    // source's remaining membership.
    leaveGroup();
    copyFields(other);
    other.analogTraces.clear();
    other.digitalTraces.clear();
    useCount = std::exchange(other.useCount, nullptr);
    sharedFlag = std::exchange(other.sharedFlag, nullptr);
    return *this;
}

// Energies 1000 and 200 give 0.8.
double DPPData::getPsd() const {
    return energyValue == 0.0 ? 0.0 : (energyValue - shortEnergyValue) / energyValue;
}

void DPPData::setWaveform(std::span<const int16_t> samples, Waveforms::virtualProbe_t probe) {
    analogTraces.clear();
    digitalTraces.clear();
    hasWaveforms = !samples.empty();
    if (!hasWaveforms)
        return;
    Waveforms trace;
    trace.probe = probe;
    trace.samples.reserve(static_cast<int>(samples.size()));
    for (const int16_t sample : samples)
        trace.samples.append(sample);
    analogTraces.append(std::move(trace));
}

// Leaves out the two sharing pointers on purpose. A new data field must be added here, or copies
// and moves lose it.
void DPPData::copyFields(const DPPData &other) {
    board = other.board;
    channel = other.channel;
    timeStamp = other.timeStamp;
    energy = other.energy;
    energyRebinned = other.energyRebinned;
    energyValue = other.energyValue;
    calibratedEnergy = other.calibratedEnergy;
    calibratedEnergyValue = other.calibratedEnergyValue;
    shortEnergy = other.shortEnergy;
    shortEnergyRebinned = other.shortEnergyRebinned;
    shortEnergyValue = other.shortEnergyValue;
    flags = other.flags;
    hasWaveforms = other.hasWaveforms;
    analogTraces = other.analogTraces;
    digitalTraces = other.digitalTraces;
}

void DPPData::leaveGroup() {
    if (!useCount)
        return;
    // A count of 1 means this is the last member. The counter is a plain unsigned, so members of
    // one group must not join or leave concurrently.
    if (*useCount <= 1) {
        delete useCount;
        delete sharedFlag;
    } else {
        --*useCount;
    }
    useCount = nullptr;
    sharedFlag = nullptr;
}
