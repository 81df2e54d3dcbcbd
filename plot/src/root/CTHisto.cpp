/*
 * Holds one plot of one channel as a histogram per filter level, together with the axis range,
 * titles and bin edges they share. The constructors build the levels only where the configuration
 * gives the plot data to hold; elsewhere the pointers stay null and the methods skip them. Raw
 * edges are kept uncalibrated, with times in ns, and a calibration or time unit is laid over them
 * by giving the histograms new edges. Changing a range or bin count builds fresh, empty levels
 * from the raw values, and the axis record is then applied to them again.
 */
#include "root/CTHisto.h"

#include "common/InputLimits.h"
#include "dpp/Channel.h"
#include "dpp/Configuration.h"

#include <cmath>
#include <span>

namespace {

constexpr float kXTitleOffset = 1.0f;
constexpr float kYTitleOffset = 1.8f;
constexpr short kCalibratedTitleColor = 632;
constexpr short kStatsTextColor = 603;

// Fill and line colours of the one-dimensional level histograms.
constexpr short kLevelFillColor[FILTER_LEVEL_COUNT] = {599, 595, 592};
constexpr short kLevelLineColor[FILTER_LEVEL_COUNT] = {603, 602, 601};

const QString kAdcTitle = QStringLiteral("ADC channel");

// Length of each time unit in seconds, the scale from ns and the title.
constexpr double kUnitSeconds[3] = {1e-9, 1e-6, 1e-3};
// Both scale tables and the titles are indexed by the timeUnit_t value, so their order has to stay
// ns, us, ms.
constexpr double kUnitScale[3] = {1.0, 0.001, 0.000001};
const char *const kTimeTitle[3] = {"Time (ns)", "Time (us)", "Time (ms)"};

std::span<const double> span(const QVector<double> &v) {
    return {v.constData(), static_cast<std::size_t>(v.size())};
}

bool increasing(const QVector<double> &edges) {
    for (int i = 1; i < edges.size(); ++i) {
        // Written as a negated comparison so that a NaN edge is refused along with equal or
        // falling ones. A list with fewer than two edges passes.
        if (!(edges[i] > edges[i - 1]))
            return false;
    }
    return true;
}

// Throws BinningRefused for more bins than an axis may have, or, for a
// two-dimensional plot that holds levels, more memory than all of them may.
void requireBinning(std::int64_t x, std::int64_t y = 1, bool levels2D = false) {
    if (!inputlimits::binsWithinLimits(x, y) ||
        (levels2D && CTHisto::cellBytes2D(x, y) > inputlimits::plotMemoryBytes()))
        throw BinningRefused();
}

// One edge more than bins: 1024 bins give 1025 edges. Called from the initialiser lists, so too
// large a count throws before the edge vector is allocated.
int edgeCount(int nbins) {
    requireBinning(nbins);
    return nbins >= 0 ? nbins + 1 : 0;
}

} // namespace

std::array<velk::root::PaveStats, FILTER_LEVEL_COUNT> CTHisto::valueBoxes(bool twoD) {
    const velk::root::PaveStats box = twoD ? velk::root::PaveStats(0.68, 0.85, 0.88, 0.95)
                                           : velk::root::PaveStats(0.78, 0.85, 0.93, 0.95);
    return {box, box, box};
}

velk::root::PaveStats CTHisto::labelBox(bool twoD) {
    return twoD ? velk::root::PaveStats(0.48, 0.85, 0.68, 0.95)
                : velk::root::PaveStats(0.63, 0.85, 0.78, 0.95);
}

