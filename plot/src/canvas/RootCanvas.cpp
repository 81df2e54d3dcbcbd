/*
 * Shows one pad in a QCustomPlot and turns mouse input into axis zooms, cuts, calibration points
 * and ROI edges. Drawing has two stages: paint rebuilds the plot from the pad and view at once,
 * while the replot waits until repaintModified goes through the shared set of modified canvases.
 * Mouse positions pass through HandleInput, which records them for userPosition; the state of the
 * owning histogram window then decides what a press or move means. Lines and boxes belong to the
 * canvas and the pad only refers to them, so they must leave the pad before they are destroyed.
 */
#include "canvas/RootCanvas.h"

#include "analysis/DataProcess.h"
#include "dpp/DPPBoard.h"
#include "dpp/DPPChannel.h"
#include "dpp/Configuration.h"
#include "guiIO/StdOut.h"
#include "root/CTHisto.h"
#include "canvas/CanvasPdf.h"
#include "core/Markup.h"
#include "canvas/HistoWindowView.h"

#include <qcustomplot.h>

#include <QMenu>
#include <QMouseEvent>
#include <QSet>
#include <QThread>

#include <climits>
#include <cmath>

namespace {

constexpr short kCutColor = 632;
constexpr short kCutFillStyle = 3004;
constexpr short kCalibrationColor = 870;
constexpr short kCursorColor = 1;
constexpr unsigned long kConfirmPauseMs = 500;

// A page's name in a PDF's outline: the print option's "Title:" text, else
// the canvas's own title.
QString pageTitle(const QString &option, const QString &canvasTitle) {
    static const QString titleOption = QStringLiteral("Title:");
    if (option.startsWith(titleOption))
        return option.mid(titleOption.size());
    return QString::fromStdString(velk::root::renderMarkup(canvasTitle.toStdString()));
}

// Shared by the canvases of the process. Being a set, it holds a canvas once however often it was
// updated between two ticks. It stores plain pointers, which is why the destructor takes its
// canvas out.
QSet<RootCanvas *> &modifiedCanvases() {
    static QSet<RootCanvas *> canvases;
    return canvases;
}

// Converting a double outside the range of int is undefined, and a coordinate far off the axis can
// give such a pixel, so the value is limited first.
int clampedPixel(double pixel) {
    return static_cast<int>(std::clamp(pixel, double(INT_MIN), double(INT_MAX)));
}

} // namespace

// plotType is set in the initialiser list because the autoscale resets at the end read it.
RootCanvas::RootCanvas(plotType_t type, QWidget *parent, QWidget *ownerWindow)
    : QWidget(parent), plotType(type) {
    setMinimumSize(300, 200);
    setUpdatesEnabled(true);
    setAttribute(Qt::WA_MouseTracking);

    plot = new QCustomPlot(this);
    // The canvas handles the pointer itself; the plot only paints.
    plot->setAttribute(Qt::WA_TransparentForMouseEvents);
    plot->axisRect()->setupFullAxesBox(true);
    plot->setGeometry(rect());
    // Set by hand beside the geometry, since Qt holds back the resize event of a widget not yet
    // shown and pixel conversions depend on the viewport.
    plot->setViewport(rect());
    view.plotType = type;

    roiHighlight.Attributes().lineColor = 418;
    roiHighlight.Attributes().fillColor = 407;

    addRoiAction = new QAction(QStringLiteral("Add ROI"), this);
    deleteRoiAction = new QAction(QStringLiteral("Delete ROI"), this);
    deleteAllRoisAction = new QAction(QStringLiteral("Delete all ROIs"), this);
    connect(addRoiAction, &QAction::triggered, this, &RootCanvas::AddRoi_Clicked);
    connect(deleteRoiAction, &QAction::triggered, this, &RootCanvas::DeleteRoi_Clicked);
    connect(deleteAllRoisAction, &QAction::triggered, this, &RootCanvas::DeleteAllRois_Clicked);

    // Each pointer is null when the owner window is of another type or absent. The mouse handlers
    // test for that before they use the window.
    histoWindow = dynamic_cast<HistoWindowView *>(ownerWindow);
    histoWindow2D = dynamic_cast<HistoWindow2DView *>(ownerWindow);
    resetYAutoscale();
    resetXAutoscale();
}

RootCanvas::~RootCanvas() {
    modifiedCanvases().remove(this);
    // These lines are held by plain pointers, unlike the cut, cursor and calibration marker lines,
    // so they need deleting here.
    qDeleteAll(calibrationLines);
}

velk::root::Pad &RootCanvas::cd(int) {
    return canvas;
}

