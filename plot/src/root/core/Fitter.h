// Least-squares fits of a Function on GSL's Levenberg-Marquardt solver, with
// ROOT's conventions: chi-square over the bins whose centre lies in the fit
// range (empty bins left out), bounded and fixed parameters, errors from the
// covariance without scaling by chi2/ndf. A failed fit leaves the function as
// it was.
#pragma once

#include "core/Function.h"
#include "core/Graph.h"
#include "core/Histogram1D.h"

#include <string>

namespace velk::root {

enum class FitStatus {
    Ok,
    TooFewPoints, // fewer usable points than free parameters
    NotConverged, // iteration limit reached
    Failed,       // the solver or the model gave no finite result
};

struct FitResult {
    FitStatus status = FitStatus::Failed;
    std::string message;
    double chisquare = 0.0;
    int ndf = 0;
    int points = 0;
    int iterations = 0;
    bool ok() const { return status == FitStatus::Ok; }
};

// Bins of the user range with centre in [xmin, xmax]; xmin >= xmax means the
// whole user range. A bin's error is its histogram error; error 0 skips it.
FitResult Fit(Function &function, const Histogram1D &histogram, double xmin = 0.0,
              double xmax = 0.0);

// Points with x in [xmin, xmax] (xmin >= xmax: all). Y errors weight the
// points (a point with error 0 is left out); a graph without errors is fitted
// with unit weights and its parameter errors scaled by sqrt(chi2/ndf).
FitResult Fit(Function &function, const Graph &graph, double xmin = 0.0, double xmax = 0.0);

} // namespace velk::root
