/*
 * Measures one peak in the bins of an interval, with a choice of four methods: plain statistics, a
 * Gaussian alone, or a Gaussian over a linear or a step-plus-quadratic background. Each method
 * resets the old results first and stops there if the histogram is empty. The fits work on
 * temporary functions seeded from the histogram, then copy parameters into the stored functions,
 * from which the counts are integrated. The linear fit also leaves its five parameters behind as
 * seeds for the step-background fit, so that one runs it first. Bins, side bands and maxima must
 * be set before a fit is called.
 */
#include "analysis/RegionOfInterest.h"

#include "core/Fitter.h"
#include "core/Model.h"

#include <cfloat>
#include <cmath>
#include <vector>

using velk::root::Function;
using velk::root::Histogram1D;
namespace models = velk::root::models;

namespace {

constexpr short kRoiLineColor = 418;
constexpr short kRoiFillColor = 407;
constexpr short kBackgroundColor = 414;
constexpr short kHatchedFill = 3001;

// The range 0 to 1 only holds until takeFit sets that of the fitted histogram.
std::unique_ptr<Function> makeFunction(const char *name, const velk::root::Model &model) {
    return std::make_unique<Function>(name, model, 0.0, 1.0);
}

std::unique_ptr<Function> makeBackground(const char *name, const velk::root::Model &model) {
    auto f = makeFunction(name, model);
    f->Attributes().fillColor = kBackgroundColor;
    f->Attributes().fillStyle = kHatchedFill;
    f->Attributes().lineColor = kBackgroundColor;
    return f;
}

// The result of a fit goes to a stored function: its range, parameters and errors.
void takeFit(Function &target, const Function &fit, double xmin, double xmax, int first,
             int count) {
    target.SetRange(xmin, xmax);
    for (int i = 0; i < count; ++i) {
        // first maps a part of the fitted model onto a smaller one: with first 3 and count 2, fit
        // parameters 3 and 4 become parameters 0 and 1 of the target.
        target.SetParameter(i, fit.GetParameter(first + i));
        target.SetParError(i, fit.GetParError(first + i));
    }
    target.SetFitResult(fit.GetChisquare(), fit.GetNDF(), fit.GetNumberFitPoints());
}

// Upper bound of an area: a zero seed area bounds it by 0.1, as [0, 0] would free it.
double areaBound(double upper, double seed) {
    return seed == 0.0 ? 0.1 : std::fabs(upper);
}

} // namespace

RegionOfInterest::RegionOfInterest(double low, double high) : lowEdge(low), highEdge(high) {
    histo.Attributes().lineColor = kRoiLineColor;
    histo.Attributes().fillColor = kRoiFillColor;
    // The functions must exist before resetResults, which dereferences all seven.
    createFunctions();
    resetResults();
}

// Members are listed by hand because the function pointers need a deep copy. A new field has to be
// added here too, or copies silently get its default value.
RegionOfInterest::RegionOfInterest(const RegionOfInterest &other)
    : lowEdge(other.lowEdge), highEdge(other.highEdge), histo(other.histo), lHisto(other.lHisto),
      rHisto(other.rHisto), energy(other.energy), centroid(other.centroid),
      centroidError(other.centroidError), sigma(other.sigma), sigmaError(other.sigmaError),
      fwhm(other.fwhm), fwhmError(other.fwhmError), fwtm(other.fwtm), fwtmError(other.fwtmError),
      resolution(other.resolution), resolutionError(other.resolutionError),
      grossCounts(other.grossCounts), grossCountsError(other.grossCountsError),
      netCounts(other.netCounts), netCountsError(other.netCountsError),
      bkgCounts(other.bkgCounts), bkgCountsError(other.bkgCountsError), chi2n(other.chi2n),
      histoMax(other.histoMax), roiMax(other.roiMax), bkgSlopeEstimate(other.bkgSlopeEstimate),
      bkgInterceptEstimate(other.bkgInterceptEstimate), linearFitParams(other.linearFitParams) {
    copyFunctions(other);
}

