/*
 * Pins the binary list record byte for byte: the tests encode known events, compare bytes or
 * sizes, and decode one record back. Small builders supply the events and traces, and a helper
 * trims the encoder's output to the length it returns. The layout is either passed in or, in the
 * socket form, taken from the shared configuration, which must be registered before encoding and
 * cleared before it goes out of scope.
 */
#include "LogCapture.h"
#include "TestBoards.h"

#include "dpp/DPPData.h"
#include "dpp/Configuration.h"
#include "output/BinDecoder.h"
#include "output/BinEncoder.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<unsigned char> encoded(const DPPData &event, const RecordLayout &layout) {
    std::vector<unsigned char> out(1024);
    out.resize(static_cast<std::size_t>(BinEncoder::EncodeEvent(out.data(), event, layout)));
    return out;
}

// Energies 1000 and 400 with a divisor of 2 are stored as 500 and 200. No byte repeats within the
// time stamp or the flags, so a swapped byte order shows.
DPPData sample(QVector<Waveforms> traces = {}) {
    DPPData e(1, 2, 0x0102030405060708ULL, 1000, 400, 0xA0B0C0D0, 2, std::move(traces));
    e.calibratedEnergy = 1.5;
    return e;
}

Waveforms trace(int probe, QVector<int16_t> samples) {
    Waveforms w(probe, 0);
    w.samples = std::move(samples);
    return w;
}

} // namespace

TEST(BinRecord, BytesOfEachLayout) {
    // Board 1, channel 2 and the time stamp, low byte first: 2 + 2 + 8 = 12 bytes that open each
    // layout.
    const std::vector<unsigned char> fixed = {0x01, 0x00, 0x02, 0x00, 0x08, 0x07,
                                              0x06, 0x05, 0x04, 0x03, 0x02, 0x01};
    std::vector<unsigned char> all = fixed;
    all.insert(all.end(), {0xF4, 0x01});                                     // 1000 / 2
    all.insert(all.end(), {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF8, 0x3F}); // 1.5
    all.insert(all.end(), {0xC8, 0x00});                                     // 400 / 2
    all.insert(all.end(), {0xD0, 0xC0, 0xB0, 0xA0});
    EXPECT_EQ(encoded(sample(), {true, true, true, false}), all);

    std::vector<unsigned char> bare = fixed;
    bare.insert(bare.end(), {0xD0, 0xC0, 0xB0, 0xA0});
    EXPECT_EQ(encoded(sample(), {}), bare);

    // W: the first analog trace; probe 0 and no samples when there is none.
    std::vector<unsigned char> withTrace = bare;
    // Probe 0x129 keeps its low byte, 0x29. A four-byte count of 2 follows, then -1 as FF FF and
    // 16 as 10 00; the second trace is left out.
    withTrace.insert(withTrace.end(), {0x29, 0x02, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x10, 0x00});
    EXPECT_EQ(encoded(sample({trace(0x129, {-1, 16}), trace(3, {7})}), {false, false, false, true}),
              withTrace);
    std::vector<unsigned char> emptyTrace = bare;
    emptyTrace.insert(emptyTrace.end(), {0x00, 0x00, 0x00, 0x00, 0x00});
    EXPECT_EQ(encoded(sample(), {false, false, false, true}), emptyTrace);
    // Without W a trace is never written.
    EXPECT_EQ(encoded(sample({trace(1, {5})}), {}), bare);

    std::vector<unsigned char> out(64);
    // The virtual form writes board 0xFFFF, puts 3 in the channel field and stores 77 undivided.
    // Short energy, flags and trace part are zeros: 12 + 2 + 2 + 4 + 5 = 25 bytes.
    const int n = BinEncoder::EncodeEvent(out.data(), 3, 9, 77, 2.0, {true, false, true, true});
    out.resize(static_cast<std::size_t>(n));
    EXPECT_EQ(out,
              (std::vector<unsigned char>{0xFF, 0xFF, 0x03, 0x00, 0x09, 0, 0, 0, 0, 0, 0, 0, 0x4D,
                                          0x00, 0x00, 0x00, 0,    0,    0, 0, 0, 0, 0, 0, 0}));
}

