// The family decoders on crafted aggregates: sizes, time tags, charge and
// energy words, flags, probes, traces and the dropped events of stopped
// channels.
#include <cstring>

#include "DecodeTestSupport.h"

namespace {

using namespace decodetest;
using namespace drivertest;

// Bit 31 marks a valid aggregate header and the low bits hold the size in 32-bit words, both
// header words included. A unit of two header words and one event of two words therefore has size
// 4.
constexpr uint32_t kHeader = 0x80000000;
// With these two bits an event is two words long: the time tag first, the charge word last. Sample
// words, when enabled, go between them.
constexpr uint32_t kPsdTimeAndCharge = 0x60000000; // ET, EQ
constexpr const char *kTamselLog = "VELKBoard_TamselLog.txt";

// Wraps one unit in a board aggregate whose mask has the single bit unitBit set, and returns the
// decoder's result code. What a bit selects depends on the family: one channel for Tamsel, Borvin
// and Eskval, a pair for Cadrel (bit 1 gives channels 2 and 3), and eight channels for Dunmor (bit
// 1 gives 8 to 15). unitBit must stay below 32 for the shift to be defined.
int decodeOne(CraftedBoard &board, uint32_t unitBit, const Words &unit) {
    return board.decode(boardAggregate(1u << unitBit, {unit}));
}

TEST(DecodeTamsel, SizesThatGiveNoWholeEvents) {
    CraftedBoard board(kTamselPSD);
    // Size 2 is the two header words alone. An empty unit is a success with zero events, not an
    // error.
    EXPECT_EQ(decodeOne(board, 0, {kHeader | 2, kPsdTimeAndCharge}), 0);
    EXPECT_EQ(board.channel(0).NEvents, 0u);
    // Size 3 leaves one data word after the header, while time and charge need two per event.
    EXPECT_EQ(decodeOne(board, 0, {kHeader | 3, kPsdTimeAndCharge, 7}), DPPL_INVALID_EVENT);
    EXPECT_TRUE(
        logged(kTamselLog, "[0] Size of Aggregate (3) doesn't give integer number of events"));
    // With no content bits in the second word an event would have no words. This has its own
    // message because the remainder test cannot be applied to an event size of 0.
    EXPECT_EQ(decodeOne(board, 0, {kHeader | 3, 0, 7}), DPPL_INVALID_EVENT);
    EXPECT_TRUE(logged(kTamselLog, "[0] Found EvtSize=0 in header"));
    // The size is right here (2 header words plus one event of 2), so the missing bit 31 is what
    // makes the unit fail.
    EXPECT_EQ(decodeOne(board, 0, {0x00000004, kPsdTimeAndCharge, 1, 2}), DPPL_INVALID_EVENT);
    EXPECT_TRUE(logged(kTamselLog, "[0] Invalid aggregate header word 0x4"));
}

TEST(DecodeTamsel, TimeTagRollOverKeepsTimeIncreasing) {
    CraftedBoard board(kTamselPSD);
    // The second tag is smaller than the first, which the decoder takes as a wrap of the 32-bit
    // counter. It then counts as 0x100000010, and 0x100000010 - 0xFFFFFFF0 gives a distance of
    // 0x20 ticks. The charge 1u << 16 is a long gate of 1, which raises no flag of its own.
    ASSERT_EQ(decodeOne(board, 1,
                        unitAggregate(kHeader, kPsdTimeAndCharge,
                                      {{0xFFFFFFF0, 1u << 16}, {0x10, 1u << 16}})),
              0);
    const DppEvent &before = board.event(1, 0), &after = board.event(1, 1);
    EXPECT_EQ(before.Flags, 0u);
    EXPECT_EQ(after.Flags, 0x2u);
    EXPECT_EQ(board.channel(1).TimeTagRollovers, 1u);
    // One tick of this board is 4000 units of TimeTag, so 0x20 ticks are 128000 units.
    EXPECT_EQ(after.TimeTag - before.TimeTag, 0x20u * 4000);
    EXPECT_EQ(board.channel(1).TotalEvents, 2u);
    EXPECT_EQ(board.channel(1).LastTimeStamp, after.TimeTag);
    // The board keeps the largest tag decoded. GENERIC_MarkEndOfRun later places its marker events
    // just after it.
    EXPECT_EQ(board.ctx()->MaxTimeTag, after.TimeTag);
}

TEST(DecodeTamsel, ChargeWordsOfThePsdFirmware) {
    // The charge word holds the long gate in bits 31..16, the pile-up bit in 15 and the short gate
    // in bits 14..0. A long gate of 0x8000 is above 0x7FFF, so it is clamped and flagged 0x80. In
    // 0x0003FFFF the low half is 0xFFFF: the short gate is full, which sets 0x80 and makes bit 15
    // meaningless, so no 0x8000 appears.
    struct Case {
        uint32_t word;
        uint16_t energy, shortEnergy;
        uint32_t flags;
    };
    const Case cases[] = {
        {0x80000005, 0x7FFF, 5, 0x80}, // long gate out of range
        {0x00018000, 1, 0, 0x8000},    // pile-up
        {0x0003FFFF, 3, 0x7FFF, 0x80}, // short gate full: no pile-up
        {0x7FFE1234, 0x7FFE, 0x1234, 0},
    };
    CraftedBoard board(kTamselPSD);
    // The cases share one board and one time tag. Since the flags are compared exactly, this also
    // shows that a repeated tag is not taken for a roll-over.
    for (const Case &c : cases) {
        ASSERT_EQ(decodeOne(board, 0, unitAggregate(kHeader, kPsdTimeAndCharge, {{100, c.word}})),
                  0);
        const DppEvent &ev = board.event(0, 0);
        EXPECT_EQ(ev.Energy, c.energy) << std::hex << c.word;
        EXPECT_EQ(ev.ShortEnergy, c.shortEnergy) << std::hex << c.word;
        EXPECT_EQ(ev.Flags, c.flags) << std::hex << c.word;
    }
}

TEST(DecodeTamsel, SignedChargeOfTheCiFirmware) {
    // The charge is a signed 23-bit number, stored as the bits of a 16-bit value. 0x007F8000 is
    // 0x7F8000 - 0x800000 = -32768, the lowest value that fits, and 0x00400000 is -4194304 and
    // becomes 0. 0x00008000 is +32768, one above the limit, and becomes 0xFFFF. That pattern also
    // stands for -1, so Energy alone cannot tell the two apart.
    const std::pair<uint32_t, uint16_t> cases[] = {
        {0x007FFFFF, 0xFFFF},                       // -1
        {0x00008000, 0xFFFF},                       // overflow
        {0x00000005, 5},      {0x007F8000, 0x8000}, // -32768
        {0x00400000, 0},                            // below -32768
    };
    CraftedBoard board(kTamselCI);
    for (const auto &[word, energy] : cases) {
        ASSERT_EQ(decodeOne(board, 0, unitAggregate(kHeader, kPsdTimeAndCharge, {{100, word}})), 0);
        EXPECT_EQ(board.event(0, 0).Energy, energy) << std::hex << word;
        // Clamped values raise no flag here, unlike the 0x80 of the PSD firmware.
        EXPECT_EQ(board.event(0, 0).Flags, 0u);
        EXPECT_EQ(board.event(0, 0).ShortEnergy, 0u);
    }
    EXPECT_EQ(board.channel(0).TotalEvents, 0u) << "the CI firmware counts nothing";
}

TEST(DecodeTamsel, TracesAreUnpackedAndCutToTheirBuffers) {
    // ES with NS 2: 16 samples sent, 10 allocated.
    CraftedBoard board(kTamselPSD, 4, 4, 10);
    Words event{100};
    // A word carries two samples, the earlier one in its low half, and both halves hold k. Sample
    // i thus comes from word i / 2: sample 3 reads 1 and sample 9 reads 4. The digital bits are
    // opposite in the two halves, so swapped halves would show in the probes.
    for (uint32_t k = 0; k < 8; ++k)
        event.push_back(0x5000A000u | (k << 16) | k); // digital bits 13/15 low, 28/30 high
    event.push_back(1u << 16);
    // Bit 27 enables the samples, and the low field counts them in units of eight, so 2 means 16
    // samples in 8 words. Bits 16..18 and 19..21 select the digital probes, here with codes 1 and
    // 2.
    const uint32_t word1 = kPsdTimeAndCharge | 1u << 27 | (1u << 16) | (2u << 19) | 2;
    ASSERT_EQ(decodeOne(board, 0, unitAggregate(kHeader, word1, {event})), 0);
    const DppEvent &ev = board.event(0, 0);
    ASSERT_NE(ev.WaveRecord, nullptr);
    EXPECT_EQ(ev.WaveRecord->NSamples, 10u);
    const auto *a0 = static_cast<const uint16_t *>(c_atfind(const_cast<DppEvent *>(&ev), 0)->Data);
    EXPECT_EQ(a0[0], 0u);
    EXPECT_EQ(a0[3], 1u);
    EXPECT_EQ(a0[9], 4u);
    const TraceRecord *d1 = c_dtfind(const_cast<DppEvent *>(&ev), 4);
    const TraceRecord *d2 = c_dtfind(const_cast<DppEvent *>(&ev), 5);
    EXPECT_EQ(static_cast<const uint8_t *>(d1->Data)[0], 1u);
    EXPECT_EQ(static_cast<const uint8_t *>(d1->Data)[1], 0u);
    EXPECT_EQ(static_cast<const uint8_t *>(d2->Data)[1], 1u);
    EXPECT_EQ(d1->ProbeId, 24u);
    EXPECT_EQ(d2->ProbeId, 20u);                                       // P1[1]
    EXPECT_EQ(c_dtfind(const_cast<DppEvent *>(&ev), 6)->ProbeId, 16u); // P2[2]
    // The charge word must be found behind all eight sample words although ten samples were kept.
    // A decoder that stepped over just the five words it stored would read 0x5005A005 as the
    // charge and report 0x5005.
    EXPECT_EQ(ev.Energy, 1u);
}

TEST(DecodeTamsel, UnsupportedProbesAndMissingTracesFail) {
    // This board has no trace buffers, so both failures below could occur in the first decode. The
    // order of the checks decides which one is reported.
    CraftedBoard board(kTamselPSD, 4, 0, 0);
    // One time tag, four words for eight samples, and one charge word.
    Words event(1 + 4 + 1, 0);
    const uint32_t es = kPsdTimeAndCharge | 1u << 27 | 1;
    // Selector code 6 is refused before any trace is looked up, otherwise the missing buffer would
    // be reported first.
    EXPECT_EQ(decodeOne(board, 0, unitAggregate(kHeader, es | 6u << 16, {event})),
              DPPL_INVALID_EVENT);
    EXPECT_TRUE(logged(kTamselLog, "[0] Unsupported probe found."));
    // The same event with selector code 0 passes the probe check and then stops at the missing
    // buffer.
    EXPECT_EQ(decodeOne(board, 0, unitAggregate(kHeader, es, {event})), DPPL_INVALID_TRACE);
    EXPECT_TRUE(logged(kTamselLog, "[0] Cannot get Analog Trace 0"));
}

TEST(DecodeTamsel, FineTimeOfAFlatTraceKeepsTheCoarseTime) {
    CraftedBoard board(kTamselPSD);
    DigitizerContext *ctx = board.ctx();
    // Added just when the board's document does not define it, so that the parameter is not there
    // twice.
    if (c_pfindc(ctx, 0, DPPL_PARAM_CH_CFD_SMOOTHEXP) == nullptr)
        addChannelParameter(ctx, R"(<Parameter codename="DPPL_PARAM_CH_CFD_SMOOTHEXP" regaddr="0" )"
                                 R"(min="0" max="6" incr="1" uom="UOM_ADIM" defval="0"/>)");
    board.channel(0).FineTimeStampEnabled = 1;
    CFDParameters cfd{};
    // The settings must load here, or a missing parameter could be the reason for the absent fine
    // time instead of the flat trace.
    ASSERT_EQ(GENERIC_GetCFDParameters(ctx, 0, &cfd), 0);
    ASSERT_GT(cfd.preTrigger, 2u);
    // All eight samples are zero, so the CFD signal has no crossing to interpolate.
    Words event(1 + 4 + 1, 0);
    event[0] = 50;
    const uint32_t word1 = kPsdTimeAndCharge | 1u << 27 | 1;
    // A failed fine time does not fail the decoding: the event is delivered with its coarse tag,
    // 50 * 4000 = 200000, and without flag 0x4000.
    ASSERT_EQ(decodeOne(board, 0, unitAggregate(kHeader, word1, {event})), 0);
    EXPECT_EQ(board.event(0, 0).Flags & 0x4000u, 0u);
    EXPECT_EQ(board.event(0, 0).TimeTag, 50u * 4000);
    EXPECT_EQ(c_atfind(&board.event(0, 0), 1)->ProbeId, 7u) << "analog trace 1 shows the CFD";
    EXPECT_TRUE(logged("VELKBoard_TamselLog.txt", "[0] can't calculate fine TT for this event."));
    // Channel 40 lacks the needed parameters, and the lookup failure is returned to the caller
    // instead of leaving the settings half filled without notice.
    EXPECT_EQ(GENERIC_GetCFDParameters(ctx, 40, &cfd), DPPL_PARAMETER);
    EXPECT_TRUE(logged("VELKBoard_GENERICLog.txt",
                       "[40] Can't find preTrigger, preGate or polarity parameter."));
}

// Cut traces of every sample packing: nothing is written past a buffer.
TEST(DecodeTraces, EveryPackingIsCutToTheAllocatedLength) {
    // sampleWords must agree with the count field in word1, or the size check would refuse the
    // unit before a sample is unpacked. For a count of 3, 8 x 3 = 24 samples at two per word give
    // 12 words; 12 x 3 = 36 at three per word also give 12. Borvin's 2 x 9 = 18 samples give 9.
    struct Case {
        Link link;
        uint32_t word1;       // ES and the sample-count field
        uint32_t sampleWords; // per event
        uint32_t otherWords;  // time tag and energy
    };
    const Case cases[] = {
        {kCadrelPHA, 0x68000000u | 1u << 16 | 3, 12, 2}, // 8 x NS16 samples
        {kCadrelPSD, 0x68000000u | 3, 12, 2},
        {kBorvinPHA, 0x70000000u | 9, 9, 2},  // 2 x NS16
        {kEskvalPSD, 0x68000000u | 3, 12, 2}, // 12 x NS
        {kDunmorQDC, 0x08000000u | 3, 12, 2}, // group: 8 x NS
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.link);
        // Five samples are allocated so that the cut falls inside a word: after two full words and
        // one sample with two per word, or after one full word and two samples with three.
        CraftedBoard board(c.link, 4, 4, 5);
        Words event(c.otherWords + c.sampleWords, 0xFFFFFFFFu & ~0x80000000u);
        event[0] = 100;
        event.back() = 0x10;
        const uint32_t flags = c.link == kEskvalPSD ? 0x80000000u : kHeader;
        ASSERT_EQ(decodeOne(board, 0, unitAggregate(flags, c.word1, {event})), 0);
        const DppEvent &ev = board.event(0, 0);
        ASSERT_NE(ev.WaveRecord, nullptr);
        EXPECT_EQ(ev.WaveRecord->NSamples, 5u);
    }
}