RegionOfInterest &RegionOfInterest::operator=(const RegionOfInterest &other) {
    if (this != &other) {
        // Copying first and then moving, which cannot throw, leaves this ROI unchanged if the copy
        // runs out of memory.
        RegionOfInterest copy(other);
        *this = std::move(copy);
    }
    return *this;
}

void RegionOfInterest::createFunctions() {
    fitFcnLinearBkg = makeFunction("fitFunction_linearBkg", models::gaussPeakLinearBackground);
    bkgFcnLinearBkg = makeBackground("backgroundFunction_linearBkg", models::linearBackground);
    signalFcnLinearBkg = makeFunction("signalFunction_linearBkg", models::gaussPeak);
    fitFcnIsoBkg = makeFunction("fitFunction_isoBkg", models::gaussPeakStepQuadraticBackground);
    bkgFcnIsoBkg = makeBackground("backgroundFunction_isoBkg", models::stepQuadraticBackground);
    signalFcnIsoBkg = makeFunction("signalFunction_isoBkg", models::gaussPeak);
    fitFcnGauss = makeFunction("fitFunction_gauss", models::gaussPeak);
}

void RegionOfInterest::copyFunctions(const RegionOfInterest &other) {
    fitFcnLinearBkg = std::make_unique<Function>(*other.fitFcnLinearBkg);
    bkgFcnLinearBkg = std::make_unique<Function>(*other.bkgFcnLinearBkg);
    signalFcnLinearBkg = std::make_unique<Function>(*other.signalFcnLinearBkg);
    fitFcnIsoBkg = std::make_unique<Function>(*other.fitFcnIsoBkg);
    bkgFcnIsoBkg = std::make_unique<Function>(*other.bkgFcnIsoBkg);
    signalFcnIsoBkg = std::make_unique<Function>(*other.signalFcnIsoBkg);
    fitFcnGauss = std::make_unique<Function>(*other.fitFcnGauss);
}

void RegionOfInterest::resetResults() {
    clearResults();
    for (Function *f : {fitFcnLinearBkg.get(), bkgFcnLinearBkg.get(), signalFcnLinearBkg.get(),
                        fitFcnIsoBkg.get(), bkgFcnIsoBkg.get(), signalFcnIsoBkg.get(),
                        fitFcnGauss.get()})
        f->SetParameters(std::vector<double>(static_cast<std::size_t>(f->GetNpar()), 0.0));
}

void RegionOfInterest::clearResults() {
    // The estimates and linearFitParams are not in this list. A new result field belongs here, or
    // it survives from one fit to the next.
    for (double *v : {&centroid, &centroidError, &sigma, &sigmaError, &fwhm, &fwhmError, &fwtm,
                      &fwtmError, &resolution, &resolutionError, &grossCounts, &grossCountsError,
                      &netCounts, &netCountsError, &bkgCounts, &bkgCountsError, &chi2n})
        *v = 0.0;
}

bool RegionOfInterest::setEdges(Histogram1D &h, std::span<const double> edges) {
    // One bin needs two edges; with an empty span the size minus one would also wrap around.
    if (edges.size() < 2)
        return false;
    return h.SetBins(static_cast<int>(edges.size() - 1), edges);
}

void RegionOfInterest::setShape(double c, double cError, double s, double sError) {
    centroid = c;
    centroidError = cError;
    sigma = s;
    sigmaError = sError;
    fwhm = kFwhmPerSigma * s;
    fwhmError = kFwhmPerSigma * sError;
    fwtm = kFwtmPerSigma * s;
    fwtmError = kFwtmPerSigma * sError;
    // With a centroid of 0 the resolution is undefined and keeps the 0 that the caller's preceding
    // reset or clear gave it.
    if (c != 0.0) {
        const double ac = std::fabs(c);
        resolution = fwhm / ac;
        // Propagates both errors through FWHM / |c| as independent. For an FWHM of 20 ± 0.3 at
        // centroid 100 ± 2, the resolution is 0.2 and its error hypot(0.3, 0.4) / 100 = 0.005.
        resolutionError = std::hypot(fwhmError, fwhm / ac * cError) / ac;
    }
}

