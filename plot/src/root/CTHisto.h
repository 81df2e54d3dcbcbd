#pragma once

#include "common/CalibrationCoefficient.h"
#include "common/Enumerations.h"
#include "core/Histogram1D.h"
#include "core/Histogram2D.h"
#include "core/Pad.h"
#include "core/PaveStats.h"
#include "root/CAxis.h"
#include "root/RootObjectWriting.h"

#include <QString>
#include <QVector>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <span>
#include <utility>
#include <vector>

class Configuration;
class QDialog;

// A bin count beyond what the boards can produce, or a two-dimensional plot
// whose counts alone would take more than all such plots may have
// (common/InputLimits.h), refused before anything is allocated for it, as
// memory that is not there: every caller's road for memory running out then
// keeps the old binning and tells the controller. The controller's bin
// counts are checked before they get here.
class BinningRefused : public std::bad_alloc {
public:
    const char *what() const noexcept override {
        return "bin count beyond what the boards can produce or the memory allows";
    }
};

// The histogram of one channel and one plot type: one histogram per filter
// level (one-dimensional for ENERGY, PSD, TIME_DISTRIBUTION and DELTA_T,
// two-dimensional for ENERGY_PSD, ENERGY_ENERGY and TOF_ENERGY), the shown
// ranges and titles, the energy calibration of its axes and its statistics
// boxes.
//
// Bin edges kept here (xEdges, yEdges) are always raw: ADC channels, PSD or
// ns. The level histograms are binned on the calibrated edges while an axis
// is shown calibrated, and on edges scaled to the shown unit while a time
// axis is not shown in ns.
//
// Takes no lock: the store holds its lock for the channel and plot type
// around every fill, draw, rebuild and write.
class CTHisto {
public:
    using Histo1D = velk::root::Histogram1D;
    using Histo2D = velk::root::Histogram2I;

    CTHisto(int channel, plotType_t plotType, const QString &name, int nbins, double xmin,
            double xmax);
    CTHisto(int channel, plotType_t plotType, const QString &name, int nbinsX, double xmin,
            double xmax, int nbinsY, double ymin, double ymax);
    // Deep copy with exactly the levels of `other`; the configuration is not
    // consulted.
    explicit CTHisto(const CTHisto *other);
    ~CTHisto();
    CTHisto(const CTHisto &) = delete;
    CTHisto &operator=(const CTHisto &) = delete;

    // Whether the plot type exists for the channel under the current
    // configuration (holdsLevels under Configuration::i()).
    bool isValid() const;
    // Whether plot type p of channel ch has level histograms under config.
    static bool holdsLevels(const Configuration *config, int ch, plotType_t p);
    // Bytes the counts of a two-dimensional plot of x by y bins take at all
    // its filter levels, under- and overflows included.
    static std::int64_t cellBytes2D(std::int64_t x, std::int64_t y) {
        return FILTER_LEVEL_COUNT * (x + 2) * (y + 2) * std::int64_t{sizeof(Histo2D::ContentType)};
    }

    void setupPaveStats();
    // Presentation: the statistics box texts of one level; the shown level
    // drawn onto a pad (with the UNFILTERED level behind FILTERED, in counts
    // per second with `rate`, with the regions of interest and their fits
    // with `rois`); the shown bins copied into the ROIs and fitted; a
    // background in counts per second per bin subtracted from the shown
    // histogram, on the copy the last rate drawing made.
    void updatePaveStats(filterLevel_t level);
    void Draw(velk::root::Pad &pad, bool rois, bool rate, const char *option);
    void updateROIobjects();
    void fitROIobjects();
    void applySubtraction(const Histo1D &background);
    void RestoreAxisProperties(Histo1D *histo) const;
    void RestoreAxisProperties(Histo2D *histo) const;
    // The statistics box, and with fits the fit box, are drawn while shown.
    void SetStats(bool on) { showStats = on; }
    // Fits made on this histogram by the fit dialog, drawn over it.
    std::vector<std::unique_ptr<velk::root::Function>> &GetListOfFunctions() { return fitFunctions; }
    void DeleteFunctions();
    // Our fit dialog on the shown one-dimensional histogram; it deletes
    // itself when closed. Null for two-dimensional wrappers.
    QDialog *FitPanel();

