/*
 * Tests the event record DPPData, the unset state of DPPHeader and the two divisor functions used
 * for rebinning energies. An event owns its traces and may also belong to a sharing group, whose
 * members point to one heap-allocated counter and one flag. Joining raises the counter, leaving
 * lowers it, and the last member frees both. Several tests follow the counter through copies,
 * moves and assignments.
 */
#include "LogCapture.h"

#include "dpp/DPPData.h"
#include "dpp/DPPHeader.h"
#include "dpp/EnergyDivisor.h"

#include <gtest/gtest.h>

#include <array>

namespace {

// Has one analog and one digital trace of four samples each, so tests can tell whether both kinds
// are copied or cleared.
DPPData eventWithTrace() {
    QVector<Waveforms> analog{Waveforms(1, 4)};
    QVector<Waveforms> digital{Waveforms(20, 4)};
    return DPPData(2, 3, 123456789, 4000, 1000, 0x8000, 4, std::move(analog), std::move(digital));
}

} // namespace

TEST(PlotDPPData, ConstructorRebinsAndTakesTracesOver) {
    QVector<Waveforms> analog{Waveforms(1, 16)};
    QVector<Waveforms> digital;
    const DPPData event(1, 2, 99, 4001, 1003, 0x80, 4, std::move(analog), std::move(digital));
    // Integer division drops the remainder: 4001 / 4 gives 1000 and 1003 / 4 gives 250.
    EXPECT_EQ(event.energyRebinned, 1000);
    EXPECT_EQ(event.shortEnergyRebinned, 250);
    EXPECT_TRUE(event.hasWaveforms);
    // The constructor moves the vector out of the caller's variable, which is left empty and must
    // not be expected to hold the traces.
    EXPECT_TRUE(analog.isEmpty());
    EXPECT_EQ(event.analogTraces[0].samples.size(), 16);
    EXPECT_EQ(event.energyValue, 0.0);

    const DPPData noTraces(1, 2, 99, 4001, 1003, 0, 1);
    EXPECT_FALSE(noTraces.hasWaveforms);
    // A divisor below 1 cannot divide by zero.
    EXPECT_EQ(DPPData(0, 0, 0, 500, 200, 0, 0).energyRebinned, 500);
    EXPECT_EQ(DPPData(0, 0, 0, 500, 200, 0, -3).shortEnergyRebinned, 200);
}

TEST(PlotDPPData, PsdIsZeroWithoutEnergy) {
    DPPData event;
    EXPECT_EQ(event.getPsd(), 0.0);
    event.energyValue = 400.0;
    event.shortEnergyValue = 100.0;
    // The result is (400 - 100) / 400 = 0.75. With zero energy this would divide by zero, hence
    // the fixed 0.0 above.
    EXPECT_DOUBLE_EQ(event.getPsd(), 0.75);
}

TEST(PlotDPPData, SharingGroupFreesCounterAndFlagWithTheLastMember) {
    // The sanitizer build checks the frees: a double free or a leak fails.
    auto *counter = new unsigned(0);
    auto *flag = new bool(false);
    const DPPData source = eventWithTrace();
    auto *first = new DPPData(source, counter, flag);
    auto *second = new DPPData(*first, counter, flag);
    EXPECT_EQ(*counter, 2u);
    *second->sharedFlag = true;
    EXPECT_TRUE(*first->sharedFlag);

    // Plain copies stay outside the group.
    {
        const DPPData plain(*first);
        EXPECT_EQ(plain.useCount, nullptr);
        DPPData assigned;
        assigned.copy(*first);
        EXPECT_EQ(assigned.useCount, nullptr);
        EXPECT_EQ(assigned.timeStamp, source.timeStamp);
    }
    EXPECT_EQ(*counter, 2u);

    // A move carries the membership along.
    DPPData moved(std::move(*second));
    EXPECT_EQ(second->useCount, nullptr);
    EXPECT_TRUE(second->analogTraces.isEmpty());
    // The moved-from event has given up its membership, so deleting it must not lower the counter.
    // The two members left are first and moved.
    delete second;
    EXPECT_EQ(*counter, 2u);

    delete first;
    EXPECT_EQ(*moved.useCount, 1u);
} // `moved` frees counter and flag here