// Callers such as drawOwned and Print already hold canvasMutex when they get here, so the mutex
// has to be recursive.
void RootCanvas::paint() {
    QMutexLocker lock(&canvasMutex);
    paintPad(*plot, canvas, view);
    // Lay the plot out now, so frame and pixel conversions are those of
    // what was just drawn.
    QCPLayoutGrid *layout = plot->plotLayout();
    layout->update(QCPLayoutElement::upPreparation);
    layout->update(QCPLayoutElement::upMargins);
    layout->update(QCPLayoutElement::upLayout);
}

// Rebuilds the plot at once but leaves the replot to the next repaintModified, so several updates
// between two ticks cost one replot. The argument is ignored.
void RootCanvas::Update(bool) {
    // The frame cannot be dragged here: only the axes zoom.
    paint();
    modifiedCanvases().insert(this);
}

void RootCanvas::repaintModified() {
    // The set is emptied before the loop, so a canvas marked while the others replot is kept for
    // the next tick and the set being walked does not change.
    const QSet<RootCanvas *> canvases = std::exchange(modifiedCanvases(), {});
    for (RootCanvas *c : canvases)
        c->plot->replot(QCustomPlot::rpQueuedRefresh);
}

void RootCanvas::repaintNow() {
    paint();
    // What was just rebuilt is replotted on the next line, so a pending tick for this canvas would
    // only repeat the work.
    modifiedCanvases().remove(this);
    plot->replot(QCustomPlot::rpImmediateRefresh);
}

void RootCanvas::Resize(const char *) {
    QMutexLocker lock(&canvasMutex);
    plot->setGeometry(rect());
    plot->setViewport(rect());
}

// Forgets the zooms along with the pad's objects, but keeps the log scale and grid settings.
// Nothing is repainted until the next Update.
void RootCanvas::Clear(const char *) {
    QMutexLocker lock(&canvasMutex);
    canvas.Clear();
    view.zoomX.reset();
    view.zoomY.reset();
}

void RootCanvas::SetLogy(bool on) {
    QMutexLocker lock(&canvasMutex);
    view.logY = on;
    // A Y zoom chosen on one scale may not fit the other: a lower end of 0, for example, has no
    // place on a log axis.
    view.zoomY.reset();
}

bool RootCanvas::SaveAs(const char *fileName, const char *) {
    QMutexLocker lock(&canvasMutex);
    const QString name = QString::fromUtf8(fileName);
    // Rebuilds first, so the saved image shows the pad as it is now and not as it was at the last
    // tick.
    paint();
    if (name.endsWith(QLatin1String(".png"), Qt::CaseInsensitive))
        return plot->savePng(name);
    if (name.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive))
        return plot->savePdf(name);
    return false;
}

// The last character of the name selects the action: "a.pdf[" opens a document, "a.pdf" adds a
// page to it and "a.pdf]" closes it. A plain name that is not open yet gives a file of one page,
// opened and closed within this call.
bool RootCanvas::Print(const char *fileName, const char *option) {
    QMutexLocker lock(&canvasMutex);
    QString name = QString::fromUtf8(fileName);
    if (name.endsWith('[')) {
        name.chop(1);
        return CanvasPdf::open(name);
    }
    if (name.endsWith(']')) {
        name.chop(1);
        return CanvasPdf::close(name);
    }
    const bool single = !CanvasPdf::isOpen(name);
    if (single && !CanvasPdf::open(name))
        return false;
    // Laid out for the page, then back for the screen.
    const QRect screen = plot->viewport();
    // Frame and pixel positions follow the viewport, so the pad is painted again for the page
    // size, and once more after the screen's viewport is restored.
    plot->setViewport(QRect(QPoint(0, 0), CanvasPdf::pageSize(name)));
    paint();
    const bool printed =
        CanvasPdf::addPage(name, *plot, pageTitle(QString::fromUtf8(option), windowTitle()));
    plot->setViewport(screen);
    paint();
    if (single)
        return CanvasPdf::close(name) && printed;
    return printed;
}

double RootCanvas::GetUxmin() const {
    return plot->xAxis->range().lower;
}

double RootCanvas::GetUxmax() const {
    return plot->xAxis->range().upper;
}

// On a log axis this is the exponent, not the value: a lower end of 100 gives 2. userPosition uses
// the same convention, while frame() keeps plain values.
double RootCanvas::GetUymin() const {
    const double v = plot->yAxis->range().lower;
    return view.logY ? std::log10(v) : v;
}

double RootCanvas::GetUymax() const {
    const double v = plot->yAxis->range().upper;
    return view.logY ? std::log10(v) : v;
}