// The fitted curve gives counts per bin as its height, so each bin's integral is divided by its
// width to get counts back. A flat curve at 12 over a bin 0.5 wide integrates to 6, and 6 / 0.5 =
// 12. Dividing bin by bin keeps this right for variable widths.
double RegionOfInterest::countsOf(const Function &f) const {
    const velk::root::Axis &axis = histo.GetXaxis();
    double sum = 0.0;
    for (int bin = 1; bin <= axis.GetNbins(); ++bin) {
        const double width = axis.GetBinWidth(bin);
        if (width != 0.0)
            sum += f.Integral(axis.GetBinLowEdge(bin), axis.GetBinUpEdge(bin), 1e-12) / width;
    }
    return sum;
}

void RegionOfInterest::setCounts(const Function &gross, const Function &net,
                                 const Function &background) {
    grossCounts = countsOf(gross);
    netCounts = countsOf(net);
    bkgCounts = countsOf(background);
    grossCountsError = std::sqrt(grossCounts);
    netCountsError = std::sqrt(netCounts);
    bkgCountsError = std::sqrt(bkgCounts);
}

void RegionOfInterest::setChi2n(const Function &f) {
    // Without degrees of freedom chi2n stays at the 0 left by the reset.
    if (f.GetNDF() != 0)
        chi2n = f.GetChisquare() / f.GetNDF();
}

// Takes the shape from the histogram's mean and standard deviation. No background is modelled, so
// net and background counts stay 0, as do all function parameters.
void RegionOfInterest::noFit() {
    resetResults();
    if (histo.Integral() == 0.0)
        return;
    setShape(histo.GetMean(), histo.GetMeanError(), histo.GetStdDev(), histo.GetStdDevError());
    grossCounts = histo.Integral();
    grossCountsError = std::sqrt(grossCounts);
}

void RegionOfInterest::gaussFit() {
    resetResults();
    if (histo.Integral() == 0.0)
        return;
    const double xmin = histo.GetXaxis().GetXmin();
    const double xmax = histo.GetXaxis().GetXmax();
    Function fit1("fit1", models::gaussPeak, xmin, xmax);
    fit1.SetParameters(std::vector{roiMax, histo.GetMean(), histo.GetStdDev()});
    // The area may reach half the box of ROI width times highest bin: a width of 100 and a maximum
    // of 200 allow 10000.
    fit1.SetParLimits(0, 0.0, (xmax - xmin) * roiMax * 0.5);
    fit1.SetParLimits(1, xmin, xmax);
    fit1.SetParLimits(2, 0.0, xmax - xmin);
    velk::root::Fit(fit1, histo);

    // Has to precede countsOf, which integrates the stored function; until here its parameters are
    // the zeros from resetResults.
    takeFit(*fitFcnGauss, fit1, xmin, xmax, 0, 3);
    setShape(fit1.GetParameter(1), fit1.GetParError(1), fit1.GetParameter(2),
             fit1.GetParError(2));
    // With no background in the model, net equals gross and the background counts stay 0.
    grossCounts = netCounts = countsOf(*fitFcnGauss);
    grossCountsError = netCountsError = std::sqrt(grossCounts);
    setChi2n(fit1);
}

void RegionOfInterest::firstParamEstimate() {
    const double xmin = histo.GetXaxis().GetXmin();
    const double xmax = histo.GetXaxis().GetXmax();
    // The middle of a band is the mean of its smallest and largest bin contents, not the average
    // over its bins.
    const double mL = (lHisto.GetMinimum(-FLT_MAX) + lHisto.GetMaximum(FLT_MAX)) / 2.0;
    const double mR = (rHisto.GetMinimum(-FLT_MAX) + rHisto.GetMaximum(FLT_MAX)) / 2.0;
    // The line passes through (xmin, mL) and (xmax, mR). With xmin 100, xmax 200, mL 30 and mR 10,
    // the slope is 20 / -100 = -0.2 and the intercept (1000 - 6000) / -100 = 50, which gives 30 at
    // 100 and 10 at 200.
    bkgSlopeEstimate = (mL - mR) / (xmin - xmax);
    bkgInterceptEstimate = (mR * xmin - mL * xmax) / (xmin - xmax);
}