TEST(DecodeBorvin, SoftwareGainNeedsItsParametersAndShiftsTheTime) {
    const Words unit = unitAggregate(kHeader, 0x30000000, {{1000, 0x200}}); // ET, EE
    CraftedBoard board(kBorvinPHA);
    // Without GAINREG the decoder takes the software-gain path, which needs TRAP_NORM. Removing
    // both makes that lookup fail.
    removeChannelParameter(board.ctx(), DPPL_PARAM_CH_GAINREG);
    removeChannelParameter(board.ctx(), DPPL_PARAM_CH_TRAP_NORM);
    EXPECT_EQ(decodeOne(board, 0, unit), DPPL_PARAMETER);
    EXPECT_TRUE(logged("VELKBoard_BorvinLog.txt", "[0] Can't get TRAP_NORM parameter."));
    addChannelParameter(board.ctx(), R"(<Parameter codename="DPPL_PARAM_CH_TRAP_NORM" regaddr="0" )"
                                     R"(min="0" max="31" incr="1" uom="UOM_ADIM" defval="0"/>)");
    // With TRAP_NORM back, the software path works. Its time tag is kept to compare with the
    // hardware path below.
    ASSERT_EQ(decodeOne(board, 0, unit), 0);
    const uint64_t software = board.event(0, 0).TimeTag;
    addHardwareGain(board.ctx());
    ASSERT_EQ(decodeOne(board, 0, unit), 0);
    EXPECT_EQ(board.event(0, 0).Energy, 0x100u) << "bits 14..0 >> 1";
    // Both decodes use the same unit, so the tag 1000 cancels out and the fixed shift remains: the
    // software path places the event 4096 ticks of 10000 later.
    EXPECT_EQ(software - board.event(0, 0).TimeTag, 4096u * 10000);
}