// The mode is ignored; the call only rebuilds the plot and marks it for the next tick.
void RootCanvas::SetBorderMode(short) {
    Modified();
}

void RootCanvas::SetGrid(int x, int y) {
    QMutexLocker lock(&canvasMutex);
    view.gridX = x != 0;
    view.gridY = y != 0;
}

void RootCanvas::Modified() {
    Update(false);
}

// The comparisons depend on the order of the enumerators in plotType_t, so inserting a plot type
// there can change which plots autoscale.
void RootCanvas::resetYAutoscale() {
    yAutoscale = plotType <= DELTA_T || plotType == WAVEFORM || plotType >= MCS;
}

void RootCanvas::resetXAutoscale() {
    xAutoscale = plotType == MCS;
}

// Gives plain axis values even with a log Y axis, as the coordinates of lines and boxes need.
RootCanvas::Frame RootCanvas::frame() const {
    const QCPRange x = plot->xAxis->range();
    const QCPRange y = plot->yAxis->range();
    return {x.lower, x.upper, y.lower, y.upper};
}

// The ends are copied from the present frame, so a line made before a zoom keeps its old height.
std::unique_ptr<velk::root::Line> RootCanvas::verticalLine(double x, short color) const {
    const Frame f = frame();
    return std::make_unique<velk::root::Line>(velk::root::Line{x, f.ymin, x, f.ymax, color});
}

std::unique_ptr<velk::root::Line> RootCanvas::horizontalLine(double y, short color) const {
    const Frame f = frame();
    return std::make_unique<velk::root::Line>(velk::root::Line{f.xmin, y, f.xmax, y, color});
}

// The pad gets a pointer while ownership stays with the canvas. The object must therefore live
// until removeOwned has been called for it.
void RootCanvas::drawOwned(velk::root::Drawable object) {
    QMutexLocker lock(&canvasMutex);
    cd(0).Draw(object, "");
    Update(false);
}

// Does not repaint: the object leaves the screen with the next rebuild and replot.
void RootCanvas::removeOwned(velk::root::Drawable object) {
    canvas.Remove(object);
}

void RootCanvas::DrawCutLine(double x, cutLevel_t level) {
    // level is used as an index into cutLines, so other levels are turned away first.
    if (level != CUT_LOW && level != CUT_HIGH)
        return;
    cutLines[level] = verticalLine(x, kCutColor);
    drawOwned(cutLines[level].get());
}

void RootCanvas::DrawHCutLine(double y, cutLevel_t level) {
    if (level != CUT_LOW && level != CUT_HIGH)
        return;
    // On a log axis y arrives as an exponent, as userPosition gives it, and the line needs the
    // plain value: 2 becomes 100.
    cutLines[level] = horizontalLine(view.logY ? std::pow(10.0, y) : y, kCutColor);
    drawOwned(cutLines[level].get());
}

void RootCanvas::clearCutLines() {
    for (auto &line : cutLines) {
        // Out of the pad before the line is destroyed, or the pad would be left with a dangling
        // pointer.
        if (line)
            removeOwned(line.get());
        line.reset();
    }
}

// Makes a fresh box without drawing it. Its corners are filled in later by DrawCutBox, DrawHCutBox
// or the mouse move that stretches it.
void RootCanvas::createCUTBox() {
    if (cutBox)
        removeOwned(cutBox.get());
    cutBox = std::make_unique<velk::root::Box>();
    cutBox->fillStyle = kCutFillStyle;
    cutBox->fillColor = kCutColor;
    cutBox->lineColor = kCutColor;
}

void RootCanvas::DrawCutBox(double x1, double x2) {
    createCUTBox();
    const Frame f = frame();
    *cutBox = {x1, f.ymin, x2, f.ymax, kCutColor, kCutFillStyle, kCutColor};
    drawOwned(cutBox.get());
}

void RootCanvas::DrawHCutBox(double y1, double y2) {
    createCUTBox();
    const Frame f = frame();
    *cutBox = {f.xmin, y1, f.xmax, y2, kCutColor, kCutFillStyle, kCutColor};
    drawOwned(cutBox.get());
}

void RootCanvas::clearCutBox() {
    if (cutBox)
        removeOwned(cutBox.get());
    cutBox.reset();
}

// Clears only the flags; the old values stay in cutEdges. The next press in cut selection then
// counts as the first edge again.
void RootCanvas::resetCUTdefinition() {
    cutEdgeDefined[0] = cutEdgeDefined[1] = false;
}