    // Null when the level has no histogram of that dimension.
    Histo1D *getHisto1D(filterLevel_t level) const { return histo1D[level].get(); }
    Histo2D *getHisto2D(filterLevel_t level) const { return histo2D[level].get(); }
    bool hasHisto(filterLevel_t level) const;
    Histo1D *GetCurrentHisto1D() const { return getHisto1D(currentLevel); }
    Histo2D *GetCurrentHisto2D() const { return getHisto2D(currentLevel); }
    // Copies owned by the caller, keeping the level histogram's name.
    std::unique_ptr<Histo1D> CloneHisto1DObj(filterLevel_t level) const;
    std::unique_ptr<Histo2D> CloneHisto2DObj(filterLevel_t level) const;
    // Of the UNFILTERED histogram, whatever level is shown; 0 without one.
    int GetNbinsX() const;
    int GetNbinsY() const;

    // Times in ns; y is ignored by one-dimensional wrappers.
    void FillData(filterLevel_t level, double x, double y) {
        if (is2D) {
            Histo2D *h = histo2D[level].get();
            if (h == nullptr)
                return;
            double cy = getCalibratedValue(y, AXIS_Y);
            if (plotType == TOF_ENERGY)
                cy *= timeScale;
            h->Fill(getCalibratedValue(x, AXIS_X), cy);
            return;
        }
        Histo1D *h = histo1D[level].get();
        if (h == nullptr)
            return;
        double cx = getCalibratedValue(x, AXIS_X);
        if (plotType == TIME_DISTRIBUTION || plotType == DELTA_T)
            cx *= timeScale;
        h->Fill(cx);
    }
    // FillData(level, x[i], y[i]) for each i in order; y is ignored by
    // one-dimensional wrappers.
    void FillEach(filterLevel_t level, std::span<const double> x, std::span<const double> y) {
        const bool timeAxis = plotType == TIME_DISTRIBUTION || plotType == DELTA_T;
        const bool scaled = timeScale != 1.0 && (timeAxis || plotType == TOF_ENERGY);
        if (calibrated[AXIS_X] || calibrated[AXIS_Y] || scaled) {
            for (std::size_t i = 0; i < x.size(); ++i)
                FillData(level, x[i], is2D ? y[i] : 0.0);
        } else if (is2D) {
            if (Histo2D *h = histo2D[level].get())
                h->FillEach(x, y);
        } else if (Histo1D *h = histo1D[level].get()) {
            h->FillEach(x);
        }
    }
    // The bin is set and the entry count raised by the content, so a spectrum
    // read from a file counts the sum of its contents.
    void SetBinContent(filterLevel_t level, int bin, double content);
    void SetBinContent(filterLevel_t level, int binx, int biny, double content);
    double GetBinContent(filterLevel_t level, int binx, int biny) const;
    void ResetAll();

    void SetName(const QString &newName);
    // A copy of the level histogram under its cleaned name; nothing (success)
    // when the level has none.
    rootfile::RootStatus Write(filterLevel_t level, const RootDirectory &where) const;

    // Calibration. Coefficients take effect at the next switch on.
    void setCalibrationCoefficients(const CalibrationCoefficient &c, axisType_t a);
    bool isCalibrated(axisType_t a) const { return a >= AXIS_X && a <= AXIS_Y && calibrated[a]; }
    // Switches an axis between raw and calibrated bin edges, keeping the
    // contents. The title, its colour and the shown range change on every
    // call: callers switch only when the state is to change.
    bool enableCalibration(bool on, axisType_t a);
    double getConvertedValue(double v, axisType_t a) const {
        const auto &c = calibration[a].coefficients;
        return c[1] * v + c[2] * v * v + c[0];
    }
    double getInvertedValue(double e, axisType_t a) const;
    double getCalibratedValue(double v, axisType_t a) const {
        return calibrated[a] ? getConvertedValue(v, a) : v;
    }
    double getUnCalibratedValue(double e, axisType_t a) const {
        return calibrated[a] ? getInvertedValue(e, a) : e;
    }
    double getXmax(bool inCalibratedUnits) const;
    // Edges of the level's one-dimensional histogram; 0 for two-dimensional
    // wrappers and levels without a histogram.
    double GetBinLowEdge(filterLevel_t level, int bin) const;
    double GetCalibratedBinLowEdge(filterLevel_t level, int bin) const;

