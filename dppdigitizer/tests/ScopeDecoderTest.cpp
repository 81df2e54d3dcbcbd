// Waveform-firmware decoding on hand-built buffers: event headers and time
// tags, the sample packings of each family, and the walk's refusals.
#include <cstring>
#include <limits>
#include <vector>

#include "CBoard_Scope.h"
#include "DumpTestSupport.h"
#include "TestSupport.h"

using namespace dumptest;

namespace {

// Family codes for FamilyCode, which picks the sample packing and the time unit. As the tests
// below expect, kTamsel puts two samples in a word and scales time tags by 8000, kBorvin scales
// them by 10000, kEskval puts up to three samples in a word with their count in the top two bits,
// and kDunmor packs 12-bit samples for groups of eight channels.
constexpr uint32_t kTamsel = 3, kBorvin = 0, kDunmor = 4, kEskval = 5;

// A scope board without hardware: board parameters NABLT and EXTRAS_OPT,
// per channel an event array whose events own one analog trace.
class ScopeBoard {
public:
    ScopeBoard(uint32_t family, uint32_t channels, double extrasOption, uint32_t length = 64,
               uint32_t eventsPerChannel = 4, double nablt = 8) {
        DigitizerContext *c = m_ctx.get();
        c->BrdDescr.BoardInfo.FamilyCode = family;
        c->BrdDescr.ChannelCount = static_cast<uint8_t>(channels);
        // With kDunmor a mask bit stands for a group of eight channels, so 16 channels make 2
        // groups.
        c->BrdDescr.GroupCount = static_cast<uint8_t>(family == kDunmor ? channels / 8 : 0);
        // The collection is indexed by code minus first code, so it has to span both codes
        // whichever is smaller. Codes in between stay NaN, having no value here.
        const int first = std::min(DPPL_PARAM_NABLT, DPPL_PARAM_EXTRAS_OPT);
        const int last = std::max(DPPL_PARAM_NABLT, DPPL_PARAM_EXTRAS_OPT);
        std::vector<double> values(static_cast<size_t>(last - first + 1),
                                   std::numeric_limits<double>::quiet_NaN());
        // This value becomes the capacity of the board's event list, separate from the capacity of
        // each channel.
        values[static_cast<size_t>(DPPL_PARAM_NABLT - first)] = nablt;
        values[static_cast<size_t>(DPPL_PARAM_EXTRAS_OPT - first)] = extrasOption;
        c->BoardParams = softwareCollection(c, first, values);

        // The three vectors get their final size before pointers into them are taken below.
        // Resizing one later would leave the context with dangling pointers.
        m_samples.assign(size_t{channels} * eventsPerChannel, std::vector<uint16_t>(length));
        m_waves.assign(m_samples.size(), EventWaveforms{});
        m_events.assign(m_samples.size(), DppEvent{});
        for (size_t i = 0; i < m_events.size(); ++i) {
            m_waves[i].Analog[0].Data = m_samples[i].data();
            m_waves[i].Analog[0].Length = length;
            m_events[i].WaveRecord = &m_waves[i];
        }
        for (uint32_t ch = 0; ch < channels; ++ch) {
            // Channels share one array in consecutive slices: with 4 events per channel, channel 2
            // starts at event 8.
            c->Channels[ch].Events = &m_events[ch * eventsPerChannel];
            c->Channels[ch].EventsCapacity = eventsPerChannel;
        }
        // Needs BoardParams in place, since the allocation takes the list's capacity from
        // DPPL_PARAM_NABLT.
        EXPECT_EQ(GENERIC_CreateScopeEvents(c), 0);
        EXPECT_EQ(GENERIC_AllocScopeEvents(c), 0);
    }
    // Runs before the members are destroyed, so the context and its parameters still exist while
    // the event list is freed.
    ~ScopeBoard() { GENERIC_DeleteScopeEvents(m_ctx.get()); }