void RootCanvas::clearCursorLine() {
    if (cursorLine)
        removeOwned(cursorLine.get());
    cursorLine.reset();
}

void RootCanvas::resetROIdefinition() {
    roiEdgeDefined[0] = roiEdgeDefined[1] = false;
}

// _lh is 0 for the low edge and 1 for the high one. _x must be uncalibrated, as the edges stored
// by leftPress are, because moveHighlight applies the calibration to it.
void RootCanvas::roiEdge_typed(double _x, int _lh) {
    if (_lh != 0 && _lh != 1)
        return;
    roiEdgeDefined[_lh] = true;
    roiEdges[_lh] = _x;
}

void RootCanvas::drawCalibrationLine(int id, double x) {
    // An id equal to the size appends, a smaller one replaces. With two lines, ids 0 and 1
    // replace, 2 appends and 3 is ignored, since it would leave a gap.
    if (id < 0 || id > calibrationLines.size())
        return;
    // Clearing takes the entry out of the list, and the insert below puts the new line back at the
    // same id.
    if (id < calibrationLines.size())
        clearCalibrationLine(id);
    velk::root::Line *line = verticalLine(x, kCalibrationColor).release();
    drawOwned(line);
    calibrationLines.insert(id, line);
}

void RootCanvas::clearCalibrationLine(int id) {
    if (id >= 0 && id < calibrationLines.size()) {
        removeOwned(calibrationLines[id]);
        delete calibrationLines[id];
        // Later lines move down by one: clearing id 0 of three leaves ids 0 and 1.
        calibrationLines.remove(id);
    }
    QMutexLocker lock(&canvasMutex);
    Update(false);
}

void RootCanvas::AddRoi_Clicked() {
    emit addRoiTableRow();
}

// Uses histoWindow without a test, so callers must have ruled out null, as both delete handlers
// do.
void RootCanvas::saveRoisAndRefresh() {
    DataProcess::i()->SaveROIs(QString(), -1, -1);
    histoWindow->updateRoiWidget(false);
}

void RootCanvas::DeleteRoi_Clicked() {
    // menuRoiIndex was set by rightPress for the pointer position at which the menu opened; a
    // negative value means no ROI was there.
    if (histoWindow == nullptr || menuRoiIndex < 0)
        return;
    DataProcess::i()->RemoveROI(histoWindow->getCurrentHistoIndex(), histoWindow->getType(),
                                static_cast<unsigned>(menuRoiIndex));
    saveRoisAndRefresh();
    histoWindow->rootMouseReleased();
}

void RootCanvas::DeleteAllRois_Clicked() {
    if (histoWindow == nullptr)
        return;
    const unsigned ch = histoWindow->getCurrentHistoIndex();
    const plotType_t type = histoWindow->getType();
    DataProcess::i()->ClearAllROIs(ch, type);
    saveRoisAndRefresh();
    histoWindow->setRoiWidgetReadonlyMode(false);
    histoWindow->rootMouseReleased();
}

void RootCanvas::HandleInput(InputEvent event, int px, int py) {
    // Recorded for every kind of event, because userPosition works from this point. Motion events
    // do nothing more here.
    lastEvent = QPoint(px, py);
    const QRect r = plot->axisRect()->rect();
    switch (event) {
    case kButton1Down:
        // A drag starts only outside the frame: below it on the X axis (0), or left of it on the Y
        // axis (1). A press elsewhere cancels any earlier drag.
        if (px >= r.left() && px <= r.right() && py > r.bottom())
            drag = {0, px};
        else if (py >= r.top() && py <= r.bottom() && px < r.left())
            drag = {1, py};
        else
            drag = {};
        break;
    case kButton1Up: {
        // Takes the drag and resets it in one step, so a release without a new press cannot zoom
        // again.
        const AxisDrag d = std::exchange(drag, {});
        const int to = d.axis == 0 ? px : py;
        // Movements under 3 pixels count as a click: 100 to 102 is ignored, 100 to 103 zooms.
        if (d.axis < 0 || std::abs(to - d.from) < 3)
            break;
        QCPAxis *axis = d.axis == 0 ? plot->xAxis : plot->yAxis;
        const double a = axis->pixelToCoord(d.from);
        const double b = axis->pixelToCoord(to);
        // Sorted because the drag may go either way, and pixel Y grows downwards while the axis
        // values grow upwards.
        zoom(d.axis, PadView::Range{std::min(a, b), std::max(a, b)});
        Update(false);
        break;
    }
    default:
        break;
    }
}