TEST(DecodeBorvin, EnergyWordFlagsAndRollOvers) {
    CraftedBoard board(kBorvinPHA);
    // The energy is in bits 14..0 and the conditions are in the bits above. Tags rise from 10 to
    // 40, so the roll-over can come from bit 17 alone and not from a falling tag.
    const Words unit = unitAggregate(kHeader, 0x30000000,
                                     {{10, 0x7FFF},              // saturated
                                      {20, 0x8100 | 1u << 17},   // pile-up, roll-over
                                      {30, 1u << 19 | 1u << 21}, // marker
                                      {40, 1u << 18}});          // time reset
    ASSERT_EQ(decodeOne(board, 0, unit), 0);
    EXPECT_EQ(board.event(0, 0).Flags, 0x80u);
    EXPECT_EQ(board.event(0, 1).Flags, 0x8002u);
    // The raw counter of this family wraps after 30 bits, so one roll-over adds 2^30 ticks to the
    // raw tag 20.
    EXPECT_EQ(board.event(0, 1).TimeTag, (20 + (1ull << 30)) * 10000);
    // Bit 19 gives the marker flag 0x8 and bit 21 gives 0x40.
    EXPECT_EQ(board.event(0, 2).Flags, 0x48u);
    EXPECT_EQ(board.event(0, 3).Flags, 0x4u);
    // The time reset also drops the roll-over counted two events earlier. Otherwise this tag would
    // still carry the extra 2^30 ticks.
    EXPECT_EQ(board.event(0, 3).TimeTag, 40u * 10000);
    EXPECT_EQ(board.channel(0).MarkerEvents, 1u);
    // The marker is counted in the total as well as in MarkerEvents.
    EXPECT_EQ(board.channel(0).TotalEvents, 4u);
    EXPECT_EQ(board.channel(0).PrevTimeTag, 40u);
}