CTHisto::CTHisto(int channel, plotType_t plotType, const QString &name, int nbins, double xmin,
                 double xmax)
    : channel(channel), plotType(plotType), nbinsX(nbins), nbinsY(0), xmin(xmin), xmax(xmax),
      ymin(0.0), ymax(0.0), xEdges(edgeCount(nbins), 0.0), name(name), paveStats(valueBoxes(false)),
      labelPave(labelBox(false)) {
    const Configuration *config = Configuration::i();
    // Imported spectra carry no time unit.
    const QString nsSuffix = (config != nullptr && config->runningMode == IMPORTED_SPECTRA)
                                 ? QString()
                                 : QStringLiteral(" (ns)");
    QString xTitle;
    switch (plotType) {
    case ENERGY:
        xTitle = kAdcTitle;
        // Only ENERGY gets calibrated edges among the one-dimensional types; enableCalibration
        // compares this size with that of xEdges and so refuses the others.
        xCalEdges = QVector<double>(edgeCount(nbins), 0.0);
        break;
    case PSD:
        xTitle = QStringLiteral("PSD");
        break;
    case TIME_DISTRIBUTION:
        xTitle = QStringLiteral("Time") + nsSuffix;
        break;
    case DELTA_T:
        xTitle = QStringLiteral("#DeltaT") + nsSuffix;
        break;
    default:
        break;
    }
    axis = std::make_unique<CAxis>(xmin, xmax, 0.0, 1.0, xTitle, QStringLiteral("Counts"),
                                   kXTitleOffset, kYTitleOffset);
    if (isValid()) {
        for (int level = 0; level < FILTER_LEVEL_COUNT; ++level) {
            histo1D[level] =
                newLevel<Histo1D>(levelName(level).toStdString(), "", nbins, xmin, xmax);
            RestoreAxisProperties(histo1D[level].get());
            histo1D[level]->Attributes().fillColor = kLevelFillColor[level];
            histo1D[level]->Attributes().lineColor = kLevelLineColor[level];
        }
    }
    edgesFromUnfiltered();
    setupPaveStats();
}

CTHisto::CTHisto(int channel, plotType_t plotType, const QString &name, int nbinsX, double xmin,
                 double xmax, int nbinsY, double ymin, double ymax)
    : channel(channel), plotType(plotType), nbinsX(nbinsX), nbinsY(nbinsY), xmin(xmin), xmax(xmax),
      ymin(ymin), ymax(ymax), xEdges(edgeCount(nbinsX), 0.0), yEdges(edgeCount(nbinsY), 0.0),
      xCalEdges(edgeCount(nbinsX), 0.0), is2D(true), name(name), paveStats(valueBoxes(true)),
      labelPave(labelBox(true)) {
    // edgeCount has checked each axis alone; the two counts together, and the memory for all
    // levels, can be judged only here, ahead of the allocations below.
    requireBinning(nbinsX, nbinsY, isValid());
    if (plotType == ENERGY_ENERGY)
        yCalEdges = QVector<double>(edgeCount(nbinsY), 0.0);
    QString yTitle;
    switch (plotType) {
    case ENERGY_PSD:
        yTitle = QStringLiteral("PSD");
        break;
    case ENERGY_ENERGY:
        yTitle = kAdcTitle;
        break;
    case TOF_ENERGY:
        yTitle = QStringLiteral("#DeltaT (ns)");
        break;
    default:
        break;
    }
    // Every wrapper has an axis record, even of a plot type the store never
    // builds in two dimensions, so no operation meets a null one.
    axis = std::make_unique<CAxis>(xmin, xmax, ymin, ymax, kAdcTitle, yTitle, kXTitleOffset,
                                   kYTitleOffset);
    if (isValid()) {
        for (int level = 0; level < FILTER_LEVEL_COUNT; ++level) {
            histo2D[level] = newLevel<Histo2D>(levelName(level).toStdString(), "", nbinsX,
                                                       xmin, xmax, nbinsY, ymin, ymax);
            RestoreAxisProperties(histo2D[level].get());
        }
    }
    edgesFromUnfiltered();
    setupPaveStats();
}

// Clones the histogram of each level instead of sharing it, so the copy can be rebinned on its
// own. The boxes are built anew rather than copied because their lines point at the title objects
// of the plot that owns them; setupPaveStats points them at this copy's own titles.
CTHisto::CTHisto(const CTHisto *other)
    : channel(other->channel), plotType(other->plotType), currentLevel(other->currentLevel),
      timeUnit(other->timeUnit), nbinsX(other->nbinsX), nbinsY(other->nbinsY), xmin(other->xmin),
      xmax(other->xmax), ymin(other->ymin), ymax(other->ymax), timeScale(other->timeScale),
      xEdges(other->xEdges), yEdges(other->yEdges), xCalEdges(other->xCalEdges),
      yCalEdges(other->yCalEdges), is2D(other->is2D), calibrated(other->calibrated),
      coefficientsSet(other->coefficientsSet), calibration(other->calibration), name(other->name),
      paveStats(valueBoxes(other->is2D)), labelPave(labelBox(other->is2D)) {
    for (int level = 0; level < FILTER_LEVEL_COUNT; ++level) {
        const auto l = static_cast<filterLevel_t>(level);
        if (other->is2D)
            histo2D[level] = other->CloneHisto2DObj(l);
        else
            histo1D[level] = other->CloneHisto1DObj(l);
    }
    if (other->rateHisto)
        rateHisto = other->rateHisto->Clone();
    if (other->axis)
        axis = std::make_unique<CAxis>(*other->axis);
    setupPaveStats();
}