// Keeps the range in view when the frame object has no range of its own to change, otherwise sets
// it on the histogram. The caller must call Update to make it visible.
void RootCanvas::zoom(int axis, PadView::Range range) {
    const velk::root::Primitive *frame = framePrimitive(canvas);
    if (frame == nullptr || std::holds_alternative<std::monostate>(frame->zoomable)) {
        (axis == 0 ? view.zoomX : view.zoomY) = range;
        return;
    }
    // The shown histogram may be the store's live one, which other threads
    // read under the plot's lock.
    std::unique_ptr<QMutexLocker> lock;
    // A result other than null also proves that histoWindow is set. The lock is held until the
    // function returns, so it covers the range change below.
    if (shownHisto() != nullptr)
        lock = DataProcess::i()->LockerPlotPtr(histoWindow->getCurrentHistoIndex(),
                                               histoWindow->getType());
    std::visit(
        [&](auto h) {
            using H = decltype(h);
            if constexpr (std::is_same_v<H, velk::root::Histogram2I *>)
                (axis == 0 ? h->GetXaxis() : h->GetYaxis()).SetRangeUser(range.lower, range.upper);
            else if constexpr (!std::is_same_v<H, std::monostate>) {
                // As on a ROOT pad: the Y axis of a 1-D histogram is its
                // minimum and maximum.
                if (axis == 0)
                    h->GetXaxis().SetRangeUser(range.lower, range.upper);
                else
                    h->SetYRangeUser(range.lower, range.upper);
            }
        },
        frame->zoomable);
}

QPointF RootCanvas::userPosition() const {
    const double x = plot->xAxis->pixelToCoord(lastEvent.x());
    const double y = plot->yAxis->pixelToCoord(lastEvent.y());
    // Same convention as GetUymin and GetUymax, so strictlyInside can compare them directly.
    return {x, view.logY ? std::log10(y) : y};
}

bool RootCanvas::strictlyInside(const QPointF &xy) const {
    return GetUxmin() < xy.x() && xy.x() < GetUxmax() && GetUymin() < xy.y() &&
           xy.y() < GetUymax();
}

bool RootCanvas::isTwoDWithYCut() const {
    return histoWindow2D != nullptr && histoWindow2D->getCUTYAct() != nullptr &&
           histoWindow2D->getCUTYAct()->isChecked();
}

// Null when there is no window or store, when the channel is out of range, or when the type lies
// outside ENERGY to TOF_ENERGY, a test that rests on the enumerator order. Callers give up on
// null.
CTHisto *RootCanvas::shownHisto() const {
    DataProcess *store = DataProcess::i();
    if (histoWindow == nullptr || store == nullptr)
        return nullptr;
    const unsigned ch = histoWindow->getCurrentHistoIndex();
    const plotType_t type = histoWindow->getType();
    if (ch >= store->channelRecords.size() || type < ENERGY || type > TOF_ENERGY)
        return nullptr;
    return store->GetHisto(ch, type);
}

// Only announces the press; the work is done by mousePressed_afterDraw, which needs a call of its
// own.
void RootCanvas::mousePressEvent(QMouseEvent *event) {
    emit mousePressed(event);
}

void RootCanvas::mousePressed_afterDraw(QMouseEvent *_e) {
    if (_e->button() == Qt::LeftButton)
        leftPress(_e);
    else if (_e->button() == Qt::RightButton)
        rightPress(_e);
}