Histogram1D RegionOfInterest::wideHistogram() const {
    // A side band whose binning does not lie beside the ROI (an ROI at the end
    // of the plot keeps a stale band) adds no bins.
    const velk::root::Axis &roi = histo.GetXaxis();
    std::vector<double> edges;
    // Starts with the underflow cell; the overflow is added at the end. SetContent needs both:
    // bands of 3 bins around an ROI of 10 give 16 bins, 17 edges and 18 cells.
    std::vector<double> cells{0.0};
    auto addBins = [&](const Histogram1D &h, int first, int last) {
        for (int bin = first; bin <= last; ++bin) {
            // Only low edges are stored, so a bin ends where the next one begins, and a gap before
            // the next histogram widens the bin in front of it.
            edges.push_back(h.GetBinLowEdge(bin));
            cells.push_back(h.GetBinContent(bin));
        }
    };
    const velk::root::Axis &left = lHisto.GetXaxis();
    if (left.GetXmax() <= roi.GetXmin())
        addBins(lHisto, 1, left.GetNbins());
    addBins(histo, 1, roi.GetNbins());
    // The closing edge is the ROI's own end unless the right band is added.
    double last = roi.GetXmax();
    const velk::root::Axis &right = rHisto.GetXaxis();
    if (right.GetXmin() >= roi.GetXmax()) {
        addBins(rHisto, 1, right.GetNbins());
        last = right.GetXmax();
    }
    edges.push_back(last);
    cells.push_back(0.0);
    Histogram1D wide("hWide", "hWide", static_cast<int>(edges.size() - 1), edges);
    wide.SetContent(cells);
    return wide;
}

// Fits in three steps, each seeding the next: the peak over a fixed estimated line, the line with
// the peak cut out, then all five parameters together. Starting all of them free at once would
// leave the peak and background to compete from rough guesses.
void RegionOfInterest::linearBkgFit() {
    resetResults();
    if (histo.Integral() == 0.0)
        return;
    const double xmin = histo.GetXaxis().GetXmin();
    const double xmax = histo.GetXaxis().GetXmax();
    firstParamEstimate();

    // The peak over the background estimate.
    Function fit1("fit1", models::gaussPeakLinearBackground, xmin, xmax);
    fit1.SetParameters(std::vector{roiMax, histo.GetMean(), histo.GetStdDev()});
    // Fixed at the values firstParamEstimate has just stored, so only area, centroid and sigma
    // move in this step.
    fit1.FixParameter(3, bkgInterceptEstimate);
    fit1.FixParameter(4, bkgSlopeEstimate);
    fit1.SetParLimits(0, 0.0, (xmax - xmin) * roiMax * 0.5);
    fit1.SetParLimits(1, xmin, xmax);
    fit1.SetParLimits(2, 0.0, xmax - xmin);
    velk::root::Fit(fit1, histo);
    const double m1 = fit1.GetParameter(1);
    const double s1 = fit1.GetParameter(2);
    // Half-width of the excluded window, 1.25 FWHM: a sigma of 2 gives about 5.89, so a peak at
    // 100 hides 94.11 to 105.89 from the background fit.
    const double window = kFwhmPerSigma * s1 * 1.25;

    // The background over both bands and the ROI, without the peak's window.
    const Histogram1D wide = wideHistogram();
    Function fit2("fit2", models::linearBackgroundOutsideWindow, wide.GetXaxis().GetXmin(),
                  wide.GetXaxis().GetXmax());
    fit2.SetParameters(std::vector{bkgInterceptEstimate, bkgSlopeEstimate});
    // The window edges are parameters of the model and must be fixed, or the fit could move them
    // to leave out other bins.
    fit2.FixParameter(2, m1 - window);
    fit2.FixParameter(3, m1 + window);
    velk::root::Fit(fit2, wide);

    // Everything free from there.
    Function fit3("fit3", models::gaussPeakLinearBackground, xmin, xmax);
    const double a0 = fit1.GetParameter(0);
    fit3.SetParameters(std::vector{a0, m1, s1, fit2.GetParameter(0), fit2.GetParameter(1)});
    fit3.SetParLimits(0, 0.0, areaBound(a0 * s1 * kFwhmPerSigma, a0));
    // The centroid may move two sigmas either way and sigma may at most double, which keeps the
    // free fit on the peak found in the first step.
    fit3.SetParLimits(1, m1 - 2.0 * s1, m1 + 2.0 * s1);
    fit3.SetParLimits(2, 0.0, 2.0 * s1);
    velk::root::Fit(fit3, histo);
    // Kept in model order (area, centroid, sigma, intercept, slope) for isoFit, which reads them
    // by index.
    for (int i = 0; i < 5; ++i)
        linearFitParams[static_cast<std::size_t>(i)] = fit3.GetParameter(i);

    takeFit(*bkgFcnLinearBkg, fit3, xmin, xmax, 3, 2);
    takeFit(*signalFcnLinearBkg, fit3, xmin, xmax, 0, 3);
    takeFit(*fitFcnLinearBkg, fit3, xmin, xmax, 0, 5);
    setShape(fit3.GetParameter(1), fit3.GetParError(1), fit3.GetParameter(2),
             fit3.GetParError(2));
    setCounts(*fitFcnLinearBkg, *signalFcnLinearBkg, *bkgFcnLinearBkg);
    setChi2n(fit3);
}