// The low four bits of the header word are energy 1, calibrated 2, short energy 4 and trace 8, so
// 0xB5DA (8 + 2) means calibrated energy and trace.
TEST(BinRecord, HeaderWordsAndSizes) {
    EXPECT_EQ((RecordLayout{true, false, false, false}.headerWord()), 0xB5D1);
    EXPECT_EQ((RecordLayout{true, true, true, true}.headerWord()), 0xB5DF);
    EXPECT_TRUE(RecordLayout::isHeaderWord(0xB5D6));
    EXPECT_FALSE(RecordLayout::isHeaderWord(0xB5E0));
    const RecordLayout back = RecordLayout::fromHeaderWord(0xB5DA);
    EXPECT_FALSE(back.energy);
    EXPECT_TRUE(back.calibrated);
    EXPECT_FALSE(back.shortEnergy);
    EXPECT_TRUE(back.trace);
    // 12 + 2 + 8 + 2 + 4 = 28, plus 5 for probe and count; samples are not included.
    EXPECT_EQ(BinDecoder(true, true, true, true).eventSize(), 33);
    EXPECT_EQ(BinDecoder(false, false, false, false).eventSize(), 16);
    const DPPData e = sample({trace(1, QVector<int16_t>(10))});
    // The last argument, not the layout's trace flag, decides whether the trace counts.
    EXPECT_EQ(BinEncoder::EncodedSize(e, {true, true, true, false}, true), 28 + 5 + 20);
    EXPECT_EQ(BinEncoder::EncodedSize(e, {}, false), 16);
}

TEST(BinRecord, DataSocketFormFollowsTheEventAndTheConfiguration) {
    LogCapture log;
    Configuration config;
    Configuration::initialize_i(&config);
    config.AddBoardAndChannels(makeTestBoard({.id = QStringLiteral("P"), .firmware = DPP_PSD}));
    config.setEnergyListSaving(CALIB);
    std::vector<unsigned char> out(64);
    // The PSD board adds 2 bytes of short energy and CALIB adds 8.
    EXPECT_EQ(BinEncoder::EncodeEvent(out.data(), sample()), 16 + 8 + 2);
    EXPECT_EQ(BinEncoder::EncodeEvent(out.data(), sample({trace(1, {1, 2})})), 26 + 5 + 4);
    EXPECT_EQ(BinEncoder::EncodeEvent(out.data(), 0, 5, 6, 7.0), 26);
    Configuration::initialize_i(nullptr);
}

TEST(BinRecord, DecodeRoundTripAndUntrustedCounts) {
    const RecordLayout layout{true, true, true, true};
    const std::vector<unsigned char> bytes = encoded(sample({trace(5, {3, -4})}), layout);
    const BinDecoder decoder(true, true, true, true);
    DPPData e;
    e.energyRebinned = 99; // not in the record: left as it was
    int probe = -1;
    QVector<int16_t> samples;
    ASSERT_TRUE(
        decoder.DecodeEvent(reinterpret_cast<const char *>(bytes.data()), e, probe, samples));
    EXPECT_EQ(e.board, 1);
    EXPECT_EQ(e.channel, 2);
    EXPECT_EQ(e.timeStamp, 0x0102030405060708ULL);
    EXPECT_EQ(e.energy, 500);
    EXPECT_EQ(e.calibratedEnergy, 1.5);
    EXPECT_EQ(e.shortEnergy, 200);
    EXPECT_EQ(e.flags, 0xA0B0C0D0);
    EXPECT_EQ(e.energyRebinned, 99);
    EXPECT_EQ(probe, 5);
    EXPECT_EQ(samples.size(), 2);

    // A sample count no list record can hold is refused.
    std::vector<unsigned char> damaged = bytes;
    // The probe sits at byte 28, so bytes 29 to 32 are the count, here 0x7FFFFFFF.
    damaged[29] = 0xFF;
    damaged[30] = 0xFF;
    damaged[31] = 0xFF;
    damaged[32] = 0x7F;
    EXPECT_FALSE(
        decoder.DecodeEvent(reinterpret_cast<const char *>(damaged.data()), e, probe, samples));
    // The two samples from the first decode must not survive the refusal.
    EXPECT_TRUE(samples.isEmpty());
}
