/*
 * Fits a function to a histogram or graph by least squares with GSL's nonlinear solver. The Fit
 * overloads reduce their data to points with positive errors, and fitPoints does the rest. The
 * solver sees only the free parameters, each through a ParameterMap that keeps it within its
 * limits; Problem carries the state between GSL's callback and the code here. Results reach the
 * function only after every check has passed, so a failed fit changes nothing in it.
 */
#include "core/Fitter.h"

#include "core/GslErrors.h"

#include <gsl/gsl_blas.h>
#include <gsl/gsl_errno.h>
#include <gsl/gsl_matrix.h>
#include <gsl/gsl_multifit_nlinear.h>
#include <gsl/gsl_vector.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

namespace velk::root {

namespace {

struct Point {
    double x;
    double y;
    // Must be greater than zero: residuals are divided by it, and both Fit overloads drop points
    // for which this does not hold.
    double error;
};

// A bounded parameter is fitted through an unbounded internal variable, as
// Minuit does: sine for two bounds, square root for one.
class ParameterMap {
public:
    enum class Kind { Free, Lower, Upper, Both };

    ParameterMap(Kind kind, double lo, double hi) : kind_(kind), lo_(lo), hi_(hi) {}

    double toInternal(double value) const {
        // Off the bound itself, where the mapping's slope vanishes.
        constexpr double kInside = 1e-3;
        switch (kind_) {
        case Kind::Free:
            return value;
        case Kind::Both: {
            // Values outside the limits are pulled onto them, since asin is undefined beyond -1 to
            // 1. With limits 0 and 10, a start of 5 gives 0; a start of 10 is held 0.001 short of
            // pi/2, which maps back to about 2.5e-6 below 10.
            const double s = std::clamp(2.0 * (value - lo_) / (hi_ - lo_) - 1.0, -1.0, 1.0);
            return std::clamp(std::asin(s), -std::numbers::pi / 2 + kInside,
                              std::numbers::pi / 2 - kInside);
        }
        case Kind::Lower: {
            // The added 1 matches toExternal: with a lower limit of 0, the value 3 gives d = 4 and
            // q = sqrt(15), and back again -1 + sqrt(16) = 3. The positive root is taken; -q would
            // give the same value.
            const double d = std::max(value - lo_, 0.0) + 1.0;
            return std::max(std::sqrt(d * d - 1.0), kInside);
        }
        case Kind::Upper: {
            const double d = std::max(hi_ - value, 0.0) + 1.0;
            return std::max(std::sqrt(d * d - 1.0), kInside);
        }
        }
        return value;
    }

    // Whatever q the solver tries, the result stays within the limits, so the solver itself needs
    // to know nothing of them.
    double toExternal(double q) const {
        switch (kind_) {
        case Kind::Free:
            return q;
        case Kind::Both:
            return lo_ + 0.5 * (hi_ - lo_) * (std::sin(q) + 1.0);
        case Kind::Lower:
            return lo_ - 1.0 + std::sqrt(q * q + 1.0);
        case Kind::Upper:
            return hi_ + 1.0 - std::sqrt(q * q + 1.0);
        }
        return q;
    }

    // d external / d internal, to carry errors out.
    double slope(double q) const {
        switch (kind_) {
        case Kind::Free:
            return 1.0;
        case Kind::Both:
            return 0.5 * (hi_ - lo_) * std::cos(q);
        case Kind::Lower:
            return q / std::sqrt(q * q + 1.0);
        case Kind::Upper:
            // Negative because the value falls as q grows; fitPoints takes the absolute value for
            // the error.
            return -q / std::sqrt(q * q + 1.0);
        }
        return 1.0;
    }

private:
    Kind kind_;
    double lo_;
    double hi_;
};

// Limits that are equal, reversed or NaN count as no limits. Past that test lo is below hi, so an
// infinite lo can only be minus infinity and an infinite hi only plus infinity.
ParameterMap mapFor(const Function &function, int i) {
    double lo = 0.0;
    double hi = 0.0;
    function.GetParLimits(i, lo, hi);
    if (!(lo < hi))
        return {ParameterMap::Kind::Free, 0.0, 0.0};
    const bool lowOpen = std::isinf(lo);
    const bool highOpen = std::isinf(hi);
    if (lowOpen && highOpen)
        return {ParameterMap::Kind::Free, 0.0, 0.0};
    if (lowOpen)
        return {ParameterMap::Kind::Upper, lo, hi};
    if (highOpen)
        return {ParameterMap::Kind::Lower, lo, hi};
    return {ParameterMap::Kind::Both, lo, hi};
}

// State shared with the GSL callback through its void pointer. Model and points are references and
// must outlive the fit. Entry k of freeIndex and of maps both belong to component k of the
// solver's vector, so the two lists must grow together.
struct Problem {
    const Model &model;
    const std::vector<Point> &points;
    std::vector<int> freeIndex;
    std::vector<ParameterMap> maps;
    std::vector<double> parameters; // every parameter, fixed ones at their value

