// Second-generation boards in a run: the plug-in's settings as texts on the
// board, readout through the data endpoint, decoding into channel events.
#include "OstraTestSupport.h"

#include <chrono>
#include <thread>

#include "CBoard_Ostra.h"
#include "VELKAcquisition.h"
#include "VELKEvents.h"

namespace {

using namespace ostratest;

// Reads for a while; every event is checked for its channel's time order.
long readEvents(DigitizerContext &ctx, int rounds, uint32_t *samples = nullptr) {
    long events = 0;
    // The last tag of a channel is kept from one round to the next, so order is also checked
    // across the border between two reads. It starts at 0, which any first tag satisfies, and
    // equal tags pass.
    std::vector<uint64_t> last(ctx.BrdDescr.ChannelCount, 0);
    for (int r = 0; r < rounds; ++r) {
        uint32_t bytes = 0;
        EXPECT_EQ(c_getDPPEvents(&ctx, &bytes), 0);
        for (uint32_t c = 0; c < ctx.BrdDescr.ChannelCount; ++c) {
            const ChannelRecord &ch = ctx.Channels[c];
            for (uint32_t i = 0; i < ch.NEvents; ++i) {
                EXPECT_GE(ch.Events[i].TimeTag, last[c]);
                last[c] = ch.Events[i].TimeTag;
                // A record without a waveform leaves *samples as it was, so the caller ends up
                // with the length of the last waveform seen, or with its own start value when
                // there was none.
                if (samples != nullptr && ch.Events[i].WaveRecord != nullptr)
                    *samples = ch.Events[i].WaveRecord->NSamples;
            }
            events += ch.NEvents;
        }
        // The pause lets the simulated board collect data between reads; 20 rounds take at least
        // 100 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return events;
}

TEST_F(FrontEndBoard, TriggerSourcesFollowTheEnables) {
    ASSERT_EQ(open(kPhaPath), 0);
    // Defaults: software trigger and self triggers on, waveforms off.
    EXPECT_EQ(lastWrite(kPhaLink, "/par/GlobalTriggerSource"), " SwTrg");
    // The source texts are compared exactly, blanks included: sources are joined by "| ", and the
    // board's own list begins with a blank.
    EXPECT_EQ(lastWrite(kPhaLink, "/ch/2/par/EventTriggerSource"),
              "GlobalTriggerSource| ChSelfTrigger");
    EXPECT_EQ(lastWrite(kPhaLink, "/ch/2/par/WaveTriggerSource"), "Disabled");
    ASSERT_EQ(c_pset(&ctx_, board(DPPL_PARAM_TRG_EXT_ENABLE), 1), 0);
    EXPECT_EQ(lastWrite(kPhaLink, "/par/GlobalTriggerSource"), " SwTrg| TrgIn");
    // With both enables at 0 the text has to become the word Disabled, not an empty list.
    ASSERT_EQ(c_pset(&ctx_, board(DPPL_PARAM_TRG_SW_ENABLE), 0), 0);
    ASSERT_EQ(c_pset(&ctx_, board(DPPL_PARAM_TRG_EXT_ENABLE), 0), 0);
    EXPECT_EQ(lastWrite(kPhaLink, "/par/GlobalTriggerSource"), "Disabled");
    // Waveforms on: the channel sources move to the wave trigger.
    ASSERT_EQ(c_pset(&ctx_, channel(1, DPPL_PARAM_CH_OVERSAT_TRG_ENABLE), 1), 0);
    // The saturation trigger was enabled on channel 1 while waveforms were off. Switching them on
    // has to write the channel's sources again, now under WaveTriggerSource, with the saturation
    // source at the end.
    ASSERT_EQ(c_pset(&ctx_, board(DPPL_PARAM_WAVEFORMS), 1), 0);
    EXPECT_EQ(lastWrite(kPhaLink, "/ch/1/par/WaveTriggerSource"),
              "GlobalTriggerSource| ChSelfTrigger| ADCOverSaturation");
    EXPECT_EQ(lastWrite(kPhaLink, "/ch/1/par/EventTriggerSource"), "Disabled");
}

TEST_F(FrontEndBoard, RecordLengthReadsBackWhatTheBoardKept) {
    ASSERT_EQ(open(kPhaPath), 0);
    ParameterRecord *length = board(DPPL_PARAM_RECLEN);
    ASSERT_NE(length, nullptr);
    // The limits are in nanoseconds and follow from the bench's 8 ns sampling: a step of 4 samples
    // is 32 ns, the maximum of 8192 samples is 65536 ns.
    EXPECT_DOUBLE_EQ(length->Incr, 4 * 8.0);
    EXPECT_DOUBLE_EQ(length->Max, 8192 * 8.0);
    // 8000 ns divided by 8 ns per sample gives the 1000 written below. After the write the record
    // has to take the board's answer, 1008 samples or 8064 ns, instead of the requested value.
    ASSERT_EQ(c_pset(&ctx_, length, 1000 * 8.0), 0);
    EXPECT_EQ(lastWrite(kPhaLink, "/ch/0..3/par/ChRecordLengthS"), "1000");
    EXPECT_DOUBLE_EQ(length->Value, 1008 * 8.0); // the board rounds up
    // Down-sampling by 2 halves the samples and re-applies the length.
    ParameterRecord *ds = board(DPPL_PARAM_WAVEFORM_DOWNSAMPLING);
    ASSERT_NE(ds, nullptr);
    ASSERT_EQ(ds->NValues, 4);
    ASSERT_EQ(c_pset(&ctx_, ds, 2), 0);
    EXPECT_EQ(lastWrite(kPhaLink, "/ch/0..3/par/WaveDownsamplingFactor"), "2");
    // The length applied again is the one the board kept: 8064 ns at 16 ns per sample is 504.
    // Starting from the requested 8000 ns would give 500.
    EXPECT_EQ(lastWrite(kPhaLink, "/ch/0..3/par/ChRecordLengthS"), "504");
    EXPECT_DOUBLE_EQ(length->Incr, 4 * 16.0);
}

TEST_F(FrontEndBoard, VirtualProbesWriteEveryChannel) {
    ASSERT_EQ(open(kPhaPath), 0);
    // Traces are numbered through both kinds: the board has two analog traces, so trace 1 is the
    // first analog probe and trace 3 the first digital one. One set reaches all four channels
    // through the range 0..3 in the path.
    ParameterRecord *probe = c_pfindvt(&ctx_, 1, DPPL_PARAM_VTRACE_PROBE);
    ASSERT_NE(probe, nullptr);
    ASSERT_GE(probe->NValues, 3);
    ASSERT_EQ(c_pset(&ctx_, probe, probe->Values[2].Value), 0);
    EXPECT_EQ(lastWrite(kPhaLink, "/ch/0..3/par/WaveAnalogProbe1"), "EnergyFilter");
    ParameterRecord *digital = c_pfindvt(&ctx_, 3, DPPL_PARAM_VTRACE_PROBE);
    ASSERT_NE(digital, nullptr);
    ASSERT_EQ(c_pset(&ctx_, digital, digital->Values[4].Value), 0);
    EXPECT_EQ(lastWrite(kPhaLink, "/ch/0..3/par/WaveDigitalProbe1"), "Pileup");
}

TEST_F(FrontEndBoard, RunsDeliverEventsInTimeOrderPerChannel) {
    ASSERT_EQ(open(kPsdPath), 0);
    // Arming comes before the software start, and the reads happen while the run is on; each of
    // the three commands leaves its own entry in the write log.
    ASSERT_EQ(c_bstarta(&ctx_), 0);
    ASSERT_EQ(c_sendswstart(&ctx_), 0);
    const long events = readEvents(ctx_, 20);
    EXPECT_GT(events, 100);
    ASSERT_EQ(c_bstopa(&ctx_), 0);
    const auto w = writes(kPsdLink);
    ASSERT_GE(w.size(), 3u);
    EXPECT_EQ(lastWrite(kPsdLink, "/cmd/armacquisition"), "");
    EXPECT_EQ(lastWrite(kPsdLink, "/cmd/swstartacquisition"), "");
    EXPECT_EQ(lastWrite(kPsdLink, "/cmd/disarmacquisition"), "");
}

TEST_F(FrontEndBoard, AFailedReadIsTheLibraryErrorAndTheNextReadGoesOn) {
    ASSERT_EQ(open(kPhaPath), 0);
    ASSERT_EQ(c_bstarta(&ctx_), 0);
    ASSERT_EQ(c_sendswstart(&ctx_), 0);
    // The second argument counts calls from now on, so 1 makes the very next driver call fail.
    // Driver code -15 becomes the communication error, while -7 ends as the generic one.
    ASSERT_EQ(velksim_fe_fail_call(kPhaLink, 1, -15, "link down"), VELKSIM_OK);
    uint32_t bytes = 0;
    EXPECT_EQ(c_getDPPEvents(&ctx_, &bytes), DPPL_COMMUNICATION);
    ASSERT_EQ(velksim_fe_fail_call(kPhaLink, 1, -7, "odd"), VELKSIM_OK);
    EXPECT_EQ(c_getDPPEvents(&ctx_, &bytes), DPPL_GENERIC);
    // The run was not stopped or started again after the two failures, so events here show that a
    // failed read leaves the acquisition usable.
    EXPECT_GT(readEvents(ctx_, 10), 0);
    ASSERT_EQ(c_bstopa(&ctx_), 0);
}

TEST_F(FrontEndBoard, WaveformsComeWithTheRecordLength) {
    ASSERT_EQ(open(kPhaPath), 0);
    // 2048 ns at 8 ns per sample are 256 samples. Length and waveform switch are both set before
    // c_brealloc and before the run starts.
    ASSERT_EQ(c_pset(&ctx_, board(DPPL_PARAM_RECLEN), 256 * 8.0), 0);
    ASSERT_EQ(c_pset(&ctx_, board(DPPL_PARAM_WAVEFORMS), 1), 0);
    ASSERT_EQ(c_brealloc(&ctx_), 0);
    ASSERT_EQ(c_bstarta(&ctx_), 0);
    ASSERT_EQ(c_sendswstart(&ctx_), 0);
    uint32_t samples = 0;
    EXPECT_GT(readEvents(ctx_, 10, &samples), 0);
    EXPECT_EQ(samples, 256u);
    const EventWaveforms *w = ctx_.Channels[0].Events[0].WaveRecord;
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->Analog[0].ProbeId, 1u);   // ADC input
    EXPECT_EQ(w->Digital[0].ProbeId, 26u); // trigger
    ASSERT_EQ(c_bstopa(&ctx_), 0);
}

// A readout buffer as the driver packs it: header, then 18-byte PHA records.
std::vector<uint8_t> phaBuffer(std::initializer_list<std::pair<uint32_t, uint64_t>> events,
                               uint32_t count) {
    // The size is 12 header bytes plus 18 per record: 30 bytes for one event, 48 for two. The zero
    // fill also supplies bytes 12 and 13 of each record, which are not written below.
    std::vector<uint8_t> b(12 + 18 * events.size(), 0);
    // The count is the caller's and not events.size(), so a test can announce more records than
    // the buffer holds.
    const uint32_t words[3] = {0xB5D10000u, 0x01433337u, count};
    std::memcpy(b.data(), words, sizeof words);
    size_t at = 12;
    for (const auto &[channel, time] : events) {
        // The channel number sits above the two lowest bits: channel 1 gives 4, channel 9 gives
        // 36.
        const uint32_t header = channel << 2;
        // Fields are copied with memcpy because records of 18 bytes do not keep wider types
        // aligned.
        std::memcpy(&b[at], &header, 4);
        std::memcpy(&b[at + 4], &time, 8);
        const uint16_t energy = 1234, flags = 0x11;
        std::memcpy(&b[at + 14], &energy, 2);
        std::memcpy(&b[at + 16], &flags, 2);
        at += 18;
    }
    return b;
}

TEST_F(FrontEndBoard, DecoderCountsRolloversAndRefusesWhatDoesNotFit) {
    ASSERT_EQ(open(kPhaPath), 0);
    ASSERT_EQ(c_brealloc(&ctx_), 0);
    // The time counter has 48 bits. Ten ticks before its end followed by 5 means one wrap, so the
    // real distance is 15 ticks although the raw value falls.
    const uint64_t nearWrap = (uint64_t{1} << 48) - 10;
    auto good = phaBuffer({{1, nearWrap}, {1, 5}}, 2);
    ASSERT_EQ(Ostra_DecodeBuffer(&ctx_, good.data(), static_cast<uint32_t>(good.size())), 0);
    const ChannelRecord &ch = ctx_.Channels[1];
    ASSERT_EQ(ch.NEvents, 2u);
    EXPECT_EQ(ch.Events[1].Flags & 0x2u, 0x2u);       // roll-over
    EXPECT_EQ(ch.Events[0].Flags & 0x8080u, 0x8080u); // pile-up and saturation
    EXPECT_EQ(ch.Events[0].Energy, 1234);
    EXPECT_GT(ch.Events[1].TimeTag, ch.Events[0].TimeTag);
    // A tick of 8 ns counts 8000 in the time tag, so the 15 ticks come to 120000, below the bound
    // of 16 ticks or 128000. A roll-over added wrongly would miss this by far.
    EXPECT_LT(ch.Events[1].TimeTag - ch.Events[0].TimeTag, 16 * 8000u);
    // The board has channels 0 to 3, so channel 9 has to be refused before it is used as an index.
    auto badChannel = phaBuffer({{9, 1}}, 1);
    EXPECT_EQ(
        Ostra_DecodeBuffer(&ctx_, badChannel.data(), static_cast<uint32_t>(badChannel.size())),
        DPPL_INVALID_EVENT);
    // Five announced records need 12 + 90 = 102 bytes, but the buffer has 30. The decoder has to
    // hold the count against the size it is given.
    auto overCount = phaBuffer({{0, 1}}, 5);
    EXPECT_EQ(Ostra_DecodeBuffer(&ctx_, overCount.data(), static_cast<uint32_t>(overCount.size())),
              DPPL_INVALID_EVENT);
}

} // namespace
