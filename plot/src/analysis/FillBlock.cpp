#include "analysis/FillBlock.h"

#include "analysis/DataProcess.h"

void FillBlock::reset(unsigned channels) {
    const std::size_t plots = std::size_t{channels} * kPlots;
    counts.assign(plots, 0);
    starts.assign(plots, 0);
    touched.clear();
    touched.reserve(plots);
    used = 0;
}

void FillBlock::flush() {
    if (!empty())
        DataProcess::i()->FillHistograms(*this);
}

void FillBlock::sortBySlot() {
    std::uint32_t next = 0;
    for (const std::uint32_t slot : touched) {
        starts[slot] = next;
        next += counts[slot];
    }
    for (std::uint32_t e = 0; e < used; ++e) {
        const Entry &entry = entries[e];
        const std::uint32_t at = starts[entry.slot]++;
        x[at] = entry.x;
        y[at] = entry.y;
        levels[at] = entry.levels;
    }
}

FillBlock::Gathered FillBlock::gathered(std::uint32_t slot) const {
    // After the sort each start has moved to the plot's end.
    const std::size_t count = counts[slot];
    Gathered plot{starts[slot] - count, count, kAllLevels, 0};
    for (std::size_t i = plot.first; i < plot.first + count; ++i) {
        plot.everyFill &= levels[i];
        plot.anyFill |= levels[i];
    }
    return plot;
}

std::span<const double> FillBlock::select(LevelSet bit, const Gathered &plot) {
    levelCount = 0;
    for (std::size_t i = plot.first; i < plot.first + plot.count; ++i) {
        if (levels[i] & bit) {
            levelX[levelCount] = x[i];
            levelY[levelCount] = y[i];
            ++levelCount;
        }
    }
    return std::span(levelX.data(), levelCount);
}
