// Crafted readout buffers for the aggregate walk and the decoders: builders
// of board and unit aggregates, and a simulated board whose buffers the
// tests fill by hand.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SimBoardSupport.h"
#include "TestSupport.h"
#include "VELKEvents.h"
#include "VELKReadout.h"

namespace decodetest {

using Words = std::vector<uint32_t>;

// One channel, pair or group aggregate: word 0 carries flags | size.
inline Words unitAggregate(uint32_t word0Flags, uint32_t word1, const std::vector<Words> &events,
                           const Words &extraHeader = {}) {
    Words w{0, word1};
    w.insert(w.end(), extraHeader.begin(), extraHeader.end());
    for (const Words &e : events)
        w.insert(w.end(), e.begin(), e.end());
    w[0] = word0Flags | static_cast<uint32_t>(w.size());
    return w;
}

// One board aggregate announcing the units of mask, in bit order.
inline Words boardAggregate(uint32_t mask, const std::vector<Words> &units) {
    Words w{0, mask, 0, 0};
    for (const Words &u : units)
        w.insert(w.end(), u.begin(), u.end());
    w[0] = 0xA0000000u | static_cast<uint32_t>(w.size());
    return w;
}

inline Words join(std::initializer_list<Words> parts) {
    Words w;
    for (const Words &p : parts)
        w.insert(w.end(), p.begin(), p.end());
    return w;
}

// A simulated board with fixed buffers: events per channel, of which the
// first `waves` carry traces of `samples` samples.
class CraftedBoard {
public:
    explicit CraftedBoard(drivertest::Link link, uint32_t events = 16, uint32_t waves = 16,
                          uint32_t samples = 64)
        : m_board(link) {
        EXPECT_EQ(m_board.result(), 0);
        if (m_board.result() == 0) {
            EXPECT_EQ(c_bfixedealloc(m_board.get(), 1u << 16, events, waves, samples), 0);
        }
    }
    DigitizerContext *ctx() { return m_board.get(); }
    ChannelRecord &channel(uint32_t c) { return m_board->Channels[c]; }
    DppEvent &event(uint32_t c, uint32_t e) { return m_board->Channels[c].Events[e]; }
    int decode(const Words &words) {
        return GENERIC_GetEvents(m_board.get(), words.data(),
                                 static_cast<uint32_t>(words.size() * 4));
    }

private:
    drivertest::OpenBoard m_board;
};

// The fine-gain register of the PHA boards that scale energies themselves
// (the installed Borvin documents have it).
inline void addHardwareGain(DigitizerContext *ctx) {
    drivertest::addChannelParameter(ctx, R"(<Parameter codename="DPPL_PARAM_CH_GAINREG" )"
                                         R"(regaddr="0" min="0" max="1" incr="1" )"
                                         R"(uom="UOM_ADIM" defval="0"/>)");
}

// Waveforms on or off for a simulated run; traces of 48 samples (72 of
// 10 bits), otherwise the installed documents' defaults.
inline void prepareSimulatedRun(DigitizerContext *ctx, bool waveforms) {
    ASSERT_EQ(c_pset(ctx, c_pfind(ctx, DPPL_PARAM_WAVEFORMS), waveforms ? 1 : 0), 0);
    if (!waveforms)
        return;
    ASSERT_EQ(c_pset(ctx, c_pfind(ctx, DPPL_PARAM_RECLEN), drivertest::recordLengthFor(ctx, 48)),
              0);
}

// Whether the log file of the library's log folder holds text.
inline bool logged(const char *file, const std::string &text) {
    return dppltest::logText(file).find(text) != std::string::npos;
}

} // namespace decodetest
