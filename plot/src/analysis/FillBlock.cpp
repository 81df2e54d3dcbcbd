#include "analysis/FillBlock.h"

#include "analysis/DataProcess.h"

void FillBlock::reset(unsigned channels) {
    const std::size_t plots = std::size_t{channels} * kPlots;
    heads.assign(plots, kNone);
    tails.assign(plots, kNone);
    touched.clear();
    touched.reserve(plots);
    used = 0;
}

void FillBlock::flush() {
    if (!empty())
        DataProcess::i()->FillHistograms(*this);
}

FillBlock::Gathered FillBlock::gather(std::uint32_t slot) {
    Gathered plot{0, kAllLevels, 0};
    for (std::uint32_t e = heads[slot]; e != kNone; e = entries[e].next) {
        const Entry &entry = entries[e];
        x[plot.count] = entry.x;
        y[plot.count] = entry.y;
        levels[plot.count] = entry.levels;
        plot.everyFill &= entry.levels;
        plot.anyFill |= entry.levels;
        ++plot.count;
    }
    heads[slot] = tails[slot] = kNone;
    return plot;
}

std::span<const double> FillBlock::select(LevelSet bit, std::size_t count) {
    levelCount = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (levels[i] & bit) {
            levelX[levelCount] = x[i];
            levelY[levelCount] = y[i];
            ++levelCount;
        }
    }
    return std::span(levelX.data(), levelCount);
}
