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