TEST(DecodeBorvin, AnalogProbesConvertTheirSamples) {
    CraftedBoard board(kBorvinPHA);
    // ES, EE, ET, analog probe code 1 (probe 2: signed, doubled), one sample word.
    const uint32_t word1 = 0x70000000u | 1u << 22 | 1;
    // The low half 0x3FFF is -1 in 14 bits and doubles to -2, stored as 0xFFFE; the high half 1
    // becomes 2. The energy word 5u << 1 is halved again, which gives 5.
    ASSERT_EQ(decodeOne(board, 0, unitAggregate(kHeader, word1, {{10, 0x00013FFF, 5u << 1}})), 0);
    const TraceRecord *a0 = c_atfind(&board.event(0, 0), 0);
    ASSERT_NE(a0, nullptr);
    EXPECT_EQ(a0->ProbeId, 2u);
    EXPECT_EQ(static_cast<const uint16_t *>(a0->Data)[0], 0xFFFEu) << "-1 doubled";
    EXPECT_EQ(static_cast<const uint16_t *>(a0->Data)[1], 2u);
    EXPECT_EQ(board.event(0, 0).WaveRecord->NSamples, 2u);
    EXPECT_EQ(board.event(0, 0).Energy, 5u);
}

TEST(DecodeCadrel, PhaMarkersLeaveTheTimeTagStateAlone) {
    CraftedBoard board(kCadrelPHA);
    // ET, EE; second event on the odd channel carries the marker bit.
    const Words unit =
        unitAggregate(kHeader, 0x60000000, {{500, 100u << 1}, {0x80000000u | 300, 1u << 19}});
    // Bit 31 of the time tag picks the odd channel of the pair and is not part of the time. The
    // tag 300 after 500 is no roll-over, as the two channels keep separate states.
    ASSERT_EQ(decodeOne(board, 0, unit), 0);
    EXPECT_EQ(board.channel(0).NEvents, 1u);
    EXPECT_EQ(board.channel(1).NEvents, 1u);
    EXPECT_EQ(board.event(0, 0).Energy, 100u);
    EXPECT_EQ(board.event(1, 0).Flags, 0x8u);
    // The marker's tag 300 is not stored, so later events of the channel are not compared with it.
    EXPECT_EQ(board.channel(1).PrevTimeTag, 0u);
    EXPECT_EQ(board.channel(1).MarkerEvents, 1u);
    EXPECT_EQ(board.channel(1).TotalEvents, 1u);
}

