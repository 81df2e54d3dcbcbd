/*
 * Sizes the plot slots and chunk pool for a run, links chunks into each plot's list as add fills
 * them, and picks one level's values out of a chunk for drain.
 */
#include "analysis/FillBlock.h"

#include "analysis/DataProcess.h"

void FillBlock::reset(unsigned channels) {
    const std::size_t slots = std::size_t{channels} * kPlots;
    plots.assign(slots, Plot{});
    // Full chunks for the capacity, and a partial one for every plot.
    chunks.resize(kCapacity / kChunkFills + slots);
    chunksUsed = 0;
    touched.clear();
    touched.reserve(slots);
    used = 0;
}

void FillBlock::flush() {
    if (!empty())
        DataProcess::i()->FillHistograms(*this);
}

void FillBlock::appendChunk(std::uint32_t slot, Plot &plot) {
    const std::uint32_t c = chunksUsed++;
    if (plot.count == 0) {
        plot.first = c;
        touched.push_back(slot);
    } else {
        // A reused chunk may hold a stale next from an earlier block; forEachChunk follows next
        // only while fills remain, so a plot's last one is not read.
        chunks[plot.last].next = c;
    }
    plot.last = c;
}

std::size_t FillBlock::select(LevelSet bit, const Chunk &chunk, std::size_t count) {
    std::size_t selected = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (chunk.levels[i] & bit) {
            levelX[selected] = chunk.x[i];
            levelY[selected] = chunk.y[i];
            ++selected;
        }
    }
    return selected;
}
