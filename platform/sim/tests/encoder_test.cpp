// Aggregate words of every firmware code, computed by hand from the
// aggregate formats.
#include "encoder.h"

#include <gtest/gtest.h>

#include <vector>

using namespace velksim;

namespace {

// Checks the encoder by comparing whole aggregates with hand-written words, so a misplaced bit
// fails a test. Each encoding test builds events, passes them with a firmware code through one
// helper that sets up a fresh encoder, and compares the words. Many also check the encoder's own
// record of the events, which can differ from the input when a value saturates or a format has no
// bit for a flag. The last test looks at layout arithmetic alone, without encoding.
GenEvent event(uint32_t channel, uint64_t count, uint32_t energy, uint32_t shortEnergy = 0,
               uint8_t flags = 0, uint32_t fine = 0) {
    GenEvent ev{};
    // The fine time fills the low kFineBits bits, so it must stay below 1 << kFineBits or the OR
    // would alter the count.
    ev.fine = count << kFineBits | fine;
    ev.energy = static_cast<uint16_t>(energy);
    ev.shortEnergy = static_cast<uint16_t>(shortEnergy);
    ev.channel = static_cast<uint8_t>(channel);
    ev.flags = flags;
    return ev;
}

struct Encoded {
    std::vector<uint32_t> words;
    std::vector<VelkSimEvent> record;
};

// The code must be one formatOf knows, since its result is dereferenced at once. Eight units are
// laid out, so unit runs from 0 to 7, and event channels are numbered across all units, not within
// one.
Encoded encode(uint32_t code, const AggregateOptions &options, uint32_t unit,
               const std::vector<GenEvent> &events, uint32_t family = 0, uint32_t revision = 140,
               UnitRegisters registers = {0, 16, 0}) {
    const Format &format = *formatOf(code);
    const uint32_t channels = 8 * format.unitChannels;
    std::vector<UnitLayout> layouts;
    for (uint32_t u = 0; u < channels / format.unitChannels; ++u) {
        UnitLayout l = layoutFor(format, options, registers);
        l.firstChannel = u * format.unitChannels;
        l.channelCount = format.unitChannels;
        layouts.push_back(l);
    }
    // Without noise and with a fixed baseline the trace samples are predictable, so waveform words
    // can be written out by hand.
    ChannelConfig flatTrace;
    flatTrace.noiseRms = 0;
    flatTrace.baselineFraction = 0.5;
    Encoder encoder;
    encoder.configure(format, energyBitsOf(format, family), revision, options, layouts,
                      std::vector<ChannelConfig>(channels, flatTrace), 4.0);
    encoder.restart(1);
    Encoded out;
    // The filler makes a word that encode skips show up in the comparison instead of passing as a
    // zero.
    out.words.assign(encoder.aggregateWords(unit, events.size()), 0xDEADBEEF);
    const size_t n = encoder.encode(unit, events, out.words.data(), &out.record);
    EXPECT_EQ(n, out.words.size());
    return out;
}

AggregateOptions withExtras(uint32_t option = 0) {
    AggregateOptions o;
    o.extras = true;
    o.extrasOption = option;
    return o;
}

using Words = std::vector<uint32_t>;

} // namespace

TEST(VelkSimEncoder, TamselPsdWithExtensionWord) {
    const Encoded e =
        encode(131, withExtras(), 0, {event(0, 0x300000100ull, 1000, 800, VELKSIM_EVENT_PILEUP)});
    // Five words: two of header and three for the event. The time 0x300000100 splits into its low
    // 32 bits, 0x100, and the rest, 3. In the last word 1000 is 0x03E8 in the high half, and 800
    // (0x320) shares the low half with pile-up bit 15, giving 0x8320.
    EXPECT_EQ(e.words, (Words{0x80000005, 0x70400000, 0x00000100, 0x00000003, 0x03E88320}));
    ASSERT_EQ(e.record.size(), 1u);
    EXPECT_EQ(e.record[0].timeSamples, 0x300000100ull);
    EXPECT_EQ(e.record[0].energy, 1000);
    EXPECT_EQ(e.record[0].shortEnergy, 800);
    EXPECT_EQ(e.record[0].flags, VELKSIM_EVENT_PILEUP | VELKSIM_EVENT_ROLLOVER);
}

