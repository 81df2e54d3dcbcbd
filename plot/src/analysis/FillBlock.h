#pragma once

#include "common/Enumerations.h"
#include "dpp/DPPData.h"

#include <cstddef>
#include <cstdint>
#include <span>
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
        entries[used++] = {x, y, slot, levels};
        if (counts[slot]++ == 0)
            touched.push_back(slot);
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

    // For the store: each plot that has fills, once, as visit(ch, p,
    // levels) where levels(fill) calls fill(level, x, y) for each level
    // the plot has fills at, with that level's values in the order they
    // were added (y zero for one-dimensional plots). The block is empty
    // afterwards.
    template <typename Visit> void drain(Visit &&visit) {
        sortBySlot();
        for (const std::uint32_t slot : touched) {
            const Gathered plot = gathered(slot);
            visit(slot / kPlots, static_cast<plotType_t>(slot % kPlots), [&](auto &&fill) {
                forEachLevel(plot.anyFill, [&](filterLevel_t level) {
                    const LevelSet bit = levelBit(level);
                    if (plot.everyFill & bit)
                        fill(level, std::span(x).subspan(plot.first, plot.count),
                             std::span(y).subspan(plot.first, plot.count));
                    else
                        fill(level, select(bit, plot), std::span(levelY.data(), levelCount));
                });
            });
            counts[slot] = 0;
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
    struct Entry {
        double x;
        double y;
        std::uint32_t slot;
        LevelSet levels;
    };
    // One plot's fills, from x[first] on, and the levels they go to.
    struct Gathered {
        std::size_t first;
        std::size_t count;
        LevelSet everyFill; // levels that every fill goes to
        LevelSet anyFill;   // levels that some fill goes to
    };
    // The entries into x, y and levels, plot after plot in the order of
    // touched, each plot's fills in the order they were added (a counting
    // sort: no pointers to chase).
    void sortBySlot();
    Gathered gathered(std::uint32_t slot) const;
    // The plot's fills that go to the level into levelX, levelY and
    // levelCount; returns levelX's part.
    std::span<const double> select(LevelSet bit, const Gathered &plot);

    std::vector<Entry> entries = std::vector<Entry>(kCapacity);
    std::uint32_t used = 0;
    std::vector<std::uint32_t> counts; // by channel and plot: fills in the block
    std::vector<std::uint32_t> starts; // by channel and plot: first in x, y, levels
    std::vector<std::uint32_t> touched; // plots with fills, capacity kept
    // Scratch of drain, sized once.
    std::vector<double> x = std::vector<double>(kCapacity);
    std::vector<double> y = std::vector<double>(kCapacity);
    std::vector<LevelSet> levels = std::vector<LevelSet>(kCapacity);
    std::vector<double> levelX = std::vector<double>(kCapacity);
    std::vector<double> levelY = std::vector<double>(kCapacity);
    std::size_t levelCount = 0;
};