CTHisto::~CTHisto() = default;

bool CTHisto::isValid() const {
    return holdsLevels(Configuration::i(), channel, plotType);
}

// Decides whether a plot type has data for this channel. Offline spectra accept any type; without
// a configuration only ENERGY and TIME_DISTRIBUTION remain. A non-null ch implies a non-null
// config, which is why the coincidence mode can be read after testing ch alone. The last group
// also needs COUPLES or ONE2ALL mode and a channel that is not the time reference itself.
bool CTHisto::holdsLevels(const Configuration *config, int channel, plotType_t plotType) {
    if (config != nullptr && config->offlineMode == OFFLINE_SPECTRA)
        return true;
    const Channel *ch =
        config != nullptr ? config->GetChannel(static_cast<unsigned>(channel)) : nullptr;
    switch (plotType) {
    case ENERGY:
    case TIME_DISTRIBUTION:
        return true;
    case PSD:
    case ENERGY_PSD:
        return ch != nullptr && ch->hasPSD();
    case DELTA_T:
    case ENERGY_ENERGY:
    case TOF_ENERGY:
        return ch != nullptr &&
               (config->coincidenceMode == COUPLES || config->coincidenceMode == ONE2ALL) &&
               !ch->isDTimeReference();
    default:
        return false;
    }
}

QString CTHisto::levelName(int level) const {
    switch (level) {
    case RAW:
        return QStringLiteral("[R]") + name;
    case FILTERED:
        return QStringLiteral("[F]") + name;
    default:
        return name;
    }
}

void CTHisto::setupPaveStats() {
    for (int level = 0; level < FILTER_LEVEL_COUNT; ++level) {
        velk::root::PaveStats &box = paveStats[level];
        box.cannotMove = true;
        box.fillColor = 0;
        box.borderSize = 1;
        velk::root::Latex &title = statsTitle[level];
        title.x = 0.0;
        title.y = 0.0;
        title.text = levelName(level).toStdString();
        title.textColor = kStatsTextColor;
        // The box keeps a pointer to the title, so SetName can change the text in place. Assigning
        // the list drops lines added earlier.
        box.lines = {&title};
        for (auto &line : statsLines) {
            line[level].text.clear();
            line[level].textFont = 42;
            line[level].textSize = 0.02f;
            line[level].textColor = kStatsTextColor;
        }
    }
    labelPave.fillColor = 920;
    labelPave.cannotMove = true;
    labelPave.borderSize = 1;
    labelPave.lines = {&statsTitle[UNFILTERED]};
}

// The caller must have checked that axis is not null. Only the x range is set here: the y range is
// left to the two-dimensional overload, since y holds counts in a one-dimensional plot.
void CTHisto::restoreTitles(velk::root::Axis &x, velk::root::Axis &y) const {
    x.SetRangeUser(axis->x0, axis->x1);
    x.SetTitle(axis->xTitle.toStdString());
    x.SetTitleColor(axis->xTitleColor);
    x.SetTitleOffset(axis->xTitleOffset);
    y.SetTitle(axis->yTitle.toStdString());
    y.SetTitleColor(axis->yTitleColor);
    y.SetTitleOffset(axis->yTitleOffset);
}

void CTHisto::RestoreAxisProperties(Histo1D *histo) const {
    if (histo != nullptr && axis)
        restoreTitles(histo->GetXaxis(), histo->GetYaxis());
}

void CTHisto::RestoreAxisProperties(Histo2D *histo) const {
    if (histo == nullptr || !axis)
        return;
    restoreTitles(histo->GetXaxis(), histo->GetYaxis());
    histo->GetYaxis().SetRangeUser(axis->y0, axis->y1);
    histo->GetZaxis().SetLabelSize(axis->zLabelSize);
}