TEST(VelkSimEncoder, TamselCiChargeAndOverflow) {
    const Encoded e = encode(130, {}, 2,
                             {event(2, 0x10, 0x1234, 0, VELKSIM_EVENT_PILEUP),
                              event(2, 0x20, 0x100, 0, VELKSIM_EVENT_SATURATED)});
    // The saturated event carries only bit 15, 0x8000. Its charge of 0x100 is dropped, and the
    // record holds 0xFFFF instead.
    EXPECT_EQ(e.words, (Words{0x80000006, 0x60000000, 0x10, 0x1234, 0x20, 0x8000}));
    EXPECT_EQ(e.record[0].flags, 0u); // pile-up has no bit in this format
    EXPECT_EQ(e.record[1].energy, 0xFFFF);
}

TEST(VelkSimEncoder, BorvinPhaRolloverAndEnergyShift) {
    const Encoded e = encode(128, {}, 1, {event(1, 0x40000005ull, 0x1000)});
    // Bit 30 of the count does not fit the time word, which keeps 5; the rollover shows as bit 17
    // of the last word. The energy 0x1000 is shifted left by one to 0x2000.
    EXPECT_EQ(e.words, (Words{0x80000004, 0x30000000, 0x00000005, 0x00022000}));
    EXPECT_EQ(e.record[0].flags, VELKSIM_EVENT_ROLLOVER);
    // The family with 15 energy bits does not shift.
    const Encoded wide = encode(128, {}, 1, {event(1, 5, 0x1000, 0, VELKSIM_EVENT_SATURATED)}, 16);
    EXPECT_EQ(wide.words[3], 0x00007FFFu);
    EXPECT_EQ(wide.record[0].energy, 0x7FFF);
}

TEST(VelkSimEncoder, EskvalThreeHeaderWordsWithFineTime) {
    const Encoded e = encode(132, withExtras(2), 0, {event(0, 0x200000007ull, 500, 400, 0, 0x155)});
    // The extra word joins the time above 32 bits (2) in its high half with the fine time 0x155 in
    // its low half.
    EXPECT_EQ(e.words,
              (Words{0x40000006, 0x70000000, 0x00000002, 0x00000007, 0x00020155, 0x01F40190}));
    EXPECT_EQ(e.record[0].fineTime, 0x155u);
    const Encoded plain = encode(132, {}, 0, {event(0, 7, 500, 400)});
    EXPECT_EQ(plain.words, (Words{0x80000004, 0x60000000, 0x00000007, 0x01F40190}));
}

TEST(VelkSimEncoder, DunmorGroupNamesTheChannelInTheChargeWord) {
    const Encoded e = encode(135, withExtras(), 1,
                             {event(11, 0x100000002ull, 0xABCD),
                              event(15, 0x100000003ull, 0x10, 0, VELKSIM_EVENT_SATURATED)});
    // The top digit of the charge word is the channel within the unit: 11 - 8 = 3 and 15 - 8 = 7.
    // Saturation adds bit 26 and sets the charge to 0xFFFF.
    EXPECT_EQ(e.words, (Words{0x80000008, 0x10000000, 0x00000002, 0x00000001, 0x3000ABCD,
                              0x00000003, 0x00000001, 0x7400FFFF}));
}

