#pragma once

#include "dpp/Waveforms.h"

#include <QVector>

#include <cstdint>
#include <span>

// One event, passed by value between the intake, replay and processing
// stages. Building and copying one without traces allocates nothing; the
// trace lists are implicitly shared until changed.
//
// Copies made for a coincidence group share a use counter and a flag byte:
// the creator of the group allocates both with new (counter 0, flag false)
// and builds every member with the sharing constructor; the last member
// destroyed deletes them.
class DPPData {
public:
    DPPData() = default;
    // Rebinned energies are the raw ones divided by `divisor`; a divisor
    // below 1 counts as 1 (energyDivisor() picks and checks it).
    DPPData(uint16_t board, uint16_t channel, uint64_t timeStamp, uint16_t energy,
            uint16_t shortEnergy, uint32_t flags, int divisor,
            QVector<Waveforms> &&analogTraces = {}, QVector<Waveforms> &&digitalTraces = {});
    // A copy outside any group.
    DPPData(const DPPData &other);
    // A copy that joins the group of (useCount, sharedFlag).
    DPPData(const DPPData &other, unsigned *useCount, bool *sharedFlag);
    DPPData(DPPData &&other) noexcept;
    ~DPPData();

    // Both assignments copy every field but the sharing pointers: the target
    // stays in its own group.
    DPPData &operator=(const DPPData &other);
    void copy(const DPPData &other);
    // Takes every field over, the sharing pointers included, after leaving
    // the target's own group.
    DPPData &operator=(DPPData &&other) noexcept;

    // (E - Eshort) / E of the dithered energies; 0 when E is 0.
    double getPsd() const;

    // Replaces every trace by one analog trace of `probe` holding `samples`;
    // with no samples the event is left without traces.
    void setWaveform(std::span<const int16_t> samples, Waveforms::virtualProbe_t probe);

    uint16_t board = 0; // board and channel form one word, board low
    uint16_t channel = 0;
    uint64_t timeStamp = 0; // ps
    uint16_t energy = 0;    // raw and rebinned side by side, raw low
    uint16_t energyRebinned = 0;
    double energyValue = 0.0;           // raw plus a uniform random number in [0, 1)
    double calibratedEnergy = 0.0;      // of energyRebinned
    double calibratedEnergyValue = 0.0; // of energyValue / divisor
    uint16_t shortEnergy = 0;
    uint16_t shortEnergyRebinned = 0;
    double shortEnergyValue = 0.0;
    uint32_t flags = 0;
    bool hasWaveforms = false;
    QVector<Waveforms> analogTraces;
    QVector<Waveforms> digitalTraces;
    unsigned *useCount = nullptr;
    bool *sharedFlag = nullptr;

private:
    void copyFields(const DPPData &other);
    void leaveGroup();
};