bool CTHisto::hasHisto(filterLevel_t level) const {
    return histo1D[level] != nullptr || histo2D[level] != nullptr;
}

std::unique_ptr<CTHisto::Histo1D> CTHisto::CloneHisto1DObj(filterLevel_t level) const {
    return histo1D[level] ? histo1D[level]->Clone() : nullptr;
}

std::unique_ptr<CTHisto::Histo2D> CTHisto::CloneHisto2DObj(filterLevel_t level) const {
    return histo2D[level] ? histo2D[level]->Clone() : nullptr;
}

int CTHisto::GetNbinsX() const {
    if (histo2D[UNFILTERED])
        return histo2D[UNFILTERED]->GetNbinsX();
    return histo1D[UNFILTERED] ? histo1D[UNFILTERED]->GetNbinsX() : 0;
}

int CTHisto::GetNbinsY() const {
    return histo2D[UNFILTERED] ? histo2D[UNFILTERED]->GetNbinsY() : 0;
}

void CTHisto::SetBinContent(filterLevel_t level, int bin, double content) {
    Histo1D *h = histo1D[level].get();
    if (h == nullptr)
        return;
    // The count is read first and set again afterwards, so whatever SetBinContent does to it is
    // overridden. It grows by the content: 10 entries and a bin set to 4 give 14.
    const double entries = h->GetEntries();
    h->SetBinContent(bin, content);
    h->SetEntries(entries + content);
}

void CTHisto::SetBinContent(filterLevel_t level, int binx, int biny, double content) {
    Histo2D *h = histo2D[level].get();
    if (h == nullptr)
        return;
    const double entries = h->GetEntries();
    h->SetBinContent(binx, biny, content);
    h->SetEntries(entries + content);
}

double CTHisto::GetBinContent(filterLevel_t level, int binx, int biny) const {
    if (histo1D[level])
        return histo1D[level]->GetBinContent(binx);
    if (histo2D[level])
        return histo2D[level]->GetBinContent(binx, biny);
    return 0.0;
}

void CTHisto::ResetAll() {
    for (int level = 0; level < FILTER_LEVEL_COUNT; ++level) {
        if (histo1D[level])
            histo1D[level]->Reset();
        if (histo2D[level])
            histo2D[level]->Reset();
    }
}

void CTHisto::SetName(const QString &newName) {
    name = newName;
    for (int level = 0; level < FILTER_LEVEL_COUNT; ++level) {
        const std::string levelText = levelName(level).toStdString();
        if (histo1D[level])
            histo1D[level]->SetName(levelText);
        if (histo2D[level])
            histo2D[level]->SetName(levelText);
        statsTitle[level].text = levelText;
        statsTitle[level].x = 0.0;
        statsTitle[level].y = 0.0;
    }
}

// Writes from a clone so that cleaning the name for the file does not rename the histogram on
// show. A level that does not exist counts as success, so a caller can write every level without
// testing first.
rootfile::RootStatus CTHisto::Write(filterLevel_t level, const RootDirectory &where) const {
    if (is2D && histo2D[level]) {
        auto copy = histo2D[level]->Clone();
        copy->SetName(cleanedObjectName(QString::fromStdString(copy->GetName())).toStdString());
        return writeRootObject(where, *copy);
    }
    if (histo1D[level]) {
        auto copy = histo1D[level]->Clone();
        copy->SetName(cleanedObjectName(QString::fromStdString(copy->GetName())).toStdString());
        return writeRootObject(where, *copy);
    }
    return rootfile::RootStatus::success();
}

// Only stores the polynomial; bin edges move when enableCalibration runs. The axis is an array
// index, so values outside X and Y are dropped.
void CTHisto::setCalibrationCoefficients(const CalibrationCoefficient &c, axisType_t a) {
    if (a < AXIS_X || a > AXIS_Y)
        return;
    calibration[a] = c;
    coefficientsSet[a] = true;
}

