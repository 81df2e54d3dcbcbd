// The aggregate walk on crafted and mutated buffers: every declared size is
// checked against the words really read before a decoder runs.
#include <algorithm>
#include <random>

#include "DecodeTestSupport.h"
#include "velksim/control.h"

namespace {

using namespace decodetest;
using drivertest::kTamselPSD;

// The tests hand buffers of 32-bit words to a board's decoder and check the code, the event count
// of each channel and single decoded events. Buffers are built from the inside out: psdEvents
// makes one channel's unit, boardAggregate puts units behind a board header with a mask of the
// announced ones, and join strings such aggregates together. The malformed cases start from a
// well-formed buffer and mostly patch one size word. The last test takes a buffer from a simulated
// run instead and damages it at random.
constexpr uint32_t kPsdTimeAndCharge = 0x60000000; // ET, EQ: two words per event
constexpr const char *kWalkLog = "VELKBoard_GENERICLog.txt";

Words psdEvents(uint32_t channel, uint32_t n, uint32_t firstTime = 100) {
    (void)channel;
    std::vector<Words> events;
    // Event i gets time firstTime + 10 i and one word with the energy in its upper half and 500 in
    // its lower half. With the default start, event 1 is time 110 and (1001 << 16) | 500.
    for (uint32_t i = 0; i < n; ++i)
        events.push_back({firstTime + 10 * i, (1000 + i) << 16 | 500});
    return unitAggregate(0x80000000, kPsdTimeAndCharge, events);
}

TEST(DecodeWalk, BuffersOfFourWordsOrLessDecodeToNothing) {
    CraftedBoard board(kTamselPSD);
    // A count left over from an earlier read, so that the 0 below shows the decoder cleared it and
    // did not merely leave it alone.
    board.channel(0).NEvents = 3;
    EXPECT_EQ(board.decode({0xA0000004, 1, 0, 0}), 0);
    EXPECT_EQ(board.channel(0).NEvents, 0u);
}

TEST(DecodeWalk, EventsOfSuccessiveAggregatesFollowEachOther) {
    // Mask 0x5 is binary 101: the first unit belongs to channel 0 and the second to channel 2.
    // Channel 0 gets 2 events here and 3 from the second aggregate, hence the 5 below.
    CraftedBoard board(kTamselPSD);
    const Words buffer = join({boardAggregate(0x5, {psdEvents(0, 2), psdEvents(2, 1, 7)}),
                               boardAggregate(0x1, {psdEvents(0, 3, 500)})});
    ASSERT_EQ(board.decode(buffer), 0);
    EXPECT_EQ(board.channel(0).NEvents, 5u);
    EXPECT_EQ(board.channel(2).NEvents, 1u);
    EXPECT_EQ(board.channel(1).NEvents, 0u);
    // Index 2 is the first event of the second aggregate, written behind the two earlier ones. Its
    // raw time 500 comes out multiplied by 4000.
    EXPECT_EQ(board.event(0, 2).TimeTag, 500u * 4000);
    EXPECT_EQ(board.event(2, 0).Energy, 1000u);
}

// Each malformed size fails with -39 and leaves the counts of the last read.
TEST(DecodeWalk, MalformedSizesFailBeforeAnyDecoderRuns) {
    struct Case {
        const char *what;
        Words buffer;
    };
    Words beyond = boardAggregate(0x1, {psdEvents(0, 2)});
    beyond[0] += 8; // announces more words than were read
    Words shortOfUnits = boardAggregate(0x3, {psdEvents(0, 2), psdEvents(1, 2)});
    // The board size now ends before the two announced units do.
    shortOfUnits[0] -= 5;
    // The mask announces one unit, but two more words follow it inside the aggregate.
    Words longerThanUnits = boardAggregate(0x1, {psdEvents(0, 2), {0, 0}});
    Words unitBeyond = boardAggregate(0x1, {psdEvents(0, 2)});
    // Word 4 is the first one behind the four-word board header, so this is the size word of the
    // channel's unit.
    unitBeyond[4] += 3; // the channel aggregate runs past its board aggregate
    Words emptyUnit = boardAggregate(0x1, {{0x80000000}});
    Words missingUnit = boardAggregate(0x3, {psdEvents(0, 1)});
    Words zeroBoardSize = boardAggregate(0x1, {psdEvents(0, 1)});
    // Clears the size and keeps the top bits that mark a board header. A walk that stepped by this
    // size would never move on.
    zeroBoardSize[0] = 0xA0000000;
    const std::vector<Case> cases{{"size beyond the bytes read", beyond},
                                  {"size short of its units", shortOfUnits},
                                  {"size beyond its units", longerThanUnits},
                                  {"unit beyond its aggregate", unitBeyond},
                                  {"unit of one word", emptyUnit},
                                  {"announced unit missing", missingUnit},
                                  {"board size zero", zeroBoardSize}};
    CraftedBoard board(kTamselPSD);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Set anew for each case, as all share one board. A refused buffer must leave the 9,
        // unlike a buffer of four words, which decodes with success and sets the count to 0.
        board.channel(0).NEvents = 9;
        EXPECT_EQ(board.decode(c.buffer), DPPL_INVALID_EVENT);
        EXPECT_EQ(board.channel(0).NEvents, 9u);
    }
    EXPECT_TRUE(logged(kWalkLog, "End of Aggregate not met."));
}