void RootCanvas::leftPress(QMouseEvent *e) {
    const int px = qRound(e->localPos().x());
    const int py = qRound(e->localPos().y());
    if (px > plot->xAxis->coordToPixel(GetUxmax()))
        return;
    // Comes before userPosition, which reads the point stored here, and before the state tests, so
    // an axis drag can start in any state.
    HandleInput(kButton1Down, px, py);
    const QPointF xy = userPosition();
    if (plotType == WAVEFORM || plotType == CALIBRATION_FIT || plotType == MCS ||
        histoWindow == nullptr)
        return;
    if (histoWindow->is_calibration_state()) {
        if (!strictlyInside(xy))
            return;
        const Frame f = frame();
        calibrationMarker = std::make_unique<velk::root::Line>(
            velk::root::Line{xy.x(), f.ymin, xy.x(), f.ymax, kCalibrationColor});
        drawOwned(calibrationMarker.get());
        QThread::msleep(kConfirmPauseMs);
        removeOwned(calibrationMarker.get());
        calibrationMarker.reset();
        // Sends the position as shown on the axis, without the conversion to uncalibrated units
        // that ROI edges get.
        emit Xcoordinate(xy.x());
        return;
    }
    if (histoWindow->is_cutSelection_state()) {
        if (!strictlyInside(xy))
            return;
        const bool horizontal = isTwoDWithYCut();
        // Edges are numbered in the order of the clicks, not by value; reportCut sorts them
        // afterwards.
        const int edge = cutEdgeDefined[0] ? 1 : 0;
        cutEdgeDefined[edge] = true;
        if (edge == 0)
            clearCursorLine();
        cutEdges[edge] = horizontal ? xy.y() : xy.x();
        if (horizontal)
            DrawHCutLine(cutEdges[edge], static_cast<cutLevel_t>(edge));
        else
            DrawCutLine(cutEdges[edge], static_cast<cutLevel_t>(edge));
        // The first press only prepares the box, which mouse moves then stretch from this edge.
        // The second press completes the cut and reports it.
        if (edge == 0) {
            createCUTBox();
            return;
        }
        QThread::msleep(kConfirmPauseMs);
        reportCut();
        return;
    }
    if (histoWindow->is_roiSelection_state()) {
        if (!strictlyInside(xy))
            return;
        CTHisto *h = shownHisto();
        if (h == nullptr)
            return;
        const int edge = roiEdgeDefined[0] ? 1 : 0;
        if (edge == 0)
            clearCursorLine();
        roiEdgeDefined[edge] = true;
        // Kept uncalibrated; moveHighlight converts it back to the axis scale.
        roiEdges[edge] = h->getUnCalibratedValue(xy.x(), AXIS_X);
        emit roiEdge(roiEdges[edge], edge);
    }
}

// Turns the two clicked edges into a low and a high cut. It finds the variable, axis and channel
// that the plot stands for, looks up the board, converts both edges to uncalibrated values and
// sends them in ascending order.
void RootCanvas::reportCut() {
    CTHisto *h = shownHisto();
    const Configuration *config = Configuration::i();
    if (h == nullptr || config == nullptr)
        return;
    int variable = plotType2cutVariable(plotType);
    axisType_t axis = AXIS_X;
    unsigned ch = histoWindow->getCurrentHistoIndex();
    const bool yCut = isTwoDWithYCut();
    if (plotType == ENERGY_PSD) {
        axis = yCut ? AXIS_Y : AXIS_X;
        variable = yCut ? CUT_PSD : CUT_ENERGY;
    } else if (plotType == ENERGY_ENERGY) {
        variable = CUT_ENERGY;
        // The Y axis shows the other channel of the pair, so a Y cut belongs to that one: the
        // channel before in COUPLES mode (3 becomes 2), the reference channel in ONE2ALL.
        if (yCut) {
            axis = AXIS_Y;
            if (config->coincidenceMode == COUPLES)
                ch = ch - 1;
            else if (config->coincidenceMode == ONE2ALL)
                ch = static_cast<unsigned>(config->referenceChannel);
        }
    } else if (plotType == TOF_ENERGY) {
        variable = CUT_ENERGY;
    }
    // Stays -1 when no board matches the channel.
    int board = -1;
    int channelNumber = 0;
    if (const Channel *c = config->GetChannel(ch)) {
        channelNumber = static_cast<int>(c->index);
        if (const DPPChannel *d = config->GetDPPChannel(ch)) {
            for (unsigned b = 0; b < config->GetNumberOfBoards(); ++b) {
                if (config->GetBoard(b) == d->board)
                    board = static_cast<int>(b);
            }
        }
    }
    double raw[2] = {h->getUnCalibratedValue(cutEdges[0], axis),
                     h->getUnCalibratedValue(cutEdges[1], axis)};
    if (plotType == TIME_DISTRIBUTION) {
        // Brings the edges to nanoseconds whatever unit the histogram uses: 2.5 in microseconds
        // becomes 2500.
        const double toNs = h->timeUnit == TIME_US ? 1000.0 : h->timeUnit == TIME_MS ? 1e6 : 1.0;
        raw[0] *= toNs;
        raw[1] *= toNs;
    }
    // Clicks at 800 and then 300 make the second edge the low one.
    const bool ascending = cutEdges[1] > cutEdges[0];
    const double low = ascending ? raw[0] : raw[1];
    const double high = ascending ? raw[1] : raw[0];
    const auto v = static_cast<cutVariable_t>(variable);
    CommandSTDout::defineCut(v, CUT_LOW, board, channelNumber, low);
    CommandSTDout::defineCut(v, CUT_HIGH, board, channelNumber, high);
    // Reset before the signal, so a slot called directly already finds the selection finished.
    resetCUTdefinition();
    emit cutSelectionDone();
}