TEST(DecodeCadrel, StoppedChannelsOfLiveBoardsGetNoEvents) {
    CraftedBoard board(kCadrelPSD);
    addChannelParameter(
        board.ctx(),
        R"(<Parameter codename="DPPL_PARAM_CH_ACQ_RUN" regaddr="0" category="BOOLEANS" defval="TRUE">)"
        R"(<ParamValue codename="FALSE"/><ParamValue codename="TRUE"/></Parameter>)");
    // FALSE is the first listed value, so 0 stops channel 3. The other channels keep the default
    // TRUE.
    c_pfindc(board.ctx(), 3, DPPL_PARAM_CH_ACQ_RUN)->Value = 0;
    const Words unit =
        unitAggregate(kHeader, kPsdTimeAndCharge,
                      {{100, 5u << 16}, {0x80000000u | 110, 6u << 16}, {120, 7u << 16}});
    ASSERT_EQ(decodeOne(board, 1, unit), 0);
    // The first and third event belong to channel 2. The one between them is for the stopped
    // channel 3 and must not leave a gap.
    EXPECT_EQ(board.channel(2).NEvents, 2u);
    EXPECT_EQ(board.channel(3).NEvents, 0u);
    EXPECT_EQ(board.event(2, 1).Energy, 7u) << "the skipped event's slot went to the next";
    EXPECT_EQ(board.channel(3).TotalEvents, 0u);

    board.ctx()->IsFileDigitizer = 1; // a replay board delivers everything
    ASSERT_EQ(decodeOne(board, 1, unit), 0);
    // Put back before the board is closed, so that its teardown sees the kind of board that was
    // opened.
    board.ctx()->IsFileDigitizer = 0;
    EXPECT_EQ(board.channel(3).NEvents, 1u);
    EXPECT_EQ(board.event(3, 0).Energy, 6u);
}