// Solves c0 + c1*x + c2*x^2 = e for x, taking the root with the plus sign. With c = (0, 1, 1) and
// e = 6 this gives (sqrt(1 + 24) - 1) / 2 = 2. A zero c2 needs its own branch, since the quadratic
// formula would divide by zero: c = (1, 2, 0) and e = 7 give 3.
double CTHisto::getInvertedValue(double e, axisType_t a) const {
    const auto &c = calibration[a].coefficients;
    const double d = e - c[0];
    if (c[2] == 0.0)
        return d / c[1];
    return (std::sqrt(c[1] * c[1] + 4.0 * c[2] * d) - c[1]) / (2.0 * c[2]);
}

// Gives the levels the edges that the calibrated flags select, so those flags and the edge vectors
// must be up to date before the call. The axis record is applied again after the new bins.
void CTHisto::applyEdges() {
    const QVector<double> &xe = calibrated[AXIS_X] ? xCalEdges : xEdges;
    const QVector<double> &ye = calibrated[AXIS_Y] ? yCalEdges : yEdges;
    // Raw edges are uniform: fixed bins keep the fill a single product.
    const bool uniform = !calibrated[AXIS_X] && !calibrated[AXIS_Y];
    for (auto &h : histo1D) {
        if (!h)
            continue;
        if (uniform && !xe.isEmpty())
            h->SetBins(nbinsX, xe.front(), xe.back());
        else
            h->SetBins(nbinsX, span(xe));
        RestoreAxisProperties(h.get());
    }
    for (auto &h : histo2D) {
        if (!h)
            continue;
        // If the two-dimensional SetBins refuses the edge lists, the plot falls back to uniform
        // bins over the raw range.
        if (uniform && !xe.isEmpty() && !ye.isEmpty())
            h->SetBins(nbinsX, xe.front(), xe.back(), nbinsY, ye.front(), ye.back());
        else if (!h->SetBins(nbinsX, span(xe), nbinsY, span(ye)))
            h->SetBins(nbinsX, xmin, xmax, nbinsY, ymin, ymax);
        RestoreAxisProperties(h.get());
    }
}

bool CTHisto::enableCalibration(bool on, axisType_t a) {
    // Only energy axes have calibrated edges to switch to.
    if (a == AXIS_X) {
        if (xCalEdges.size() != xEdges.size() || xEdges.isEmpty())
            return false;
    } else if (a == AXIS_Y) {
        if (!is2D || yCalEdges.size() != yEdges.size() || yEdges.isEmpty())
            return false;
    } else {
        return false;
    }
    QString &title = a == AXIS_X ? axis->xTitle : axis->yTitle;
    short &titleColor = a == AXIS_X ? axis->xTitleColor : axis->yTitleColor;
    double &lo = a == AXIS_X ? axis->x0 : axis->y0;
    double &hi = a == AXIS_X ? axis->x1 : axis->y1;
    if (!on) {
        title = kAdcTitle;
        titleColor = 1;
        lo = getInvertedValue(lo, a);
        hi = getInvertedValue(hi, a);
        if (!calibrated[a])
            return true;
        calibrated[a] = false;
        applyEdges();
        return true;
    }
    title = calibration[a].unit;
    titleColor = kCalibratedTitleColor;
    lo = getConvertedValue(lo, a);
    hi = getConvertedValue(hi, a);
    if (!coefficientsSet[a])
        return false;
    if (calibrated[a])
        return true;
    // Converted into a local vector first, so a refused polynomial leaves the stored edges and the
    // bins unchanged. With c = (0, 4, -1), raw edges 0, 1, 2, 3 would become 0, 3, 4, 3, which
    // falls at the end and is refused.
    const QVector<double> &raw = a == AXIS_X ? xEdges : yEdges;
    QVector<double> converted(raw.size());
    for (int i = 0; i < raw.size(); ++i)
        converted[i] = getConvertedValue(raw[i], a);
    // A polynomial that does not rise over the range gives no binning.
    if (!increasing(converted))
        return false;
    (a == AXIS_X ? xCalEdges : yCalEdges) = converted;
    calibrated[a] = true;
    applyEdges();
    return true;
}

double CTHisto::getXmax(bool inCalibratedUnits) const {
    return inCalibratedUnits ? getConvertedValue(xmax, AXIS_X) : xmax;
}

