// Points with optional errors (a TGraph, or a TGraphErrors when created with
// errors or given one), and the frame ROOT would draw it in.
#pragma once

#include "core/NamedDrawable.h"

#include <span>
#include <string>
#include <vector>

namespace velk::root {

struct Frame {
    double xmin = 0.0;
    double xmax = 1.0;
    double ymin = 0.0;
    double ymax = 1.0;
};

class Graph : public NamedDrawable {
public:
    enum class Errors { Without, With };

    explicit Graph(Errors errors = Errors::Without) : withErrors_(errors == Errors::With) {}
    // Points from the common length of x and y; errors, when given, from the
    // same positions (missing ones are 0).
    Graph(std::span<const double> x, std::span<const double> y, std::span<const double> ex = {},
          std::span<const double> ey = {});

    int GetN() const { return static_cast<int>(x_.size()); }
    bool HasErrors() const { return withErrors_; }
    std::span<const double> GetX() const { return x_; }
    std::span<const double> GetY() const { return y_; }
    // Empty for a graph without errors.
    std::span<const double> GetEX() const { return ex_; }
    std::span<const double> GetEY() const { return ey_; }

    // Point i; beyond the end the graph grows (new points at 0). i < 0 is ignored.
    void SetPoint(int i, double x, double y);
    // Errors of an existing point; the graph becomes one with errors.
    bool SetPointError(int i, double ex, double ey);
    bool RemovePoint(int i);
    void Set(int n);

    // ROOT's automatic frame: the data range (with errors) plus 10 % on each
    // side; a lower margin that would cross 0 for non-negative data stops at
    // 0.9 times the minimum. A flat or empty range is one unit wide.
    Frame GetFrame() const;

private:
    void enableErrors();

    bool withErrors_ = false;
    std::vector<double> x_;
    std::vector<double> y_;
    std::vector<double> ex_;
    std::vector<double> ey_;
};

} // namespace velk::root