TEST(VelkSimEncoder, CadrelPsdPairMarksTheOddChannel) {
    const Encoded e =
        encode(136, withExtras(0), 1, {event(3, 0x80000001ull, 100, 100, VELKSIM_EVENT_SATURATED)});
    // Bit 31 of the time word marks the odd channel here, not the time. The time keeps 31 bits
    // (1), and bit 31 of the count moves to the high half of the extra word, 0x0001.
    EXPECT_EQ(e.words, (Words{0x80000005, 0x70000000, 0x80000001, 0x00010000, 0x7FFF0064}));
    EXPECT_EQ(e.record[0].energy, 0x7FFF);
    EXPECT_EQ(e.record[0].channel, 3u);
}

TEST(VelkSimEncoder, CadrelPhaFlagsByFirmwareRevision) {
    const std::vector<GenEvent> events{event(0, 0x10, 0x0ABC, 0, VELKSIM_EVENT_PILEUP, 0x3FF)};
    const Encoded recent = encode(139, withExtras(2), 0, events, 14, 140);
    // 0x0ABC shifted left by one is 0x1578. Revision 140 puts pile-up in bit 25, while revision
    // 130 below puts it in bit 15, giving 0x9578.
    EXPECT_EQ(recent.words, (Words{0x80000005, 0x72000000, 0x00000010, 0x000003FF, 0x02001578}));
    const Encoded old = encode(139, withExtras(2), 0, events, 14, 130);
    EXPECT_EQ(old.words[4], 0x00009578u);
    const Encoded saturated =
        encode(139, {}, 0, {event(1, 0x10, 0x0ABC, 0, VELKSIM_EVENT_SATURATED)}, 14, 140);
    // The 14-bit maximum 0x3FFF shifted by one gives 0x7FFE, and bit 26 marks saturation. Bit 31
    // of the time word marks channel 1 as odd.
    EXPECT_EQ(saturated.words, (Words{0x80000004, 0x60000000, 0x80000010, 0x04007FFE}));
}

TEST(VelkSimEncoder, TamselTraceWordsCarryTriggerAndGate) {
    AggregateOptions o;
    o.waveforms = true;
    // 16 samples (2 x 8), pre-trigger 4 samples; flat baseline 2047, no noise.
    const Encoded e = encode(131, o, 0, {event(0, 0x40, 0, 0)}, 0, 140, {2, 16, 1});
    // Twelve words: two of header, one of time, eight of samples and one of charge. Each sample
    // word holds two samples, the earlier in the low half. Sample 4, right after the pre-trigger,
    // has bits 12 and 13 set (0x37FF); samples 5 to 7 have only bit 13 (0x27FF).
    const Words expected{0x8000000C, 0x68000002, 0x00000040, 0x07FF07FF, 0x07FF07FF, 0x27FF37FF,
                         0x27FF27FF, 0x07FF07FF, 0x07FF07FF, 0x07FF07FF, 0x07FF07FF, 0x00000000};
    EXPECT_EQ(e.words, expected);
    EXPECT_EQ(e.record[0].samples, 16u);
}

TEST(VelkSimEncoder, LayoutKeepsAggregatesInsideTheSizeField) {
    AggregateOptions o;
    o.waveforms = true;
    // Tamsel CI: 18-bit size field; 4095 x 8 samples per event leave 15 events.
    const UnitLayout l = layoutFor(*formatOf(130), o, {0x3FFF, 1023, 0});
    EXPECT_EQ(l.nsField, 0xFFFu);
    EXPECT_EQ(l.eventWords, 2u + 4 * 0xFFF);
    EXPECT_LE(l.headerWords + l.eventsPerAggregate * l.eventWords, 0x3FFFFu);
    // Two header words come off the limit: 262141 / 16382 gives 16 whole events, or 262114 words
    // in all, well below the 1023 events requested.
    EXPECT_EQ(l.eventsPerAggregate, (0x3FFFFu - 2) / (2 + 4 * 0xFFF));
    // Zero events per aggregate still means one.
    EXPECT_EQ(layoutFor(*formatOf(131), {}, {0, 0, 0}).eventsPerAggregate, 1u);
}