// Gives the edge in raw units whichever way the histogram is shown: with c = (0, 2, 0) and
// calibration on, a bin edge at 200 comes back as 100. Two-dimensional plots and levels that do
// not exist give 0.
double CTHisto::GetBinLowEdge(filterLevel_t level, int bin) const {
    const Histo1D *h = histo1D[level].get();
    if (is2D || h == nullptr)
        return 0.0;
    const double edge = h->GetBinLowEdge(bin);
    return calibrated[AXIS_X] ? getInvertedValue(edge, AXIS_X) : edge;
}

double CTHisto::GetCalibratedBinLowEdge(filterLevel_t level, int bin) const {
    const Histo1D *h = histo1D[level].get();
    if (is2D || h == nullptr)
        return 0.0;
    const double edge = h->GetBinLowEdge(bin);
    return calibrated[AXIS_X] ? edge : getConvertedValue(edge, AXIS_X);
}

// Replaces the levels with new ones, so the counts are lost. When the configuration no longer
// gives this plot data, the old levels are dropped and none are built.
void CTHisto::rebuild1D(int n, double lo, double hi) {
    const bool valid = isValid();
    for (int level = 0; level < FILTER_LEVEL_COUNT; ++level) {
        histo1D[level].reset();
        if (!valid)
            continue;
        histo1D[level] = newLevel<Histo1D>(levelName(level).toStdString(), "", n, lo, hi);
        RestoreAxisProperties(histo1D[level].get());
    }
}

// Builds on the uniform range and then lets applyEdges lay the current edges over it. Callers must
// therefore recompute the edges they change first, or the new histograms would get edges for the
// old bin count or range. Counts are lost as in rebuild1D.
void CTHisto::rebuild2D() {
    const bool valid = isValid();
    for (int level = 0; level < FILTER_LEVEL_COUNT; ++level) {
        histo2D[level].reset();
        if (valid)
            histo2D[level] = newLevel<Histo2D>(levelName(level).toStdString(), "", nbinsX,
                                                       xmin, xmax, nbinsY, ymin, ymax);
    }
    applyEdges();
}

// Copies the edges back from the histogram. Bins are numbered from 1, so edge i is the low edge of
// bin i + 1, and the last one is the low edge of the overflow bin, the upper end of the axis. The
// vector's size sets how many are read, so it must already fit the bin count; without an
// UNFILTERED level the edges stay as they were.
void CTHisto::edgesFromUnfiltered() {
    if (is2D) {
        const Histo2D *h = histo2D[UNFILTERED].get();
        if (h == nullptr)
            return;
        for (int i = 0; i < xEdges.size(); ++i)
            xEdges[i] = h->GetXaxis().GetBinLowEdge(i + 1);
        for (int j = 0; j < yEdges.size(); ++j)
            yEdges[j] = h->GetYaxis().GetBinLowEdge(j + 1);
        return;
    }
    const Histo1D *h = histo1D[UNFILTERED].get();
    if (h == nullptr)
        return;
    for (int i = 0; i < xEdges.size(); ++i)
        xEdges[i] = h->GetBinLowEdge(i + 1);
}

// Spreads n + 1 edges evenly: 0 to 10 in 5 bins has width 2 and edges 0, 2, 4, 6, 8, 10. n must be
// at least 1, as it divides the range. Calibrated edges, where asked for, are converted here too
// so both vectors keep one size, which enableCalibration tests.
void CTHisto::uniformEdges(QVector<double> &edges, QVector<double> *calEdges, double lo, double hi,
                           int n, axisType_t a) const {
    edges = QVector<double>(n + 1);
    const double width = (hi - lo) / n;
    for (int i = 0; i <= n; ++i)
        edges[i] = width * i + lo;
    if (calEdges == nullptr)
        return;
    *calEdges = QVector<double>(n + 1);
    for (int i = 0; i <= n; ++i)
        (*calEdges)[i] = getConvertedValue(edges[i], a);
}

// Rebuilds work in ns; the shown time unit comes back afterwards.
template <typename Work> void CTHisto::inNanoseconds(axisType_t a, Work &&work) {
    // The range limits of a time axis are in ns and do not follow the shown unit, so bins built
    // from them on an axis showing us would be 1000 times off. The unit is saved first because
    // timeAxisRescale overwrites it; both calls do nothing when ns is already shown.
    const timeUnit_t shown = timeUnit;
    timeAxisRescale(TIME_NS, a);
    work();
    timeAxisRescale(shown, a);
}