    DigitizerContext *get() { return m_ctx.get(); }
    DigitizerContext *operator->() { return m_ctx.get(); }
    // The decoder takes the size in bytes, hence four per word. An empty vector is passed as size
    // 0.
    int decode(const std::vector<uint32_t> &words) {
        return GENERIC_GetScopeEvents(m_ctx.get(), words.data(),
                                      static_cast<uint32_t>(4 * words.size()));
    }
    const DppEvent &event(uint32_t channel, uint32_t n) {
        return m_ctx->Channels[channel].Events[n];
    }
    // Reads the trace memory directly without a bounds check, so i must stay below the length
    // given to the constructor.
    uint16_t sample(uint32_t channel, uint32_t n, uint32_t i) {
        return static_cast<const uint16_t *>(event(channel, n).WaveRecord->Analog[0].Data)[i];
    }

private:
    // Declared first and so destroyed last: the vectors it points into are already gone when its
    // destructor frees the parameters.
    dppltest::TestContext m_ctx;
    std::vector<std::vector<uint16_t>> m_samples;
    std::vector<EventWaveforms> m_waves;
    std::vector<DppEvent> m_events;
};

// Event header of `payload` words for the 16-bit channel mask.
std::vector<uint32_t> header(uint32_t mask, uint32_t payload, uint32_t timeTag,
                             uint32_t pattern = 0, uint32_t counter = 1) {
    // The size field counts the 4 header words too, so a payload of 4 gives 0xA0000008. The mask
    // is split: 0x0102 puts 0x02 in the low byte of the second word and 0x01 in the top byte of
    // the third.
    return {0xA0000000u | (payload + 4), (pattern & 0xFFFF) << 8 | (mask & 0xFF),
            (mask >> 8) << 24 | (counter & 0xFFFFFF), timeTag};
}

void append(std::vector<uint32_t> &to, const std::vector<uint32_t> &words) {
    to.insert(to.end(), words.begin(), words.end());
}

TEST(ScopeHeader, FieldsAndExtendedTimeTag) {
    ScopeBoard board(kTamsel, 16, 2);
    ASSERT_EQ(board.decode({}), 0); // binds the extras option
    ScopeEvent ev{};
    // With extras option 2 the pattern extends the time tag from bit 32 up, so pattern 1 and tag 5
    // give 2^32 + 5.
    std::vector<uint32_t> h = header(0x0102, 4, 5, 1, 0x123456);
    // Bit 26 is the board fail flag and bits 27 to 31 hold the board id, which header() leaves at
    // zero.
    h[1] |= 1u << 26 | 0x15u << 27;
    ASSERT_EQ(GENERIC_DecodeScopeHeader(board.get(), h.data(), &ev), 0);
    EXPECT_EQ(ev.TimeTag, (uint64_t{1} << 32) + 5);
    EXPECT_EQ(ev.Pattern, 1);
    EXPECT_EQ(ev.BoardFail, 1);
    EXPECT_EQ(ev.BoardId, 0x15);
    EXPECT_EQ(ev.EventCounter, 0x123456u);
    // 4 header words and 4 payload words make 32 bytes; the payload shared by the 2 channels of
    // the mask gives 2 words per channel.
    EXPECT_EQ(ev.EventBytes, 32u);
    EXPECT_EQ(ev.ChannelMask, 0x0102u);
    EXPECT_EQ(ev.PayloadWords, 4u);
    EXPECT_EQ(ev.WordsPerChannel, 2u);
    EXPECT_EQ(ev.Flags, 0u);
}

TEST(ScopeHeader, RefusedHeaders) {
    ScopeBoard board(kTamsel, 16, 0);
    struct Case {
        const char *what;
        std::vector<uint32_t> words;
    };
    std::vector<uint32_t> zle = header(1, 2, 0);
    zle[1] |= 1u << 24;
    std::vector<uint32_t> pattern = header(1, 2, 0);
    // Keeps the right size, 2 + 4 words, so that the top four bits are the sole reason for the
    // refusal.
    pattern[0] = 0xB0000006u;
    // Ten payload words cannot be shared evenly by three channels, and a size of 2 is less than
    // the 4 header words it must include.
    const Case cases[] = {
        {"fixed pattern 0xB", pattern},
        {"zero-length encoding", zle},
        {"3 channels, 10 payload words", header(0x7, 10, 0)},
        {"size below the header", {0xA0000002u, 1, 0, 0}},
    };
    for (const Case &c : cases) {
        ScopeEvent ev{};
        EXPECT_EQ(GENERIC_DecodeScopeHeader(board.get(), c.words.data(), &ev), DPPL_INVALID_EVENT)
            << c.what;
    }
}

TEST(ScopeDecode, TwoSamplesPerWordForPresentChannels) {
    ScopeBoard board(kTamsel, 4, 0);
    // Two channels share 4 words, so each has 2 words or 4 samples. The low half of a word is the
    // earlier sample: 0x00020001 gives 1, then 2.
    std::vector<uint32_t> buf = header(0b0101, 4, 100);
    append(buf, {0x00020001, 0x3FFF0003, 0x00050004, 0xC0060007}); // channels 0 and 2
    ASSERT_EQ(board.decode(buf), 0);
    EXPECT_EQ(board->ScopeEvents->Count, 1u);
    EXPECT_EQ(board->Channels[0].NEvents, 1u);
    EXPECT_EQ(board->Channels[1].NEvents, 0u);
    EXPECT_EQ(board->Channels[2].NEvents, 1u);
    const DppEvent &e0 = board.event(0, 0);
    EXPECT_EQ(e0.TimeTag, 100u * 8000);
    EXPECT_EQ(e0.Energy, 0);
    EXPECT_EQ(e0.WaveRecord->NSamples, 4u);
    EXPECT_EQ(e0.WaveRecord->Analog[0].ProbeId, 1u);
    EXPECT_EQ(board.sample(0, 0, 0), 1);
    EXPECT_EQ(board.sample(0, 0, 1), 2);
    EXPECT_EQ(board.sample(0, 0, 2), 3);
    EXPECT_EQ(board.sample(0, 0, 3), 0x3FFF);
    EXPECT_EQ(board.sample(2, 0, 3), 6) << "bits 31..30 are not sample bits";
    const ScopeEvent &ev = board->ScopeEvents->Items[0];
    // The list refers to the channel's own trace record instead of a copy, and a channel outside
    // the mask has a null pointer.
    EXPECT_EQ(ev.ChannelWaves[0], e0.WaveRecord);
    EXPECT_EQ(ev.ChannelWaves[1], nullptr);
    EXPECT_EQ(board->Channels[2].TotalEvents, 1u);
    // PrevTimeTag keeps the raw tag of 100, while MaxTimeTag holds the scaled time.
    EXPECT_EQ(board->Channels[2].PrevTimeTag, 100u) << "takes over channel 0's time tag";
    EXPECT_EQ(board->MaxTimeTag, 100u * 8000);
}

TEST(ScopeDecode, BorvinTimeUnitAndRolloverOnEveryChannel) {
    ScopeBoard board(kBorvin, 2, 0);
    // The second tag is smaller than the first, which means the 31-bit counter wrapped. Its time
    // becomes 2^31 + 16 units, and flag 0x2 marks the event.
    std::vector<uint32_t> buf = header(0b11, 2, 0x7FFFFFF0);
    append(buf, {1, 2});
    append(buf, header(0b11, 2, 0x10));
    append(buf, {3, 4});
    ASSERT_EQ(board.decode(buf), 0);
    // Both channels take their time from the same header, so the wrap must reach each of them and
    // count once.
    for (uint32_t ch = 0; ch < 2; ++ch) {
        EXPECT_EQ(board.event(ch, 0).TimeTag, 0x7FFFFFF0ull * 10000);
        EXPECT_EQ(board.event(ch, 0).Flags, 0u);
        EXPECT_EQ(board.event(ch, 1).TimeTag, ((1ull << 31) + 0x10) * 10000);
        EXPECT_EQ(board.event(ch, 1).Flags, 0x2u) << ch;
    }
}

TEST(ScopeDecode, EskvalWordsCarryUpToThreeSamples) {
    ScopeBoard board(kEskval, 1, 0, 4);
    std::vector<uint32_t> buf = header(1, 3, 7);
    // Samples sit at bits 0, 10 and 20. The second word yields 2, 3, 4 and the third 0x3FF, which
    // fills the trace of 4 exactly; the 1 in the first word is dropped.
    append(buf, {0x00000001, 3u << 30 | 4u << 20 | 3u << 10 | 2u, 1u << 30 | 0x3FF});
    ASSERT_EQ(board.decode(buf), 0);
    EXPECT_EQ(board.event(0, 0).WaveRecord->NSamples, 4u) << "a word with count 0 gives none";
    EXPECT_EQ(board.sample(0, 0, 0), 2);
    EXPECT_EQ(board.sample(0, 0, 2), 4);
    EXPECT_EQ(board.sample(0, 0, 3), 0x3FF);

    std::vector<uint32_t> overflow = header(1, 2, 8);
    append(overflow, {3u << 30, 2u << 30});
    EXPECT_EQ(board.decode(overflow), DPPL_OUT_OF_MEMORY) << "five samples in a trace of four";
}

// 24 12-bit fields into 9 words, least significant bit first.
std::vector<uint32_t> pack12(const std::vector<uint32_t> &fields) {
    // 24 fields of 12 bits are 288 bits, exactly 9 words.
    std::vector<uint32_t> words(9, 0);
    for (size_t f = 0; f < 24; ++f) {
        // The 64-bit value keeps the bits that cross a word boundary. Field 2 starts at bit 24, so
        // 8 of its bits go to word 0 and 4 to word 1.
        const uint64_t v = uint64_t{fields[f] & 0xFFF} << (12 * f % 32);
        words[12 * f / 32] |= static_cast<uint32_t>(v);
        // The last field ends exactly at the end of word 8. Without this check its empty upper
        // part would be written past the vector.
        if (12 * f % 32 + 12 > 32)
            words[12 * f / 32 + 1] |= static_cast<uint32_t>(v >> 32);
    }
    return words;
}

TEST(ScopeDecode, DunmorGroupsOfEightChannels) {
    ScopeBoard board(kDunmor, 16, 0);
    std::vector<uint32_t> fields(24), second(24);
    for (uint32_t f = 0; f < 24; ++f) {
        fields[f] = 100 + f;
        second[f] = 200 + f;
    }
    std::vector<uint32_t> buf = header(0b10, 18, 9); // group 1 only
    // Each 9-word block carries three samples for each of the eight channels, so two blocks give
    // six. Channel 10 (k = 2) gets 106 to 108 from the first block and 206 to 208 from the second.
    append(buf, pack12(fields));
    append(buf, pack12(second));
    ASSERT_EQ(board.decode(buf), 0);
    EXPECT_EQ(board->Channels[0].NEvents, 0u);
    for (uint32_t k = 0; k < 8; ++k) {
        const uint32_t ch = 8 + k;
        ASSERT_EQ(board->Channels[ch].NEvents, 1u) << ch;
        EXPECT_EQ(board.event(ch, 0).WaveRecord->NSamples, 6u);
        EXPECT_EQ(board.sample(ch, 0, 0), 100 + 3 * k);
        EXPECT_EQ(board.sample(ch, 0, 2), 102 + 3 * k);
        EXPECT_EQ(board.sample(ch, 0, 3), 200 + 3 * k);
    }
    // A group's payload must be a multiple of the 9-word block.
    EXPECT_EQ(board.decode(header(0b1, 10, 9)), DPPL_INVALID_EVENT) << "10 words per group";
}

TEST(ScopeDecode, WalkRefusals) {
    struct Case {
        const char *what;
        uint32_t family;
        std::vector<uint32_t> words;
        int expected;
    };
    std::vector<uint32_t> pastEnd = header(1, 8, 0);
    append(pastEnd, {1, 2});
    // Two words divide evenly between two mask bits, leaving bit 4 as the reason for the refusal.
    std::vector<uint32_t> highChannel = header(0b11000, 2, 0); // channel 4 of 4 channels
    append(highChannel, {1, 2});
    // Five events exceed the channel's 4 but not the list's 8, so the channel limit is the one
    // reached.
    std::vector<uint32_t> fiveEvents;
    for (int i = 0; i < 5; ++i) {
        append(fiveEvents, header(1, 1, static_cast<uint32_t>(i)));
        fiveEvents.push_back(0);
    }
    // An empty buffer is no error, but a remainder shorter than a header is. The family rows have
    // no data and still fail, so the family is judged even without events.
    const Case cases[] = {
        {"empty buffer", kTamsel, {}, 0},
        {"one stray word", kTamsel, {1}, DPPL_INVALID_EVENT},
        {"three stray words", kTamsel, {1, 2, 3}, DPPL_INVALID_EVENT},
        {"payload past the buffer end", kTamsel, pastEnd, DPPL_INVALID_EVENT},
        {"mask bit above the channels", kTamsel, highChannel, DPPL_INVALID_EVENT},
        {"more events than a channel holds", kTamsel, fiveEvents, DPPL_EVENT_BUFFER_OVERFLOW},
        {"family 6", 6, {}, DPPL_NOT_SUPPORTED},
        {"family 7", 7, {}, DPPL_INVALID_DPP_CODE},
        {"family 15", 15, {}, DPPL_INVALID_DPP_CODE},
    };
    for (const Case &c : cases) {
        ScopeBoard board(c.family, 4, 0);
        EXPECT_EQ(board.decode(c.words), c.expected) << c.what;
    }

    // The reverse of fiveEvents: the channel has room for 4 events, but the board's list holds
    // one.
    ScopeBoard fewEntries(kTamsel, 4, 0, 64, 4, 1);
    std::vector<uint32_t> two = header(1, 1, 0);
    two.push_back(0);
    append(two, header(1, 1, 1));
    two.push_back(0);
    EXPECT_EQ(fewEntries.decode(two), DPPL_EVENT_BUFFER_OVERFLOW) << "one list entry";

    ScopeBoard shortTrace(kTamsel, 1, 0, 3);
    std::vector<uint32_t> fourSamples = header(1, 2, 0);
    append(fourSamples, {1, 2});
    EXPECT_EQ(shortTrace.decode(fourSamples), DPPL_OUT_OF_MEMORY);

    ScopeBoard noTrace(kTamsel, 1, 0);
    // An event without a trace record must give an error instead of a write through the null
    // pointer.
    noTrace->Channels[0].Events[0].WaveRecord = nullptr;
    EXPECT_EQ(noTrace.decode(fourSamples), DPPL_INVALID_TRACE);
}

TEST(ScopeDecode, ListAndExtrasOptionLookups) {
    ScopeBoard board(kTamsel, 1, 0);
    GENERIC_FreeParameters(board.get());
    board->BoardParams = softwareCollection(board.get(), DPPL_PARAM_NABLT, {16});
    // The list keeps a pointer to the extras option parameter. Clearing it makes the decoder look
    // the option up again, now in a collection that lacks it.
    board->ScopeEvents->ExtrasOptParam = nullptr;
    EXPECT_EQ(board.decode({}), DPPL_PARAMETER) << "no extras option";
    // Allocating again resizes the list from the new value 16 and does not need the extras option.
    EXPECT_EQ(GENERIC_AllocScopeEvents(board.get()), 0);
    EXPECT_EQ(board->ScopeEvents->Capacity, 16u);

    GENERIC_FreeParameters(board.get());
    board->BoardParams = softwareCollection(board.get(), DPPL_PARAM_EXTRAS_OPT, {0});
    EXPECT_EQ(GENERIC_AllocScopeEvents(board.get()), DPPL_NULL_ARGUMENT);
    // A failed allocation leaves an empty list, not the former capacity of 16.
    EXPECT_EQ(board->ScopeEvents->Capacity, 0u);

    dppltest::TestContext plain;
    EXPECT_EQ(GENERIC_AllocScopeEvents(plain.get()), 0) << "not a scope board: no list";
}

} // namespace