    // Ranges and bin counts: each rebuilds the level histograms, which loses
    // their contents.
    void SetXmin(double v);
    void SetXmax(double v);
    void SetYmin(double v);
    void SetYmax(double v);
    // n is the new bin count, not a merge factor.
    void RebinX(int n);
    void RebinY(int n);
    void UnZoom();
    void SetXRangeUser();
    void SetYRangeUser();
    void timeAxisRescale(timeUnit_t unit, axisType_t a);

    int channel;
    plotType_t plotType;
    std::array<std::unique_ptr<Histo1D>, FILTER_LEVEL_COUNT> histo1D;
    std::array<std::unique_ptr<Histo2D>, FILTER_LEVEL_COUNT> histo2D;
    // Made by Draw: the shown histogram in counts per second per bin.
    std::unique_ptr<Histo1D> rateHisto;
    std::unique_ptr<CAxis> axis;
    filterLevel_t currentLevel = UNFILTERED;
    timeUnit_t timeUnit = TIME_NS;
    int nbinsX;
    int nbinsY;
    double xmin;
    double xmax;
    double ymin;
    double ymax;
    double timeScale = 1.0; // ns to the shown unit
    QVector<double> xEdges;
    QVector<double> yEdges;
    QVector<double> xCalEdges;
    QVector<double> yCalEdges;
    bool is2D = false;
    std::array<bool, 3> calibrated{};
    std::array<bool, 3> coefficientsSet{};
    std::array<CalibrationCoefficient, 3> calibration;
    QString name;
    // Called before every level histogram is built; a test makes it throw
    // std::bad_alloc to stand for memory running out.
    static inline std::function<void()> allocationSeam;
    std::array<velk::root::Latex, FILTER_LEVEL_COUNT> statsTitle;
    std::array<std::array<velk::root::Latex, FILTER_LEVEL_COUNT>, 6> statsLines;
    std::array<velk::root::PaveStats, FILTER_LEVEL_COUNT> paveStats;
    velk::root::PaveStats labelPave;
    std::array<std::array<QString, FILTER_LEVEL_COUNT>, 6> statsTexts;
    bool showStats = true;
    std::vector<std::unique_ptr<velk::root::Function>> fitFunctions;
    velk::root::PaveStats fitBox{0.70, 0.62, 0.93, 0.84};
    std::vector<velk::root::Latex> fitLines;

private:
    void drawFits(velk::root::Pad &pad);
    template <typename H, typename... Args> static std::unique_ptr<H> newLevel(Args &&...args) {
        if (allocationSeam)
            allocationSeam();
        return std::make_unique<H>(std::forward<Args>(args)...);
    }
    void drawRois(velk::root::Pad &pad, bool onlyFilled) const;
    // Live time of the channel in s (real time times the live fraction).
    double liveSeconds() const;
    static std::array<velk::root::PaveStats, FILTER_LEVEL_COUNT> valueBoxes(bool twoD);
    static velk::root::PaveStats labelBox(bool twoD);
    QString levelName(int level) const;
    // X range, and titles of both axes, from the axis record.
    void restoreTitles(velk::root::Axis &x, velk::root::Axis &y) const;
    void rebuild1D(int n, double lo, double hi);
    void rebuild2D();
    // Uniform bins from the raw extent, in ns whatever unit is shown.
    void rebuildUniform1D();
    void rebuildUniformY();
    // Bins every level histogram on the edges its calibration state names.
    void applyEdges();
    void edgesFromUnfiltered();
    void uniformEdges(QVector<double> &edges, QVector<double> *calEdges, double lo, double hi,
                      int n, axisType_t a) const;
    template <typename Work> void inNanoseconds(axisType_t a, Work &&work);
};