void CTHisto::rebuildUniform1D() {
    inNanoseconds(AXIS_X, [this] {
        rebuild1D(nbinsX, xmin, xmax);
        edgesFromUnfiltered();
    });
}

void CTHisto::rebuildUniformY() {
    inNanoseconds(AXIS_Y, [this] {
        uniformEdges(yEdges, plotType == ENERGY_ENERGY ? &yCalEdges : nullptr, ymin, ymax, nbinsY,
                     AXIS_Y);
        rebuild2D();
    });
}

void CTHisto::SetXmin(double v) {
    if (is2D)
        return;
    xmin = v;
    rebuildUniform1D();
}

void CTHisto::SetXmax(double v) {
    xmax = v;
    if (is2D) {
        uniformEdges(xEdges, &xCalEdges, xmin, xmax, nbinsX, AXIS_X);
        rebuild2D();
        return;
    }
    rebuildUniform1D();
}

void CTHisto::SetYmin(double v) {
    if (!is2D)
        return;
    ymin = v;
    rebuildUniformY();
}

void CTHisto::SetYmax(double v) {
    if (!is2D)
        return;
    ymax = v;
    rebuildUniformY();
}

void CTHisto::RebinX(int n) {
    // A bin count below 1 gives no binning.
    if (n < 1)
        return;
    // Throws before anything is changed, so a refused count leaves the plot as it was.
    requireBinning(n, is2D ? nbinsY : 1, is2D && isValid());
    if (is2D) {
        nbinsX = n;
        uniformEdges(xEdges, &xCalEdges, xmin, xmax, n, AXIS_X);
        rebuild2D();
        return;
    }
    switch (plotType) {
    case ENERGY:
        nbinsX = n;
        // One ADC channel per bin from xmin = 0.
        xmax = n;
        // With xmin 0 and n 4096 the edges run 0, 1, 2 and so on to 4096. No isValid test is
        // needed before the levels are built, since holdsLevels accepts ENERGY for any channel.
        uniformEdges(xEdges, &xCalEdges, xmin, xmax, n, AXIS_X);
        for (int level = 0; level < FILTER_LEVEL_COUNT; ++level) {
            const std::string levelText = levelName(level).toStdString();
            histo1D[level] = calibrated[AXIS_X]
                                 ? newLevel<Histo1D>(levelText, "", n, span(xCalEdges))
                                 : newLevel<Histo1D>(levelText, "", n, xmin, xmax);
            RestoreAxisProperties(histo1D[level].get());
        }
        break;
    case PSD:
    case TIME_DISTRIBUTION:
    case DELTA_T:
        inNanoseconds(AXIS_X, [this, n] {
            // Stored only inside the callback: the rescale to ns before it still walks the old
            // histogram with the old nbinsX.
            nbinsX = n;
            rebuild1D(n, xmin, xmax);
            // Resized before the read-back, which fills only as many edges as the vector holds;
            // going from 100 to 200 bins, the old 101 would leave half the axis out.
            xEdges = QVector<double>(n + 1, 0.0);
            edgesFromUnfiltered();
        });
        break;
    default:
        nbinsX = n;
        break;
    }
}

void CTHisto::RebinY(int n) {
    if (!is2D || n < 1)
        return;
    requireBinning(nbinsX, n, isValid());
    inNanoseconds(AXIS_Y, [this, n] {
        // Set after the change to ns, because timeAxisRescale reads nbinsY + 1 edges from the old
        // histogram.
        nbinsY = n;
        uniformEdges(yEdges, &yCalEdges, ymin, ymax, n, AXIS_Y);
        rebuild2D();
    });
}