void RootCanvas::rightPress(QMouseEvent *e) {
    const int px = qRound(e->localPos().x());
    const int py = qRound(e->localPos().y());
    if (plotType == CALIBRATION_FIT) {
        HandleInput(kButton3Down, px, py);
        return;
    }
    // Only one-dimensional plots have ROIs.
    if (plotType > DELTA_T || histoWindow == nullptr)
        return;
    // The ROI menu stays closed while a selection or calibration is under way, when the edges are
    // still being set.
    if (!histoWindow->isRoiWidgetVisible() || histoWindow->is_roiSelection_state() ||
        histoWindow->is_cutSelection_state() || histoWindow->is_calibration_state())
        return;
    const Frame f = frame();
    const int left = clampedPixel(plot->xAxis->coordToPixel(f.xmin));
    const int right = clampedPixel(plot->xAxis->coordToPixel(f.xmax));
    const int top = clampedPixel(plot->yAxis->coordToPixel(f.ymax));
    const int bottom = clampedPixel(plot->yAxis->coordToPixel(f.ymin));
    if (px < left || px > right || py < top || py > bottom)
        return;
    CTHisto *h = shownHisto();
    if (h == nullptr)
        return;
    const bool readOnly = histoWindow->isRoiWidgetReadonly();
    QMenu menu(this);
    menu.addAction(addRoiAction);
    addRoiAction->setEnabled(!readOnly);
    const unsigned ch = histoWindow->getCurrentHistoIndex();
    const plotType_t type = histoWindow->getType();
    // ROIs are looked up by uncalibrated position, so the pointer's X is converted first.
    const double rawX = h->getUnCalibratedValue(plot->xAxis->pixelToCoord(px), AXIS_X);
    // Kept in a member because DeleteRoi_Clicked runs from inside the menu's exec and reads it
    // there.
    menuRoiIndex = DataProcess::i()->FindROIidxByPoint(ch, type, rawX);
    if (menuRoiIndex >= 0) {
        // Numbered from 1 for the user: index 0 reads "Delete ROI1".
        deleteRoiAction->setText(QStringLiteral("Delete ROI") + QString::number(menuRoiIndex + 1));
        menu.addAction(deleteRoiAction);
        deleteRoiAction->setEnabled(!readOnly);
    }
    menu.addAction(deleteAllRoisAction);
    // The index ch is within channelRecords here, because shownHisto returned a histogram for it.
    deleteAllRoisAction->setEnabled(!DataProcess::i()->channelRecords[ch].rois[type].isEmpty());
    menu.exec(e->globalPos());
}

void RootCanvas::mouseReleaseEvent(QMouseEvent *event) {
    // The ranges before the release, to compare with those after HandleInput, which has already
    // applied any zoom by the time it returns.
    const double y0 = GetUymin(), y1 = GetUymax(), x0 = GetUxmin(), x1 = GetUxmax();
    const int px = qRound(event->localPos().x());
    const int py = qRound(event->localPos().y());
    if (event->button() == Qt::LeftButton)
        HandleInput(kButton1Up, px, py);
    else if (event->button() == Qt::RightButton && plotType == CALIBRATION_FIT)
        HandleInput(kButton3Up, px, py);
    const bool yChanged = GetUymin() != y0 && GetUymax() != y1;
    const bool xChanged = GetUxmin() != x0 && GetUxmax() != x1;
    const bool ySame = GetUymin() == y0 && GetUymax() == y1;
    const bool xSame = GetUxmin() == x0 && GetUxmax() == x1;
    // Autoscaling of an axis stops only when both its ends moved and the other axis did not. X
    // going from 0-1000 to 200-600 with Y unchanged turns off xAutoscale.
    if (yChanged && xSame)
        yAutoscale = false;
    if (xChanged && ySame)
        xAutoscale = false;
    emit mouseReleased();
}

