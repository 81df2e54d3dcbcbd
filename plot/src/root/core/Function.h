// A model with its parameters, their errors, limits and fixed flags, a range
// and the results of the last successful fit (a TF1 in one dimension).
#pragma once

#include "core/NamedDrawable.h"
#include "core/Model.h"

#include <span>
#include <string>
#include <vector>

namespace velk::root {

class Function : public NamedDrawable {
public:
    Function(std::string name, Model model, double xmin = 0.0, double xmax = 1.0);

    const Model &GetModel() const { return model_; }

    int GetNpar() const { return model_.npar; }
    double Eval(double x) const { return model_.value(x, parameters_); }
    // True when the model leaves x out of fits at the current parameters.
    bool Rejects(double x) const { return model_.rejects && model_.rejects(x, parameters_); }

    // Out-of-range indices are ignored (setters) or give 0 (getters).
    void SetParameter(int i, double value);
    void SetParameters(std::span<const double> values);
    double GetParameter(int i) const;
    std::span<const double> GetParameters() const { return parameters_; }
    double GetParError(int i) const;
    void SetParError(int i, double error);
    // "p0", "p1", ... unless named (ROOT names the parameters of gaus and
    // expo); empty for an index out of range.
    void SetParName(int i, std::string name);
    const std::string &GetParName(int i) const;

    // lo < hi bounds the parameter (an infinite end leaves that side open);
    // lo >= hi with lo * hi != 0 fixes it at its value; (0, 0) frees it.
    void SetParLimits(int i, double lo, double hi);
    void GetParLimits(int i, double &lo, double &hi) const;
    void FixParameter(int i, double value);
    void ReleaseParameter(int i);
    bool IsFixed(int i) const;

    void SetRange(double xmin, double xmax) {
        xmin_ = xmin;
        xmax_ = xmax;
    }
    double GetXmin() const { return xmin_; }
    double GetXmax() const { return xmax_; }

    // Exact when the model knows its integral, else adaptive quadrature to the
    // relative precision; ok (when given) reports whether that succeeded.
    double Integral(double a, double b, double epsrel = 1e-12, bool *ok = nullptr) const;

    double GetChisquare() const { return chisquare_; }
    int GetNDF() const { return ndf_; }
    int GetNumberFitPoints() const { return fitPoints_; }
    void SetFitResult(double chisquare, int ndf, int points);

private:
    bool valid(int i) const { return i >= 0 && i < model_.npar; }

    Model model_;
    double xmin_;
    double xmax_;
    std::vector<double> parameters_;
    std::vector<double> errors_;
    std::vector<std::string> names_;
    std::vector<double> lower_;
    std::vector<double> upper_;
    std::vector<char> fixed_;
    double chisquare_ = 0.0;
    int ndf_ = 0;
    int fitPoints_ = 0;
};

} // namespace velk::root