void CTHisto::UnZoom() {
    // The axis record is reset along with the histograms, because RestoreAxisProperties would
    // otherwise bring the old zoom back at the next rebuild.
    if (is2D && histo2D[UNFILTERED]) {
        const Histo2D &h = *histo2D[UNFILTERED];
        axis->setRanges(h.GetXaxis().GetXmin(), h.GetXaxis().GetXmax(), h.GetYaxis().GetXmin(),
                        h.GetYaxis().GetXmax());
    } else if (!is2D && histo1D[UNFILTERED]) {
        axis->x0 = histo1D[UNFILTERED]->GetXaxis().GetXmin();
        axis->x1 = histo1D[UNFILTERED]->GetXaxis().GetXmax();
    }
    // Every level: the filtered view draws over the unfiltered one, whose
    // axes frame the pad and take the zoom.
    for (int level = 0; level < FILTER_LEVEL_COUNT; ++level) {
        if (histo1D[level])
            histo1D[level]->UnZoom();
        if (histo2D[level])
            histo2D[level]->UnZoom();
    }
    if (rateHisto)
        rateHisto->UnZoom();
}

void CTHisto::SetXRangeUser() {
    for (int level = 0; level < FILTER_LEVEL_COUNT; ++level) {
        if (histo1D[level])
            histo1D[level]->GetXaxis().SetRangeUser(axis->x0, axis->x1);
        if (histo2D[level])
            histo2D[level]->GetXaxis().SetRangeUser(axis->x0, axis->x1);
    }
    if (rateHisto)
        rateHisto->GetXaxis().SetRangeUser(axis->x0, axis->x1);
}

void CTHisto::SetYRangeUser() {
    for (int level = 0; level < FILTER_LEVEL_COUNT; ++level) {
        // A one-dimensional y range limits the counts and is set on the histogram itself; in two
        // dimensions y is a binned axis.
        if (histo1D[level])
            histo1D[level]->SetYRangeUser(axis->y0, axis->y1);
        if (histo2D[level])
            histo2D[level]->GetYaxis().SetRangeUser(axis->y0, axis->y1);
    }
    if (rateHisto)
        rateHisto->SetYRangeUser(axis->y0, axis->y1);
}

// Switches the shown unit by multiplying range and bin edges: from ns to us f is 1e-9 / 1e-6 =
// 0.001, so an edge at 5000 becomes 5. Unknown units and the current one are ignored, which keeps
// the table lookups in bounds. xEdges, yEdges and the range limits stay in ns.
void CTHisto::timeAxisRescale(timeUnit_t unit, axisType_t a) {
    if (unit < TIME_NS || unit > TIME_MS || unit == timeUnit)
        return;
    const bool knownUnit = timeUnit >= TIME_NS && timeUnit <= TIME_MS;
    const double f = knownUnit ? kUnitSeconds[timeUnit] / kUnitSeconds[unit] : 1.0;
    const QString title = QString::fromLatin1(kTimeTitle[unit]);
    if (a == AXIS_X) {
        axis->xTitle = title;
        axis->x0 *= f;
        axis->x1 *= f;
        // Edges are read from the histogram, not from xEdges, since they must be in the current
        // unit for f to fit. They are all taken before the loop, because it gives this same level
        // new bins.
        if (const Histo1D *u = histo1D[UNFILTERED].get()) {
            std::vector<double> edges(static_cast<std::size_t>(nbinsX) + 1);
            for (int i = 0; i <= nbinsX; ++i)
                edges[i] = u->GetBinLowEdge(i + 1) * f;
            for (auto &h : histo1D) {
                if (!h)
                    continue;
                h->SetBins(nbinsX, edges);
                RestoreAxisProperties(h.get());
            }
        }
    } else if (a == AXIS_Y) {
        axis->yTitle = title;
        axis->y0 *= f;
        axis->y1 *= f;
        if (const Histo2D *u = histo2D[UNFILTERED].get()) {
            std::vector<double> xe(static_cast<std::size_t>(nbinsX) + 1);
            std::vector<double> ye(static_cast<std::size_t>(nbinsY) + 1);
            for (int i = 0; i <= nbinsX; ++i)
                xe[i] = u->GetXaxis().GetBinLowEdge(i + 1);
            for (int j = 0; j <= nbinsY; ++j)
                ye[j] = u->GetYaxis().GetBinLowEdge(j + 1) * f;
            for (auto &h : histo2D) {
                if (!h)
                    continue;
                h->SetBins(nbinsX, xe, nbinsY, ye);
                RestoreAxisProperties(h.get());
            }
        }
    }
    // Changed last, as f was worked out from the old unit.
    timeUnit = unit;
    timeScale = kUnitScale[unit];
}
