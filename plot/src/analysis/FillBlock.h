#pragma once

#include "common/Enumerations.h"
#include "dpp/DPPData.h"

#include <array>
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

// psd: the event's getPsd(), used only on a PSD board.
template <typename Fill>
void forEachEventFill(const DPPData &ev, bool psdBoard, std::uint64_t previousTimeTag, double psd,
                      Fill &&fill) {
    const double energy = ev.energyRebinned;
    fill(ENERGY, energy, 0.0);
    if (previousTimeTag != ~std::uint64_t{0}) {
        // Signed: an earlier event stamped later gives a negative interval.
        const auto ps = static_cast<std::int64_t>(ev.timeStamp - previousTimeTag);
        fill(TIME_DISTRIBUTION, static_cast<double>(ps) * 1e-12 / 1e-9, 0.0);
    }
    if (psdBoard) {
        fill(PSD, psd, 0.0);
        fill(ENERGY_PSD, energy, psd);
    }
}

template <typename Fill>
void forEachEventFill(const DPPData &ev, bool psdBoard, std::uint64_t previousTimeTag, Fill &&fill) {
    forEachEventFill(ev, psdBoard, previousTimeTag, psdBoard ? ev.getPsd() : 0.0, fill);
}

// The histogram fills of one block of events, as the pipeline of an intake
// thread computes them, held until the block ends and then applied by the
// store under each plot's lock, taken once per plot and block
// (DataProcess::FillHistograms). A plot gets its fills in the order they
// were added, so its contents and sums are those of filling one by one.
// Each plot appends to chunks of its own, so the block needs no sorting
// when it is applied. Capacity is fixed at reset: a block that fills up is
// applied at once, so nothing allocates per event.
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
        Plot &plot = plots[slot];
        const std::uint32_t at = plot.count % kChunkFills;
        if (at == 0)
            appendChunk(slot, plot);
        Chunk &chunk = chunks[plot.last];
        chunk.x[at] = x;
        chunk.y[at] = y;
        chunk.levels[at] = levels;
        ++plot.count;
        plot.everyFill &= levels;
        plot.anyFill |= levels;
        ++used;
    }

    // The fills of one event (forEachEventFill) for the levels.
    void addEvent(unsigned ch, LevelSet levels, const DPPData &ev, bool psdBoard,
                  std::uint64_t previousTimeTag) {
        addEvent(ch, levels, ev, psdBoard, previousTimeTag, psdBoard ? ev.getPsd() : 0.0);
    }
    // The same with the event's getPsd() at hand.
    void addEvent(unsigned ch, LevelSet levels, const DPPData &ev, bool psdBoard,
                  std::uint64_t previousTimeTag, double psd) {
        forEachEventFill(ev, psdBoard, previousTimeTag, psd,
                         [&](plotType_t p, double x, double y) { add(ch, p, levels, x, y); });
    }

    bool empty() const { return used == 0; }
    // Applies the block to the process-wide store and empties it.
    void flush();

    // For the store: each plot that has fills, once, as visit(ch, p,
    // levels) where levels(fill) calls fill(level, x, y) for each level
    // the plot has fills at, one or more times, with that level's values
    // in the order they were added (y zero for one-dimensional plots). The
    // block is empty afterwards.
    template <typename Visit> void drain(Visit &&visit) {
        for (const std::uint32_t slot : touched) {
            Plot &plot = plots[slot];
            visit(slot / kPlots, static_cast<plotType_t>(slot % kPlots), [&](auto &&fill) {
                forEachLevel(plot.anyFill, [&](filterLevel_t level) {
                    const LevelSet bit = levelBit(level);
                    forEachChunk(plot, [&](const Chunk &chunk, std::size_t count) {
                        if (plot.everyFill & bit) {
                            fill(level, std::span(chunk.x.data(), count),
                                 std::span(chunk.y.data(), count));
                            return;
                        }
                        const std::size_t selected = select(bit, chunk, count);
                        if (selected != 0)
                            fill(level, std::span(levelX.data(), selected),
                                 std::span(levelY.data(), selected));
                    });
                });
            });
            plot = Plot{};
        }
        touched.clear();
        used = 0;
        chunksUsed = 0;
    }

    // Fills a block holds before it is applied: a few thousand events'
    // worth, well within a window's refresh period at any rate.
    static constexpr std::uint32_t kCapacity = 16384;

private:
    // Histogram slots of a channel: ENERGY to TOF_ENERGY.
    static constexpr std::uint32_t kPlots = TOF_ENERGY + 1;
    // Fills of a chunk: enough for the histogram to overlap their cache
    // misses, few enough that a plot with a handful wastes little.
    static constexpr std::uint32_t kChunkFills = 64;
    struct Chunk {
        std::array<double, kChunkFills> x;
        std::array<double, kChunkFills> y;
        std::array<LevelSet, kChunkFills> levels;
        std::uint32_t next; // the plot's next chunk, when it has more fills
    };
    // One plot's fills in the block: its chunks from first to last.
    struct Plot {
        std::uint32_t count = 0;
        std::uint32_t first = 0;
        std::uint32_t last = 0;
        LevelSet everyFill = kAllLevels; // levels that every fill goes to
        LevelSet anyFill = 0;            // levels that some fill goes to
    };

    // A fresh chunk at the end of the plot's; the pool, sized at reset,
    // has one for every plot's partial chunk besides the full ones. Out of
    // line: once in kChunkFills fills, and add stays small enough to inline.
    void appendChunk(std::uint32_t slot, Plot &plot);
    // visit(chunk, fills in it) for the plot's chunks in order.
    template <typename Visit> void forEachChunk(const Plot &plot, Visit &&visit) const {
        std::uint32_t c = plot.first;
        for (std::uint32_t left = plot.count; left > kChunkFills; left -= kChunkFills) {
            visit(chunks[c], std::size_t{kChunkFills});
            c = chunks[c].next;
        }
        visit(chunks[c], std::size_t{(plot.count - 1) % kChunkFills + 1});
    }
    // The chunk's fills that go to the level into levelX and levelY;
    // returns their count.
    std::size_t select(LevelSet bit, const Chunk &chunk, std::size_t count);

    std::vector<Plot> plots; // by channel and plot
    std::vector<Chunk> chunks;
    std::uint32_t chunksUsed = 0;
    std::uint32_t used = 0;             // fills in the block
    std::vector<std::uint32_t> touched; // plots with fills, capacity kept
    // Scratch of drain.
    std::array<double, kChunkFills> levelX;
    std::array<double, kChunkFills> levelY;
};