TEST(PlotDPPData, AssignmentKeepsTheTargetsGroup) {
    auto *counter = new unsigned(0);
    auto *flag = new bool(false);
    DPPData member(DPPData(), counter, flag);
    const DPPData event = eventWithTrace();
    // Copy assignment replaces the event data but not the membership: the target stays in its own
    // group and does not join the source's.
    member = event;
    EXPECT_EQ(member.useCount, counter);
    EXPECT_EQ(member.energy, 4000);

    // Move-assigning into a member leaves its group first.
    auto *otherCounter = new unsigned(0);
    auto *otherFlag = new bool(false);
    DPPData otherMember(DPPData(), otherCounter, otherFlag);
    DPPData target(DPPData(), counter, flag);
    EXPECT_EQ(*counter, 2u);
    // The target gives up its place in the old group, which drops from 2 to 1, and takes over the
    // source's. member still holds the old counter, so reading it here is valid.
    target = std::move(otherMember);
    EXPECT_EQ(*counter, 1u);
    EXPECT_EQ(target.useCount, otherCounter);
}

TEST(PlotDPPData, CopiesShareTraceSamplesUntilChanged) {
    const DPPData source = eventWithTrace();
    DPPData copy(source);
    EXPECT_TRUE(copy.analogTraces.isSharedWith(source.analogTraces));
    // Writing through the non-const index detaches first the trace vector and then the samples, so
    // the source keeps its 0.
    copy.analogTraces[0].samples[0] = 7;
    EXPECT_EQ(source.analogTraces[0].samples[0], 0);
}

TEST(PlotDPPData, SetWaveformReplacesEveryTrace) {
    DPPData event = eventWithTrace();
    const std::array<int16_t, 3> samples{-5, 0, 12};
    event.setWaveform(samples, 41);
    ASSERT_EQ(event.analogTraces.size(), 1);
    EXPECT_TRUE(event.digitalTraces.isEmpty());
    EXPECT_EQ(event.analogTraces[0].probe, 41);
    EXPECT_EQ(event.analogTraces[0].samples, (QVector<int16_t>{-5, 0, 12}));
    EXPECT_TRUE(event.hasWaveforms);

    // An empty sample list leaves no trace behind at all, not a trace of length zero, and resets
    // the flag with it.
    event.setWaveform({}, 41);
    EXPECT_TRUE(event.analogTraces.isEmpty());
    EXPECT_FALSE(event.hasWaveforms);
}

TEST(PlotDPPData, HeaderStartsUnset) {
    const DPPHeader header;
    EXPECT_EQ(header.kind, 0);
    // 255 marks board and channel as unset, since 0 would be a usable index.
    EXPECT_EQ(header.board, 255);
    EXPECT_EQ(header.channel, 255);
    EXPECT_EQ(header.fieldMask, 0);
    EXPECT_EQ(header.length, 0u);
    EXPECT_EQ(header.recordCount, 0u);
}

TEST(PlotEnergyDivisor, UsableRatiosPassUnusableGiveOneWithAWarning) {
    LogCapture log;
    // The first argument is a bit count: 2^14 = 16384 values over 4096 bins give 4. The replay
    // function takes the recorded bin count itself, so 16384 is passed directly.
    EXPECT_EQ(energyDivisor(14, 4096), 4);
    EXPECT_EQ(energyDivisor(15, 0), 1); // no bins: no division, and no warning
    EXPECT_EQ(replayEnergyDivisor(16384, 4096), 4);
    EXPECT_EQ(log.count(QStringLiteral("[WARN]")), 0);

    // The numerator is a bit count or a bin count depending on the replay flag. In the first row
    // 16384 / 32768 would truncate to 0, and a divisor of 0 must not come out.
    const struct {
        int numerator, denominator;
        bool replay;
    } unusable[] = {
        {14, 32768, false},                     // more bins than the energy range
        {0, 4096, false},                       // energyMaxBits missing
        {40, 4096, false},                      // impossible bit count
        {-1, 4096, false},  {1024, 4096, true}, // recorded with fewer bins
        {4096, 0, true},    {4096, -2, true},
    };
    for (const auto &c : unusable) {
        const int before = log.count(QStringLiteral("[WARN]"));
        const int divisor = c.replay ? replayEnergyDivisor(c.numerator, c.denominator)
                                     : energyDivisor(c.numerator, c.denominator);
        EXPECT_EQ(divisor, 1) << c.numerator << " / " << c.denominator;
        EXPECT_EQ(log.count(QStringLiteral("[WARN]")), before + 1);
    }
}