    // Overwrites the free entries alone; fixed parameters keep the value they were loaded with.
    void setInternal(const gsl_vector *q) {
        for (std::size_t k = 0; k < freeIndex.size(); ++k)
            parameters[freeIndex[k]] = maps[k].toExternal(gsl_vector_get(q, k));
    }
    bool rejected(double x) const { return model.rejects && model.rejects(x, parameters); }
};

// The solver calls this for each trial vector, and each call leaves its trial values in
// problem.parameters.
int residuals(const gsl_vector *q, void *data, gsl_vector *f) {
    auto &problem = *static_cast<Problem *>(data);
    problem.setInternal(q);
    for (std::size_t i = 0; i < problem.points.size(); ++i) {
        const Point &point = problem.points[i];
        const double r =
            problem.rejected(point.x)
                ? 0.0
                : (point.y - problem.model.value(point.x, problem.parameters)) / point.error;
        // Reports NaN or infinity as an error code, so that such a value never enters the solver's
        // sums.
        if (!std::isfinite(r))
            return GSL_EDOM;
        gsl_vector_set(f, i, r);
    }
    return GSL_SUCCESS;
}

// Unlike the residuals, this skips rejected points altogether, so that `used` counts what really
// entered the sum. Rejection may depend on the parameters, so these must be the final ones.
double chisquareOf(const Problem &problem, int &used) {
    double chi2 = 0.0;
    used = 0;
    for (const Point &point : problem.points) {
        if (problem.rejected(point.x))
            continue;
        const double r = (point.y - problem.model.value(point.x, problem.parameters)) / point.error;
        chi2 += r * r;
        ++used;
    }
    return chi2;
}

// With these deleters the GSL objects are freed on every early return of fitPoints.
struct WorkspaceDeleter {
    void operator()(gsl_multifit_nlinear_workspace *w) const { gsl_multifit_nlinear_free(w); }
};
struct VectorDeleter {
    void operator()(gsl_vector *v) const { gsl_vector_free(v); }
};
struct MatrixDeleter {
    void operator()(gsl_matrix *m) const { gsl_matrix_free(m); }
};

FitResult failure(FitStatus status, std::string message) {
    FitResult result;
    result.status = status;
    result.message = std::move(message);
    return result;
}

// Fits points; on success writes parameters, errors and results into the
// function, otherwise leaves it untouched.
FitResult fitPoints(Function &function, const std::vector<Point> &points, bool normaliseErrors) {
    // GSL's default handler aborts the program on an error; the status checks below need return
    // codes instead.
    useGslReturnCodes();
    Problem problem{function.GetModel(), points, {}, {}, {}};
    const auto external = function.GetParameters();
    problem.parameters.assign(external.begin(), external.end());
    for (int i = 0; i < function.GetNpar(); ++i) {
        if (function.IsFixed(i))
            continue;
        problem.freeIndex.push_back(i);
        problem.maps.push_back(mapFor(function, i));
    }
    const std::size_t nfree = problem.freeIndex.size();
    // Fixed parameters keep this error of 0.
    std::vector<double> errors(problem.parameters.size(), 0.0);

    FitResult result;
    // With every parameter fixed there is nothing to solve, and just the chi-square at the present
    // values is worked out.
    if (nfree > 0) {
        // The solver needs at least as many residuals as parameters.
        if (points.size() < nfree)
            return failure(FitStatus::TooFewPoints, "fewer points than free parameters");
        std::unique_ptr<gsl_vector, VectorDeleter> start(gsl_vector_alloc(nfree));
        std::unique_ptr<gsl_matrix, MatrixDeleter> covariance(gsl_matrix_alloc(nfree, nfree));
        gsl_multifit_nlinear_parameters settings = gsl_multifit_nlinear_default_parameters();
        std::unique_ptr<gsl_multifit_nlinear_workspace, WorkspaceDeleter> workspace(
            gsl_multifit_nlinear_alloc(gsl_multifit_nlinear_trust, &settings, points.size(),
                                       nfree));
        if (!start || !covariance || !workspace)
            return failure(FitStatus::Failed, "out of memory");
        for (std::size_t k = 0; k < nfree; ++k) {
            gsl_vector_set(start.get(), k,
                           problem.maps[k].toInternal(problem.parameters[problem.freeIndex[k]]));
        }
        // Zeroed, so the derivative callback stays null and GSL forms the Jacobian by finite
        // differences of the residuals.
        gsl_multifit_nlinear_fdf fdf{};
        fdf.f = &residuals;
        fdf.n = points.size();
        fdf.p = nfree;
        fdf.params = &problem;
        // Initialising already evaluates the residuals, so start values the model cannot handle
        // show up here and not during the iteration.
        if (gsl_multifit_nlinear_init(start.get(), &fdf, workspace.get()) != GSL_SUCCESS)
            return failure(FitStatus::Failed, "the model is not finite at the start values");

        constexpr std::size_t kMaxIterations = 1000;
        const double xtol = 1e-10;
        const double gtol = 1e-10;
        int info = 0;
        const int status = gsl_multifit_nlinear_driver(kMaxIterations, xtol, gtol, 0.0, nullptr,
                                                       nullptr, &info, workspace.get());
        result.iterations = static_cast<int>(gsl_multifit_nlinear_niter(workspace.get()));
        if (status == GSL_EMAXITER)
            return failure(FitStatus::NotConverged, "no convergence within the iteration limit");
        // No further step lowers the chi-square: the solver sits at a minimum.
        if (status != GSL_SUCCESS && status != GSL_ENOPROG)
            return failure(FitStatus::Failed, gsl_strerror(status));

        const gsl_vector *solution = gsl_multifit_nlinear_position(workspace.get());
        // The last trial evaluated need not be the accepted position, so the parameters are set
        // again before the chi-square is computed from them.
        problem.setInternal(solution);
        // The residuals are already divided by the point errors, so the covariance from this
        // Jacobian needs no further weighting.
        if (gsl_multifit_nlinear_covar(gsl_multifit_nlinear_jac(workspace.get()), 0.0,
                                       covariance.get()) != GSL_SUCCESS)
            return failure(FitStatus::Failed, "singular covariance");
        for (std::size_t k = 0; k < nfree; ++k) {
            const double q = gsl_vector_get(solution, k);
            const double sigma = std::sqrt(gsl_matrix_get(covariance.get(), k, k));
            // The error belongs to the internal variable and is carried out linearly by the slope:
            // for q = sqrt(15) and one lower limit the slope is 0.97, so 0.1 becomes 0.097.
            errors[problem.freeIndex[k]] = std::fabs(problem.maps[k].slope(q)) * sigma;
        }
    }

    int used = 0;
    result.chisquare = chisquareOf(problem, used);
    result.points = used;
    // With 50 points, 5 of them rejected, and 3 free parameters this is 42.
    result.ndf = used - static_cast<int>(nfree);
    for (double p : problem.parameters) {
        if (!std::isfinite(p))
            return failure(FitStatus::Failed, "parameters are not finite");
    }
    if (!std::isfinite(result.chisquare))
        return failure(FitStatus::Failed, "chi-square is not finite");
    // Without point errors the scatter about the curve sets the scale: a chi-square of 8 with 2
    // degrees of freedom doubles the errors. With no degrees of freedom left there is no scatter
    // to use, and the errors stay unscaled.
    if (normaliseErrors && result.ndf > 0) {
        const double scale = std::sqrt(result.chisquare / result.ndf);
        for (double &e : errors)
            e *= scale;
    }

    // The first change to the function; all failure returns lie above.
    function.SetParameters(problem.parameters);
    for (int i = 0; i < function.GetNpar(); ++i)
        function.SetParError(i, errors[i]);
    function.SetFitResult(result.chisquare, result.ndf, result.points);
    result.status = FitStatus::Ok;
    return result;
}

bool inRange(double x, double xmin, double xmax) {
    // An empty or reversed range means no restriction; otherwise both ends are included.
    return xmin >= xmax || (x >= xmin && x <= xmax);
}

} // namespace

FitResult Fit(Function &function, const Histogram1D &histogram, double xmin, double xmax) {
    const Axis &axis = histogram.GetXaxis();
    std::vector<Point> points;
    // Only the axis's shown bins are used, so zooming the histogram narrows the fit even when no
    // range is passed.
    for (int bin = axis.GetFirst(); bin <= axis.GetLast(); ++bin) {
        const double x = axis.GetBinCenter(bin);
        const double error = histogram.GetBinError(bin);
        // Bins with zero error, which could not be weighted, are left out; the negated test drops
        // a NaN error as well.
        if (!inRange(x, xmin, xmax) || !(error > 0.0))
            continue;
        points.push_back({x, histogram.GetBinContent(bin), error});
    }
    return fitPoints(function, points, false);
}

FitResult Fit(Function &function, const Graph &graph, double xmin, double xmax) {
    const auto x = graph.GetX();
    const auto y = graph.GetY();
    const auto ey = graph.GetEY();
    bool weighted = false;
    // One positive error makes the whole graph weighted, and points without one are then left out:
    // errors 0.1, 0, 0.2 fit two points. If none is positive, all points weigh the same and
    // fitPoints rescales the parameter errors.
    for (double e : ey)
        weighted = weighted || e > 0.0;
    std::vector<Point> points;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double error = weighted ? ey[i] : 1.0;
        if (!inRange(x[i], xmin, xmax) || !(error > 0.0))
            continue;
        points.push_back({x[i], y[i], error});
    }
    return fitPoints(function, points, !weighted);
}

} // namespace velk::root
