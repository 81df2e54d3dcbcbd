// What one- and two-dimensional histograms share: the cells (under- and
// overflow included), the optional sums of squared weights, the entry count,
// the running sums behind the statistics, names, attributes and the stored
// minimum and maximum. Derived (CRTP) supplies the binning and GetStats.
// Not thread-safe, not even for const access (see deferUnitFill): callers
// hold the plot's lock around every use, as the histogram store does.
#pragma once

#include "core/BinContent.h"
#include "core/NamedDrawable.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace velk::root {

// Sums of w, w^2, w*x, w*x^2, w*y, w*y^2, w*x*y over the fills inside the
// binning; one-dimensional histograms use the first four.
enum StatIndex : std::size_t { kSumw, kSumw2, kSumwx, kSumwx2, kSumwy, kSumwy2, kSumwxy };
using Stats = std::array<double, 7>;

// Marks a minimum or maximum that is computed from the bins, not stored.
inline constexpr double kUnsetLimit = -1111.0;

template <typename Derived, typename Content> class HistogramBase : public NamedDrawable {
public:
    using ContentType = Content;

    int GetNcells() const { return static_cast<int>(cells_.size()); }
    // Every cell in storage order, under- and overflow included.
    std::span<const Content> Cells() const { return cells_; }
    // Squared weights per cell; empty unless Sumw2 is on.
    std::span<const double> SumOfSquaredWeights() const { return sumw2_; }
    int GetSumw2N() const { return static_cast<int>(sumw2_.size()); }
    // Keeps per-cell squared weights from now on (seeded from the contents).
    void Sumw2(bool on = true);

    double GetBinContent(int cell) const { return valid(cell) ? double(cells_[cell]) : 0.0; }
    double GetBinError(int cell) const;
    void AddBinContent(int cell, double w);
    // Sets one cell; the statistics are recomputed from the bins from now on.
    void SetBinContent(int cell, double content);
    // Replaces every cell at once (storage order); false when the size differs.
    bool SetContent(std::span<const double> contents);

    double GetEntries() const { return entries(); }
    void SetEntries(double entries) { this->entries() = entries; }
    // The running sums as stored, whatever GetStats would recompute.
    const Stats &StoredStats() const { return sums(); }
    void PutStats(const Stats &stats) { sums() = stats; }
    // Recomputes the sums from the bins and the entries from the weights.
    void ResetStats();

    double GetMaximumStored() const { return maximum_; }
    double GetMinimumStored() const { return minimum_; }
    void SetMaximum(double v = kUnsetLimit) { maximum_ = v; }
    void SetMinimum(double v = kUnsetLimit) { minimum_ = v; }

    // Contents, squared weights, entries and sums to zero; binning, names and
    // the stored limits stay.
    void Reset();
    // Multiplies contents (errors by c1^2) and the sums; entries stay.
    void Scale(double c1);
    // this += c1 * other, bin by bin; false when the binnings differ.
    bool Add(const Derived &other, double c1 = 1.0);

protected:
    HistogramBase(std::string name, std::string title)
        : NamedDrawable(std::move(name), std::move(title)) {
        Attributes().lineColor = 602;
    }
    bool valid(int cell) const { return cell >= 0 && cell < GetNcells(); }
    void resizeCells(std::size_t n);
    void moveCells(std::vector<Content> cells, std::vector<double> sumw2);
    void accumulate(int cell, double w) {
        bin::add(cells_[cell], w);
        if (!sumw2_.empty())
            sumw2_[cell] += w * w;
    }
    void accumulateOne(int cell) {
        bin::increment(cells_[cell]);
        if (!sumw2_.empty())
            sumw2_[cell] += 1.0;
    }
    double cellVariance(int cell) const {
        return sumw2_.empty() ? std::fabs(double(cells_[cell])) : sumw2_[cell];
    }

    // Entries and sums with every deferred fill added.
    double &entries() {
        flush();
        return entries_;
    }
    double entries() const {
        flush();
        return entries_;
    }
    Stats &sums() {
        flush();
        return sums_;
    }
    const Stats &sums() const {
        flush();
        return sums_;
    }
    // For fills that are not deferred: the plain members, without the flush
    // test (the deferred ones are added to them later).
    double &immediateEntries() { return entries_; }
    Stats &immediateSums() { return sums_; }
    // An in-range unit fill whose bin is already counted: its entry and sums
    // are added in batches, where they stay in registers (the fill's cost).
    void deferUnitFill(double x) {
        pending_[pendingCount_++] = x;
        if (pendingCount_ == pending_.size())
            flushPending();
    }
    void deferUnitFill(double x, double y) {
        pendingY_[pendingCount_] = y;
        deferUnitFill(x);
    }
    // Unit fills of xs (and ys) in order into fixed bins without squared
    // weights, as one by one: cellOf(i) is the cell of fill i when it lies
    // inside the bins, else the complement (~cell) of its under- or
    // overflow cell. The cells of a chunk are found and fetched before any
    // is touched, so that their cache misses overlap instead of each fill
    // waiting for its own; the deferred count stays in a register.
    template <typename CellOf>
    void fillFixedBins(std::span<const double> xs, std::span<const double> ys, CellOf &&cellOf) {
        constexpr std::size_t kChunk = 256;
        std::array<int, kChunk> cells;
        for (std::size_t start = 0; start < xs.size(); start += kChunk) {
            const std::size_t count = std::min(xs.size() - start, kChunk);
            for (std::size_t k = 0; k < count; ++k) {
                cells[k] = cellOf(start + k);
                const int cell = cells[k] < 0 ? ~cells[k] : cells[k];
                __builtin_prefetch(&cells_[static_cast<std::size_t>(cell)], 1);
            }
            std::size_t pending = pendingCount_;
            for (std::size_t k = 0; k < count; ++k) {
                const std::size_t i = start + k;
                if (cells[k] < 0) {
                    // An entry without sums. In one dimension its fill reads
                    // the entries, which adds the deferred group first.
                    bin::increment(cells_[static_cast<std::size_t>(~cells[k])]);
                    if (Derived::kDimensions == 1 && pending != 0) {
                        pendingCount_ = pending;
                        flushPending();
                        pending = 0;
                    }
                    entries_ += 1.0;
                    continue;
                }
                bin::increment(cells_[static_cast<std::size_t>(cells[k])]);
                pending_[pending] = xs[i];
                if constexpr (Derived::kDimensions == 2)
                    pendingY_[pending] = ys[i];
                if (++pending == pending_.size()) {
                    pendingCount_ = pending;
                    flushPending();
                    pending = 0;
                }
            }
            pendingCount_ = pending;
        }
    }

    std::vector<Content> cells_;
    std::vector<double> sumw2_;

private:
    void flush() const {
        if (pendingCount_ != 0)
            flushPending();
    }
    void flushPending() const;

    const Derived &self() const { return static_cast<const Derived &>(*this); }

    double maximum_ = kUnsetLimit;
    double minimum_ = kUnsetLimit;
    // Deferred fills make even const reads write: like every other access,
    // they need the caller's lock.
    mutable double entries_ = 0.0;
    mutable Stats sums_{};
    mutable std::array<double, 32> pending_{};
    mutable std::size_t pendingCount_ = 0;
    mutable std::array<double, 32> pendingY_{}; // two-dimensional histograms only
};

} // namespace velk::root