TEST(DecodeDunmor, ChargeWordsSelectTheChannelOfTheGroup) {
    CraftedBoard board(kDunmorQDC);
    // Group 1 covers channels 8 to 15, so the board needs at least 16 for the indices below.
    ASSERT_GE(board.ctx()->BrdDescr.ChannelCount, 16u);
    const Words unit =
        unitAggregate(kHeader, 0, {{100, 3u << 28 | 1u << 26 | 77}, {110, 7u << 28 | 5}});
    // Bits 31..28 of the charge word give the channel within the group: 3 leads to 8 + 3 = 11 and
    // 7 to 15. Bit 26 becomes flag 0x80, and the low bits hold the charge.
    ASSERT_EQ(decodeOne(board, 1, unit), 0); // group 1: channels 8..15
    EXPECT_EQ(board.channel(11).NEvents, 1u);
    EXPECT_EQ(board.event(11, 0).Energy, 77u);
    EXPECT_EQ(board.event(11, 0).Flags, 0x80u);
    EXPECT_EQ(board.channel(15).NEvents, 1u);
    // A group has the channel numbers 0 to 7. Number 8 is refused; simply added to the base it
    // would land on channel 16, in the next group.
    EXPECT_EQ(decodeOne(board, 1, unitAggregate(kHeader, 0, {{100, 8u << 28}})),
              DPPL_INVALID_EVENT);
    EXPECT_TRUE(logged("VELKBoard_DunmorLog.txt", "[8:15] Invalid group channel ID 0x8"));
}