TEST(DecodeWalk, MoreEventsThanFreeSlotsFailBeforeWriting) {
    // Four event slots per channel. Five events in one aggregate are too many at once; 3 and then
    // 2 are too many together, since the first aggregate leaves one slot free.
    CraftedBoard board(kTamselPSD, 4);
    // A marker in the first slot, which a decoder that wrote before checking the count would
    // overwrite.
    board.event(0, 0).TimeTag = 12345;
    EXPECT_EQ(board.decode(boardAggregate(0x1, {psdEvents(0, 5)})), DPPL_EVENT_BUFFER_OVERFLOW);
    EXPECT_EQ(board.event(0, 0).TimeTag, 12345u) << "nothing was written";
    EXPECT_TRUE(logged("VELKBoard_TamselLog.txt",
                       "[0] Number of events 5 exceeds the number of available events (4)"));
    // The free space shrinks with what earlier aggregates of the buffer wrote.
    EXPECT_EQ(board.decode(join({boardAggregate(0x1, {psdEvents(0, 3)}),
                                 boardAggregate(0x1, {psdEvents(0, 2)})})),
              DPPL_EVENT_BUFFER_OVERFLOW);
}

TEST(DecodeWalk, UnknownFirmwareIsRefused) {
    CraftedBoard board(kTamselPSD);
    // Put back at the end, so that the board is torn down under the code it was opened with.
    const uint32_t code = board.ctx()->BrdDescr.DppCode;
    board.ctx()->BrdDescr.DppCode = 99;
    EXPECT_EQ(board.decode(boardAggregate(0x1, {psdEvents(0, 1)})), DPPL_INVALID_DPP_CODE);
    board.ctx()->BrdDescr.DppCode = code;
}

// Buffers the simulator really produced, with traces longer than the
// buffers hold, mutated at random: every outcome is a code, never an access
// outside the buffer or the event arrays (the sanitizer build checks that).
class DecodeMutation : public ::testing::TestWithParam<drivertest::Link> {};

TEST_P(DecodeMutation, MutatedBuffersFailCleanly) {
    // The fixed seed, the manual clock and the fixed generator below make a failing round
    // repeatable.
    velksim_set_seed(7);
    velksim_use_manual_clock(1);
    CraftedBoard board(GetParam());
    DigitizerContext *ctx = board.ctx();
    prepareSimulatedRun(ctx, true);
    ASSERT_EQ(c_bfixedealloc(ctx, 4u << 20, 512, 512, 40), 0); // shorter than the 48 sent
    ASSERT_EQ(c_bstarta(ctx), 0);
    Words valid;
    // Advances the simulated time by 1 ms per turn, for at most 200 turns, until a read returns
    // data. ROSize counts bytes, hence the division by 4 to get words.
    for (int ms = 0; ms < 200 && valid.empty(); ++ms) {
        velksim_advance_clock_ns(1'000'000);
        ASSERT_EQ(c_getDPPEvents(ctx, nullptr), 0);
        if (ctx->ROSize > 0)
            valid.assign(reinterpret_cast<uint32_t *>(ctx->ROBuf),
                         reinterpret_cast<uint32_t *>(ctx->ROBuf) + ctx->ROSize / 4);
    }
    EXPECT_EQ(c_bstopa(ctx), 0);
    // Gives the clock back before the next assertion, which would leave the test if no data had
    // come.
    velksim_use_manual_clock(0);
    ASSERT_FALSE(valid.empty());
    // The undamaged buffer must decode, or an error in the rounds below could not be put down to
    // the edits.
    ASSERT_EQ(board.decode(valid), 0);

    std::mt19937 rng(12345);
    // The codes a damaged buffer may give. 0 is among them because an edit can fall on event data
    // and leave the structure intact.
    const std::vector<int> codes{0, DPPL_INVALID_EVENT, DPPL_EVENT_BUFFER_OVERFLOW,
                                 DPPL_INVALID_TRACE};
    for (int round = 0; round < 3000; ++round) {
        // Each round damages a fresh copy, so edits don't pile up over the rounds.
        Words mutated = valid;
        const int edits = 1 + static_cast<int>(rng() % 4);
        for (int k = 0; k < edits; ++k) {
            uint32_t &w = mutated[rng() % mutated.size()];
            switch (rng() % 3) {
            case 0:
                w ^= 1u << (rng() % 32);
                break;
            case 1:
                w = rng();
                break;
            default:
                // Keeps the top byte and puts a number below 1024 under it, for example 0xA0000020
                // to 0xA00001F3. A header stays recognisable while its size turns wrong but
                // plausible, which fully random words would seldom give.
                w = (w & 0xFF000000u) | (rng() % 0x400);
                break;
            }
        }
        // About one round in four also cuts the buffer to between one word and its full length, so
        // sizes that were right now point past the end.
        if (rng() % 4 == 0)
            mutated.resize(1 + rng() % mutated.size());
        const int err = board.decode(mutated);
        // The assertion ends the test at the first unexpected code and names the round.
        ASSERT_NE(std::find(codes.begin(), codes.end(), err), codes.end())
            << "round " << round << " gave " << err;
    }
}

// Runs the same mutations against seven kinds of board, so that different decoders meet damaged
// data.
INSTANTIATE_TEST_SUITE_P(Formats, DecodeMutation,
                         ::testing::Values(drivertest::kTamselPSD, drivertest::kTamselCI,
                                           drivertest::kBorvinPHA, drivertest::kEskvalPSD,
                                           drivertest::kDunmorQDC, drivertest::kCadrelPSD,
                                           drivertest::kCadrelPHA));

} // namespace