void RegionOfInterest::isoFit() {
    resetResults();
    if (histo.Integral() == 0.0)
        return;
    // Run for its parameters. The linear functions it stores stay filled afterwards, since
    // clearResults below touches only the numbers.
    linearBkgFit();
    const double xmin = histo.GetXaxis().GetXmin();
    const double xmax = histo.GetXaxis().GetXmax();
    const auto &a = linearFitParams;

    Function fit1("fit1", models::gaussPeakStepQuadraticBackground, xmin, xmax);
    // The peak and the line start from the linear fit and the last parameter at 0, so the
    // quadratic background begins as that straight line.
    fit1.SetParameters(std::vector{a[0], a[1], a[2], 0.1, a[2], a[3], a[4], 0.0});
    fit1.SetParLimits(0, 0.0, areaBound((xmax - xmin) * a[0] * 0.5, a[0]));
    fit1.SetParLimits(1, a[1] - 2.0 * a[2], a[1] + 2.0 * a[2]);
    fit1.SetParLimits(2, 0.0, 2.0 * a[2]);
    fit1.SetParLimits(3, 0.0, 0.5 * a[0]);
    // This limit shrinks as the peak widens: a sigma of 2 gives 15, a sigma of 10 gives 3.
    fit1.SetParLimits(4, 0.0, 30.0 / a[2]);
    if (a[0] <= 1000.0) // a small peak: keep the background constant inside the histogram
        fit1.SetParLimits(5, 0.0, histoMax);
    velk::root::Fit(fit1, histo);

    // The background takes all eight parameters from index 0, unlike the linear case, where it
    // takes only its own two.
    takeFit(*bkgFcnIsoBkg, fit1, xmin, xmax, 0, 8);
    takeFit(*signalFcnIsoBkg, fit1, xmin, xmax, 0, 3);
    takeFit(*fitFcnIsoBkg, fit1, xmin, xmax, 0, 8);
    // Must come before setShape and setChi2n: these skip the resolution at centroid 0 and chi2n
    // without degrees of freedom, and would otherwise leave the linear fit's values there.
    clearResults(); // of the linear fit that seeded this one
    setShape(fit1.GetParameter(1), fit1.GetParError(1), fit1.GetParameter(2),
             fit1.GetParError(2));
    setCounts(*fitFcnIsoBkg, *signalFcnIsoBkg, *bkgFcnIsoBkg);
    setChi2n(fit1);
}
