/*
 * Holds points as parallel vectors and computes the frame around them. The error vectors are
 * filled only while withErrors_ is set, and then match x_ and y_ in length; each method that
 * changes the point count must update all the vectors in use. SetPoint grows the graph through
 * Set, and SetPointError turns errors on through enableErrors.
 */
#include "core/Graph.h"

#include <algorithm>
#include <limits>

namespace velk::root {

Graph::Graph(std::span<const double> x, std::span<const double> y, std::span<const double> ex,
             std::span<const double> ey)
    : withErrors_(!ex.empty() || !ey.empty()) {
    const std::size_t n = std::min(x.size(), y.size());
    x_.assign(x.begin(), x.begin() + n);
    y_.assign(y.begin(), y.begin() + n);
    if (!withErrors_)
        return;
    // Zeros go in first, so positions a short or empty error span does not reach keep error 0.
    ex_.assign(n, 0.0);
    ey_.assign(n, 0.0);
    std::copy_n(ex.begin(), std::min(n, ex.size()), ex_.begin());
    std::copy_n(ey.begin(), std::min(n, ey.size()), ey_.begin());
}

// Harmless to repeat: errors already at full length keep their values.
void Graph::enableErrors() {
    withErrors_ = true;
    ex_.resize(x_.size(), 0.0);
    ey_.resize(x_.size(), 0.0);
}

void Graph::Set(int n) {
    const std::size_t size = n > 0 ? static_cast<std::size_t>(n) : 0;
    x_.resize(size, 0.0);
    y_.resize(size, 0.0);
    if (withErrors_) {
        ex_.resize(size, 0.0);
        ey_.resize(size, 0.0);
    }
}

void Graph::SetPoint(int i, double x, double y) {
    if (i < 0)
        return;
    // With 3 points, setting point 5 makes 6; points 3 and 4 sit at (0, 0).
    if (i >= GetN())
        Set(i + 1);
    x_[i] = x;
    y_[i] = y;
}

bool Graph::SetPointError(int i, double ex, double ey) {
    if (i < 0 || i >= GetN())
        return false;
    enableErrors();
    ex_[i] = ex;
    ey_[i] = ey;
    return true;
}

bool Graph::RemovePoint(int i) {
    if (i < 0 || i >= GetN())
        return false;
    x_.erase(x_.begin() + i);
    y_.erase(y_.begin() + i);
    if (withErrors_) {
        ex_.erase(ex_.begin() + i);
        ey_.erase(ey_.begin() + i);
    }
    return true;
}

namespace {

// Extends a data range by ROOT's margins.
void addMargins(double lowest, double highest, double &low, double &high) {
    // A flat range 5..5 becomes 5..6, then 4.9..6.1 with margins.
    if (lowest == highest)
        highest += 1.0;
    const double margin = 0.1 * (highest - lowest);
    low = lowest - margin;
    high = highest + margin;
    // For data 1..21 the margin is 2, and low would be -1; it becomes 0.9 instead.
    if (low < 0.0 && lowest >= 0.0)
        low = 0.9 * lowest;
}

} // namespace

Frame Graph::GetFrame() const {
    Frame frame;
    if (x_.empty()) {
        addMargins(0.0, 0.0, frame.xmin, frame.xmax);
        addMargins(0.0, 0.0, frame.ymin, frame.ymax);
        return frame;
    }
    double xlo = std::numeric_limits<double>::infinity();
    // Starting inverted lets the first point set both ends.
    double xhi = -xlo;
    double ylo = xlo;
    double yhi = -xlo;
    for (std::size_t i = 0; i < x_.size(); ++i) {
        const double ex = withErrors_ ? ex_[i] : 0.0;
        const double ey = withErrors_ ? ey_[i] : 0.0;
        xlo = std::min(xlo, x_[i] - ex);
        xhi = std::max(xhi, x_[i] + ex);
        ylo = std::min(ylo, y_[i] - ey);
        yhi = std::max(yhi, y_[i] + ey);
    }
    addMargins(xlo, xhi, frame.xmin, frame.xmax);
    addMargins(ylo, yhi, frame.ymin, frame.ymax);
    return frame;
}

} // namespace velk::root