void RootCanvas::mouseMoveEvent(QMouseEvent *event) {
    const int px = qRound(event->localPos().x());
    const int py = qRound(event->localPos().y());
    const Qt::MouseButtons buttons = event->buttons();
    // With a button held, nothing but the position is recorded, so neither the cursor line nor the
    // cut box follows a drag.
    if (buttons != Qt::NoButton) {
        HandleInput(buttons & Qt::LeftButton     ? kButton1Motion
                    : buttons & Qt::MiddleButton ? kButton2Motion
                                                 : kButton3Motion,
                    px, py);
        return;
    }
    HandleInput(kMouseMotion, px, py);
    if (plotType == CALIBRATION_FIT)
        return;
    const QPointF user = userPosition();
    const double x = user.x();
    // Undoes the logarithm from userPosition, since the frame, the signal and the lines drawn
    // below use plain values.
    const double y = view.logY ? std::pow(10.0, user.y()) : user.y();
    const Frame f = frame();
    if (x < f.xmin || y < f.ymin || x > f.xmax || y > f.ymax)
        return;
    emit send_xy(QPointF(x, y));
    if (plotType == WAVEFORM || plotType == MCS || histoWindow == nullptr)
        return;
    // The cursor line follows the pointer only until the first edge is set; after that the cut box
    // or the ROI highlight takes over.
    const bool cursorWanted =
        histoWindow->is_calibration_state() ||
        (histoWindow->is_cutSelection_state() && !cutEdgeDefined[0]) ||
        (histoWindow->is_roiSelection_state() && !roiEdgeDefined[0] && !roiEdgeDefined[1]);
    if (cursorWanted) {
        clearCursorLine();
        cursorLine = isTwoDWithYCut() ? horizontalLine(y, kCursorColor)
                                      : verticalLine(x, kCursorColor);
        drawOwned(cursorLine.get());
        return;
    }
    if (histoWindow->is_cutSelection_state() && cutEdgeDefined[0]) {
        // clearCutBox may have removed the box since the first press.
        if (!cutBox)
            createCUTBox();
        // On a log axis a horizontal edge is stored as an exponent and must be raised again,
        // whereas y is already a plain value.
        const double edge = cutEdges[0];
        if (isTwoDWithYCut())
            *cutBox = {f.xmin, view.logY ? std::pow(10.0, edge) : edge, f.xmax, y, kCutColor,
                       kCutFillStyle, kCutColor};
        else
            *cutBox = {edge, f.ymin, x, f.ymax, kCutColor, kCutFillStyle, kCutColor};
        // Taken out before it is drawn again, so repeated moves do not list the box more than
        // once.
        removeOwned(cutBox.get());
        drawOwned(cutBox.get());
        return;
    }
    if (histoWindow->is_roiSelection_state())
        moveHighlight(x);
}

// Copies the bins between the fixed edge and x from the window's frozen histogram into
// roiHighlight, which is drawn over the frame. A bin counts when its centre lies strictly between
// the two.
void RootCanvas::moveHighlight(double x) {
    if (!roiEdgeDefined[0] && !roiEdgeDefined[1])
        return;
    CTHisto *freeze = histoWindow->getHistoFreeze();
    CTHisto *store = shownHisto();
    if (freeze == nullptr || freeze->GetCurrentHisto1D() == nullptr || store == nullptr)
        return;
    const velk::root::Histogram1D &h = *freeze->GetCurrentHisto1D();
    std::vector<double> edges;
    // The zeros at both ends fill the underflow and overflow places. With bins one unit wide from
    // 0, a fixed edge at 1 and x at 4, the centres 1.5, 2.5 and 3.5 are taken: edges 1, 2, 3, 4
    // and contents 0, three counts, 0.
    std::vector<double> contents{0.0};
    // With the low edge fixed the selection grows to the right, otherwise to the left from the
    // high edge. If both are set, the low one is used.
    const bool fromLow = roiEdgeDefined[0];
    const double e = store->getCalibratedValue(roiEdges[fromLow ? 0 : 1], AXIS_X);
    for (int b = 1; b <= h.GetNbinsX(); ++b) {
        const double c = h.GetBinCenter(b);
        const bool selected = fromLow ? (c > e && c < x) : (c < e && c > x);
        if (!selected)
            continue;
        edges.push_back(h.GetBinLowEdge(b));
        // True at the last selected bin, whose upper edge closes the list: n bins need n + 1
        // edges.
        if (h.GetBinCenter(b + 1) > (fromLow ? x : e))
            edges.push_back(h.GetBinLowEdge(b + 1));
        contents.push_back(h.GetBinContent(b));
    }
    contents.push_back(0.0);
    removeOwned(&roiHighlight);
    // Fewer than two edges cannot form a bin, so the highlight is emptied.
    if (edges.size() < 2) {
        roiHighlight.Reset();
    } else {
        roiHighlight.SetBins(static_cast<int>(edges.size()) - 1, edges);
        roiHighlight.SetContent(contents);
    }
    QMutexLocker lock(&canvasMutex);
    cd(0).Draw(&roiHighlight, "same][");
    Update(false);
}

// The child plot paints itself; here only its size is matched to the canvas.
void RootCanvas::paintEvent(QPaintEvent *) {
    Resize();
}

void RootCanvas::resizeEvent(QResizeEvent *) {
    Resize();
    // Lays the pad out for the new size, so later conversions from pixels are right.
    paint();
}