TEST(DecodeEskval, HeaderFormatsAndExtrasFineTime) {
    CraftedBoard board(kEskvalPSD);
    // Three header words, extras option 2: extension 1 above 32 bits, fine 512/1024.
    const uint32_t word1 = 0x70000000; // EQ, ET, EX
    // The extras word has the time extension in its high half and the fine time in its low half.
    // Extension 1 adds 2^32 ticks, and 512/1024 of a 1000-unit tick adds 500.
    const Words unit = unitAggregate(0x40000000, word1, {{100, 1u << 16 | 512, 9u << 16}}, {2});
    ASSERT_EQ(decodeOne(board, 0, unit), 0);
    const DppEvent &ev = board.event(0, 0);
    const uint64_t coarse = ((1ull << 32) + 100) * 1000;
    // A window of one unit leaves room for how the fractional part is turned into an integer.
    EXPECT_GE(ev.TimeTag, coarse + 500);
    EXPECT_LT(ev.TimeTag, coarse + 501);
    EXPECT_EQ(ev.Flags, 0x4000u);
    EXPECT_EQ(ev.Energy, 9u);
    // The event words would fit the content bits, so it is the header format 0x20000000 that is
    // refused.
    EXPECT_EQ(decodeOne(board, 0, unitAggregate(0x20000000, word1, {{1, 2, 3}})),
              DPPL_INVALID_EVENT);
}

TEST(DecodeEndOfRun, EndedChannelsAreMarked) {
    CraftedBoard board(kTamselPSD);
    DigitizerContext *ctx = board.ctx();
    // Channel 0 gets two events and so has a last event that can carry the mark. It also sets
    // MaxTimeTag, which the marker of the empty channel needs.
    ASSERT_EQ(decodeOne(board, 0, unitAggregate(kHeader, kPsdTimeAndCharge, {{10, 0}, {20, 0}})),
              0);
    board.channel(1).NEvents = 0;
    // State 1 means ended but not yet marked. Marking moves it to 2, and a channel in state 0 is
    // left alone.
    board.channel(0).EndOfRunState = 1;
    board.channel(1).EndOfRunState = 1;
    // Fills the 64 two-byte samples with a pattern, so that the check of the last sample proves
    // the trace was cleared.
    std::memset(board.event(1, 0).WaveRecord->Analog[0].Data, 0x5A, 2 * 64);
    GENERIC_MarkEndOfRun(ctx);
    EXPECT_EQ(board.event(0, 1).Flags, 0x2000u);
    EXPECT_EQ(board.event(0, 0).Flags, 0u);
    ASSERT_EQ(board.channel(1).NEvents, 1u);
    const DppEvent &marker = board.event(1, 0);
    // A channel without events has nothing to flag, so an event is made for it: 0x2000 for the end
    // of the run plus 0x8 for a marker. Its tag lies one unit past MaxTimeTag, which sorts it
    // behind all decoded events.
    EXPECT_EQ(marker.Flags, 0x2008u);
    EXPECT_EQ(marker.TimeTag, ctx->MaxTimeTag + 1);
    EXPECT_EQ(marker.WaveRecord->NSamples, 64u);
    EXPECT_EQ(static_cast<const uint16_t *>(marker.WaveRecord->Analog[0].Data)[63], 0u);
    EXPECT_EQ(board.channel(0).EndOfRunState, 2u);
    EXPECT_EQ(board.channel(2).EndOfRunState, 0u);
    GENERIC_MarkEndOfRun(ctx);
    EXPECT_EQ(board.event(0, 1).Flags, 0x2000u) << "marked once";
}

} // namespace
