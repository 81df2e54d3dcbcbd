/*
 * Keeps a model's parameters in parallel vectors, one slot per parameter, and integrates the model
 * over an interval. The constructor sizes every vector from the model's npar, and valid() guards
 * each indexed access against the same count. Integral takes the model's own integral when there
 * is one; otherwise GSL's adaptive quadrature calls back into Eval, so it sees the current
 * parameters.
 */
#include "core/Function.h"

#include "core/GslErrors.h"

#include <gsl/gsl_errno.h>
#include <gsl/gsl_integration.h>

#include <cmath>
#include <limits>
#include <memory>

namespace velk::root {

Function::Function(std::string name, Model model, double xmin, double xmax)
    : NamedDrawable(std::move(name)), model_(std::move(model)), xmin_(xmin), xmax_(xmax) {
    // A negative count would become a huge size in the cast below.
    if (model_.npar < 0)
        model_.npar = 0;
    const std::size_t n = static_cast<std::size_t>(model_.npar);
    parameters_.assign(n, 0.0);
    errors_.assign(n, 0.0);
    names_.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        names_.push_back("p" + std::to_string(i));
    lower_.assign(n, 0.0);
    upper_.assign(n, 0.0);
    fixed_.assign(n, 0);
}

void Function::SetParameter(int i, double value) {
    if (valid(i))
        parameters_[i] = value;
}

void Function::SetParameters(std::span<const double> values) {
    // Stops at the shorter length: surplus values are dropped, and parameters past the end of a
    // short span keep theirs.
    for (std::size_t i = 0; i < values.size() && i < parameters_.size(); ++i)
        parameters_[i] = values[i];
}

double Function::GetParameter(int i) const {
    return valid(i) ? parameters_[i] : 0.0;
}
double Function::GetParError(int i) const {
    return valid(i) ? errors_[i] : 0.0;
}

void Function::SetParError(int i, double error) {
    if (valid(i))
        errors_[i] = error;
}

void Function::SetParName(int i, std::string name) {
    if (valid(i))
        names_[i] = std::move(name);
}

const std::string &Function::GetParName(int i) const {
    // Static, so the reference returned for a bad index outlives the call.
    static const std::string none;
    return valid(i) ? names_[i] : none;
}

void Function::SetParLimits(int i, double lo, double hi) {
    if (!valid(i))
        return;
    // NaN fails every comparison, so such limits are stored as (0, 0), which leaves the parameter
    // free.
    if (std::isnan(lo) || std::isnan(hi)) {
        lo = 0.0;
        hi = 0.0;
    }
    lower_[i] = lo;
    upper_[i] = hi;
    // Assigned in both cases: (2, 2) fixes, since 2 >= 2 and 4 != 0, while (1, 3) bounds the
    // parameter and also releases one fixed earlier.
    fixed_[i] = lo >= hi && lo * hi != 0.0;
}

void Function::GetParLimits(int i, double &lo, double &hi) const {
    lo = valid(i) ? lower_[i] : 0.0;
    hi = valid(i) ? upper_[i] : 0.0;
}

void Function::FixParameter(int i, double value) {
    if (!valid(i))
        return;
    parameters_[i] = value;
    fixed_[i] = 1;
}

void Function::ReleaseParameter(int i) {
    if (!valid(i))
        return;
    fixed_[i] = 0;
    lower_[i] = 0.0;
    upper_[i] = 0.0;
}

bool Function::IsFixed(int i) const {
    return valid(i) && fixed_[i];
}

void Function::SetFitResult(double chisquare, int ndf, int points) {
    chisquare_ = chisquare;
    ndf_ = ndf;
    fitPoints_ = points;
}

namespace {

double evaluate(double x, void *function) {
    return static_cast<const Function *>(function)->Eval(x);
}

struct WorkspaceDeleter {
    void operator()(gsl_integration_workspace *w) const { gsl_integration_workspace_free(w); }
};

} // namespace

double Function::Integral(double a, double b, double epsrel, bool *ok) const {
    if (ok)
        *ok = true;
    // This path ignores epsrel and leaves ok true.
    if (model_.integral)
        return model_.integral(a, b, parameters_);
    if (a == b)
        return 0.0;
    // Must precede the first GSL call, so that a failed allocation or integration comes back as a
    // value instead of aborting.
    useGslReturnCodes();
    constexpr std::size_t kIntervals = 1000;
    std::unique_ptr<gsl_integration_workspace, WorkspaceDeleter> workspace(
        gsl_integration_workspace_alloc(kIntervals));
    if (!workspace) {
        if (ok)
            *ok = false;
        return std::numeric_limits<double>::quiet_NaN();
    }
    gsl_function f{&evaluate, const_cast<Function *>(this)};
    double result = 0.0;
    double error = 0.0;
    // The absolute tolerance is 0, so epsrel alone decides when to stop. The interval limit must
    // not exceed the workspace size.
    const int status =
        gsl_integration_qags(&f, a, b, 0.0, epsrel, kIntervals, workspace.get(), &result, &error);
    // Round-off limits the precision asked for but the estimate is sound.
    if (ok)
        *ok = status == GSL_SUCCESS || status == GSL_EROUND;
    return result;
}

} // namespace velk::root
