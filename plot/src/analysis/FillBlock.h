#pragma once

#include "common/Enumerations.h"
#include "dpp/DPPData.h"

#include <cstdint>
#include <vector>

// The fills of one event at a level, as fill(p, x, y): the energy; the time
// interval (ns) since the channel's previous event at the level, unless
// that is kUnsetTimeStamp; on a PSD board the PSD and PSD versus energy.
// The fills of one event built on a virtual channel: the energy and, after
// the channel's first built event (previousTime not -1.0), the time (ns)
// since the previous one.
template <typename Fill>
void forEachVirtualFill(double energy, double time, double previousTime, Fill &&fill) {
    fill(ENERGY, energy, 0.0);
    if (previousTime != -1.0)
        fill(TIME_DISTRIBUTION, time - previousTime, 0.0);
}

template <typename Fill>
void forEachEventFill(const DPPData &ev, bool psdBoard, std::uint64_t previousTimeTag, Fill &&fill) {
    const double energy = ev.energyRebinned;
    fill(ENERGY, energy, 0.0);
    if (previousTimeTag != ~std::uint64_t{0}) {
        // Signed: an earlier event stamped later gives a negative interval.
        const auto ps = static_cast<std::int64_t>(ev.timeStamp - previousTimeTag);
        fill(TIME_DISTRIBUTION, static_cast<double>(ps) * 1e-12 / 1e-9, 0.0);
    }
    if (psdBoard) {
        const double psd = ev.getPsd();
        fill(PSD, psd, 0.0);
        fill(ENERGY_PSD, energy, psd);
    }
}

// The histogram fills of one block of events, as the pipeline of an intake
// thread computes them, held until the block ends and then applied by the
// store under each plot's lock, taken once per plot and block
// (DataProcess::FillHistograms). A plot gets its fills in the order they
// were added, so its contents and sums are those of filling one by one.
// Capacity is fixed at reset: a block that fills up is applied at once, so
// nothing allocates per event.
class FillBlock {
public:
    // Empties the block and sizes it for the run's channels.
    void reset(unsigned channels);

    // One value pair for the levels of a channel's plot; y only for
    // two-dimensional plots.
    void add(unsigned ch, plotType_t p, LevelSet levels, double x, double y = 0.0) {
        if (used == kCapacity)
            flush();
        const std::uint32_t slot = ch * kPlots + static_cast<unsigned>(p);
        const std::uint32_t e = used++;
        entries[e] = {x, y, kNone, levels};
        if (tails[slot] == kNone) {
            heads[slot] = e;
            touched.push_back(slot);
        } else {
            entries[tails[slot]].next = e;
        }
        tails[slot] = e;
    }

    // The fills of one event (forEachEventFill) for the levels.
    void addEvent(unsigned ch, LevelSet levels, const DPPData &ev, bool psdBoard,
                  std::uint64_t previousTimeTag) {
        forEachEventFill(ev, psdBoard, previousTimeTag,
                         [&](plotType_t p, double x, double y) { add(ch, p, levels, x, y); });
    }

    bool empty() const { return used == 0; }
    // Applies the block to the process-wide store and empties it.
    void flush();

    // For the store: each plot that has fills, once, with its fills in
    // order: visit(ch, p, fills) where fills(fill) calls fill(levels, x, y)
    // for each. The block is empty afterwards.
    template <typename Visit> void drain(Visit &&visit) {
        for (const std::uint32_t slot : touched) {
            const std::uint32_t first = heads[slot];
            visit(slot / kPlots, static_cast<plotType_t>(slot % kPlots),
                  [this, first](auto &&fill) {
                      for (std::uint32_t e = first; e != kNone; e = entries[e].next)
                          fill(entries[e].levels, entries[e].x, entries[e].y);
                  });
            heads[slot] = tails[slot] = kNone;
        }
        touched.clear();
        used = 0;
    }

    // Fills a block holds before it is applied: a few thousand events'
    // worth, well within a window's refresh period at any rate.
    static constexpr std::uint32_t kCapacity = 16384;

private:
    // Histogram slots of a channel: ENERGY to TOF_ENERGY.
    static constexpr std::uint32_t kPlots = TOF_ENERGY + 1;
    static constexpr std::uint32_t kNone = ~std::uint32_t{0};
    struct Entry {
        double x;
        double y;
        std::uint32_t next;
        LevelSet levels;
    };

    std::vector<Entry> entries = std::vector<Entry>(kCapacity);
    std::uint32_t used = 0;
    std::vector<std::uint32_t> heads; // by channel and plot: first and last fill
    std::vector<std::uint32_t> tails;
    std::vector<std::uint32_t> touched; // plots with fills, capacity kept
};
