/*
 * Translates a pad, an ordered list of pointers to histograms, graphs, curves, shapes and text
 * boxes, into QCustomPlot plottables and items. paintPad clears the plot, sets scales and margins,
 * takes the axis ranges from the framing primitive, and then visits the primitives in pad order.
 * Statistics boxes and legends are merely collected on that pass; finishPaves sizes them to their
 * text, moves overlapping ones apart and draws them last. Data shapes use axis coordinates, while
 * texts and boxes use pad fractions that placeInPad converts. The plot owns what is created here,
 * and the next paint removes it.
 */
#include "canvas/PadPainter.h"

#include "core/Colors.h"
#include "core/Markup.h"

#include <qcustomplot.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

using namespace velk::root;

// Number of intervals, so a curve has 401 points.
constexpr int kCurveSamples = 400;

// An index without a known colour falls back to black, so the object still shows.
QColor rootColor(short index) {
    const std::optional<Rgb> rgb = colorToRgb(index);
    return rgb ? QColor(rgb->r, rgb->g, rgb->b) : QColor(Qt::black);
}

// Either a zero colour or a zero style means no fill. Styles 3004 and 3005 become diagonal
// hatches, other values from 3001 to 3999 share one dot pattern, and the rest, such as 1001, fill
// solidly.
QBrush rootBrush(short color, short style) {
    if (style == 0 || color == 0)
        return Qt::NoBrush;
    if (style == 3004)
        return QBrush(rootColor(color), Qt::BDiagPattern);
    if (style == 3005)
        return QBrush(rootColor(color), Qt::FDiagPattern);
    if (style > 3000 && style < 4000)
        return QBrush(rootColor(color), Qt::Dense5Pattern);
    return QBrush(rootColor(color));
}

QString shown(const std::string &markup) {
    return QString::fromStdString(renderMarkup(markup));
}

// Matches in any case and at any place, so "HIST SAME" counts as an overlay that must not set the
// axes.
bool sameOverlay(const std::string &option) {
    std::string lower(option);
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    return lower.find("same") != std::string::npos;
}

// ROOT's rainbow palette (number 55); empty bins stay blank.
QCPColorGradient rainbow() {
    static constexpr double stops[9] = {0.0, 0.125, 0.25, 0.375, 0.5, 0.625, 0.75, 0.875, 1.0};
    static constexpr int red[9] = {0, 5, 15, 35, 102, 196, 208, 199, 110};
    static constexpr int green[9] = {0, 48, 124, 192, 206, 226, 97, 16, 0};
    static constexpr int blue[9] = {99, 142, 198, 201, 90, 22, 13, 8, 2};
    QCPColorGradient g;
    g.clearColorStops();
    for (int i = 0; i < 9; ++i)
        g.setColorStopAt(stops[i], QColor(red[i], green[i], blue[i]));
    // Works together with colorMap, which stores NaN in cells without a positive count.
    g.setNanHandling(QCPColorGradient::nhTransparent);
    return g;
}

struct AxesSetup {
    bool defined = false;
    double xlo = 0.0, xhi = 1.0, ylo = 0.0, yhi = 1.0;
    QString xTitle, yTitle;
    short xTitleColor = 1, yTitleColor = 1;
};

// Chooses the Y range from the shown bins. With contents from 3 to 200, a linear axis runs from 0
// to 210 and a logarithmic one from 1.5 to 400; without positive contents the logarithmic axis
// runs from 0.5 to 10.
template <typename H> void histogramYRange(const H &h, bool logY, AxesSetup &axes) {
    const Axis &x = h.GetXaxis();
    // Both start at zero, so a linear range includes the zero line even when the contents are far
    // from it.
    double top = 0.0;
    double bottom = 0.0;
    double smallestPositive = std::numeric_limits<double>::infinity();
    for (int b = x.GetFirst(); b <= x.GetLast(); ++b) {
        const double c = h.GetBinContent(b);
        top = std::max(top, c);
        bottom = std::min(bottom, c);
        if (c > 0.0)
            smallestPositive = std::min(smallestPositive, c);
    }
    if (logY) {
        axes.ylo = std::isfinite(smallestPositive) ? smallestPositive * 0.5 : 0.5;
        axes.yhi = top > 0.0 ? top * 2.0 : 10.0;
    } else {
        axes.ylo = bottom < 0.0 ? bottom * 1.05 : 0.0;
        axes.yhi = top > 0.0 ? top * 1.05 : 1.0;
    }
    // A stored limit overrides the computed one, but a logarithmic axis cannot start at zero or
    // below, so such a minimum is passed over there.
    if (h.GetMinimumStored() != kUnsetLimit && (!logY || h.GetMinimumStored() > 0.0))
        axes.ylo = h.GetMinimumStored();
    // Compared with the lower limit as it now stands, so the minimum has to be settled first; a
    // maximum at or below it would turn the range over.
    if (h.GetMaximumStored() != kUnsetLimit && h.GetMaximumStored() > axes.ylo)
        axes.yhi = h.GetMaximumStored();
}

void axisTitles(const Axis &x, const Axis &y, AxesSetup &axes) {
    axes.xTitle = shown(x.GetTitle());
    axes.yTitle = shown(y.GetTitle());
    axes.xTitleColor = x.GetTitleColor();
    axes.yTitleColor = y.GetTitleColor();
}

template <typename H> AxesSetup axesOf1D(const H &h, bool logY) {
    AxesSetup axes;
    axes.defined = true;
    const Axis &x = h.GetXaxis();
    axes.xlo = x.GetBinLowEdge(x.GetFirst());
    axes.xhi = x.GetBinUpEdge(x.GetLast());
    histogramYRange(h, logY, axes);
    axisTitles(x, h.GetYaxis(), axes);
    return axes;
}

// Both ranges come from bin edges here; the contents go to the colour scale, so logY plays no
// part.
AxesSetup axesOf2D(const Histogram2I &h) {
    AxesSetup axes;
    axes.defined = true;
    const Axis &x = h.GetXaxis();
    const Axis &y = h.GetYaxis();
    axes.xlo = x.GetBinLowEdge(x.GetFirst());
    axes.xhi = x.GetBinUpEdge(x.GetLast());
    axes.ylo = y.GetBinLowEdge(y.GetFirst());
    axes.yhi = y.GetBinUpEdge(y.GetLast());
    axisTitles(x, y, axes);
    return axes;
}

AxesSetup axesOfFrame(const GraphFrame &f) {
    AxesSetup axes;
    axes.defined = true;
    axes.xlo = f.xFirst;
    axes.xhi = f.xLast;
    axes.ylo = f.yFirst;
    axes.yhi = f.yLast;
    axes.xTitle = shown(f.xTitle);
    axes.yTitle = shown(f.yTitle);
    axes.xTitleColor = f.xTitleColor;
    axes.yTitleColor = f.yTitleColor;
    return axes;
}

// Gives nothing for kinds that carry no axes. The four kinds handled here must match those
// framePrimitive accepts, because paintPad dereferences the result without a test.
std::optional<AxesSetup> axesOf(const Drawable &object, bool logY) {
    if (auto h = std::get_if<const Histogram1D *>(&object))
        return axesOf1D(**h, logY);
    if (auto h = std::get_if<const Histogram1I *>(&object))
        return axesOf1D(**h, logY);
    if (auto h = std::get_if<const Histogram2I *>(&object))
        return axesOf2D(**h);
    if (auto f = std::get_if<const GraphFrame *>(&object))
        return axesOfFrame(**f);
    return std::nullopt;
}

// The width of a legend row's marker and line, in pixels.
constexpr double kLegendSwatchPx = 26.0;

// 2.2 % of the plot height, held between 9 and 13 pixels: a height of 550 gives 12.
int legendFontPx(const QCustomPlot &plot) {
    return std::clamp(int(0.022 * plot.viewport().height()), 9, 13);
}

// The swatch, the widest label and a margin.
double legendWidthPx(const QCustomPlot &plot, const Legend &legend) {
    // Measured in the font drawLegend will be given. setMargins and finishPaves both use this
    // width, so the space reserved beside the frame fits the box drawn there.
    QFont font = plot.font();
    font.setPixelSize(legendFontPx(plot));
    const QFontMetrics metrics(font);
    int widest = 0;
    for (const LegendEntry &e : legend.entries)
        widest = std::max(widest, metrics.horizontalAdvance(shown(e.label)));
    return kLegendSwatchPx + widest + 8;
}

// A pave or text in pad fractions, placed over the whole plot.
void placeInPad(QCPItemPosition *position, double x, double y) {
    // Pad fractions count up from the bottom and viewport ratios count down from the top, so y =
    // 0.9 becomes 0.1.
    position->setType(QCPItemPosition::ptViewportRatio);
    position->setCoords(x, 1.0 - y);
}

class Painter {
public:
    // Both references are kept, so the plot and the view must outlive the painter.
    Painter(QCustomPlot &plot, const PadView &view) : plot(plot), view(view) {}

    void setAxes(const AxesSetup &axes) {
        QCPRange x(axes.xlo, axes.xhi);
        QCPRange y(axes.ylo, axes.yhi);
        // A zoom in the view replaces the range taken from the frame, separately for each axis.
        if (view.zoomX)
            x = QCPRange(view.zoomX->lower, view.zoomX->upper);
        if (view.zoomY)
            y = QCPRange(view.zoomY->lower, view.zoomY->upper);
        plot.xAxis->setRange(x);
        plot.yAxis->setRange(y);
        plot.xAxis->setLabel(axes.xTitle);
        plot.yAxis->setLabel(axes.yTitle);
        plot.xAxis->setLabelColor(rootColor(axes.xTitleColor));
        plot.yAxis->setLabelColor(rootColor(axes.yTitleColor));
    }

    // Draws the bins as a step line through their low edges.
    template <typename H> void histogram(const H &h) {
        const Axis &x = h.GetXaxis();
        QVector<double> keys, values;
        for (int b = x.GetFirst(); b <= x.GetLast(); ++b) {
            keys.append(x.GetBinLowEdge(b));
            values.append(shownValue(h.GetBinContent(b)));
        }
        if (keys.isEmpty())
            return;
        // A step needs a right end, so the last value is repeated at the upper edge: edges 0, 1, 2
        // with contents 5 and 7 give keys 0, 1, 2 and values 5, 7, 7. Without it the last bin
        // would have no width.
        keys.append(x.GetBinUpEdge(x.GetLast()));
        values.append(values.last());
        QCPGraph *g = plot.addGraph();
        // The last argument promises ascending keys and skips the sort; bin edges fulfil that.
        g->setData(keys, values, true);
        g->setLineStyle(QCPGraph::lsStepLeft);
        const DrawAttributes &a = h.Attributes();
        g->setPen(QPen(rootColor(a.lineColor), std::max<short>(a.lineWidth, 1)));
        g->setBrush(rootBrush(a.fillColor, a.fillStyle));
    }

    void colorMap(const Histogram2I &h) {
        const Axis &x = h.GetXaxis();
        const Axis &y = h.GetYaxis();
        const int nx = x.GetLast() - x.GetFirst() + 1;
        const int ny = y.GetLast() - y.GetFirst() + 1;
        // Leaves before anything is created, so an empty axis adds neither a map nor a colour
        // scale.
        if (nx <= 0 || ny <= 0)
            return;
        auto *map = new QCPColorMap(plot.xAxis, plot.yAxis);
        map->data()->setSize(nx, ny);
        // QCustomPlot takes the range as the centres of the outermost cells. Passing bin edges
        // would stretch the map and shift its cells against the axes.
        map->data()->setRange(QCPRange(x.GetBinCenter(x.GetFirst()), x.GetBinCenter(x.GetLast())),
                              QCPRange(y.GetBinCenter(y.GetFirst()), y.GetBinCenter(y.GetLast())));
        double highest = 0.0;
        for (int i = 0; i < nx; ++i) {
            for (int j = 0; j < ny; ++j) {
                // Cell indices start at 0 and bin numbers at the first shown bin, hence the
                // offsets.
                const double c = h.GetBinContent(x.GetFirst() + i, y.GetFirst() + j);
                map->data()->setCell(i, j, c > 0.0 ? c : std::nan(""));
                highest = std::max(highest, c);
            }
        }
        auto *scale = new QCPColorScale(&plot);
        // Column 1 lies right of the axis rectangle; resetPlot takes the scale out again before
        // the next paint.
        plot.plotLayout()->addElement(0, 1, scale);
        // As narrow as its bar and labels allow, beside the frame.
        plot.plotLayout()->setColumnStretchFactor(1, 0.001);
        plot.plotLayout()->setColumnSpacing(4);
        scale->setType(QCPAxis::atRight);
        scale->setBarWidth(14);
        scale->axis()->setLabel(shown(h.GetZaxis().GetTitle()));
        map->setColorScale(scale);
        map->setGradient(rainbow());
        map->setInterpolate(false);
        // The scale runs to the fullest cell. The map's own rescaling
        // cannot: the blank (NaN) cells fail its comparisons.
        const double top = highest > 0.0 ? highest : 1.0;
        // Set after the scale is attached, so that both show the same range. A map without
        // positive cells gets 0 to 1, because a range of zero width cannot be shown.
        map->setDataRange(QCPRange(0.0, top));
        // The narrow column must still hold the widest tick label (about
        // the top value's digits) and the scale's title beside the bar.
        QCPAxis *z = scale->axis();
        const QFontMetrics digits(z->tickLabelFont());
        int width = scale->barWidth() + z->tickLengthOut() + z->tickLabelPadding() +
                    digits.horizontalAdvance(QString::number(top, 'g', 6) + QLatin1Char('0'));
        if (!z->label().isEmpty())
            width += z->labelPadding() + QFontMetrics(z->labelFont()).height();
        scale->setMinimumSize(width + 6, 0);
        // The group is a child of the plot and survives repaints, so it is looked up before a new
        // one is made. It ties the top and bottom margins together, keeping the colour bar as high
        // as the frame.
        auto *group = plot.findChild<QCPMarginGroup *>();
        if (group == nullptr)
            group = new QCPMarginGroup(&plot);
        plot.axisRect()->setMarginGroup(QCP::msBottom | QCP::msTop, group);
        scale->setMarginGroup(QCP::msBottom | QCP::msTop, group);
    }

    // The option letters choose the look: L joins the points, P marks them, in either case. With
    // neither letter the graph is added but draws nothing visible.
    void graph(const Graph &g, const std::string &option) {
        QCPGraph *curve = plot.addGraph();
        QVector<double> keys(g.GetX().begin(), g.GetX().end());
        QVector<double> values;
        for (double v : g.GetY())
            values.append(shownValue(v));
        // The points are taken as already sorted, so the graph's X values must ascend.
        curve->setData(keys, values, true);
        const DrawAttributes &a = g.Attributes();
        const bool line = option.find_first_of("Ll") != std::string::npos;
        curve->setLineStyle(line ? QCPGraph::lsLine : QCPGraph::lsNone);
        curve->setPen(QPen(rootColor(a.lineColor), std::max<short>(a.lineWidth, 1)));
        // The disc diameter is four pixels per unit of marker size and at least two pixels, so
        // size 1 gives 4.
        if (option.find_first_of("Pp") != std::string::npos)
            curve->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssDisc, rootColor(a.markerColor),
                                                   4.0 * std::max(a.markerSize, 0.5f)));
    }

    // Samples the curve over the part of its range that the X axis shows, so the axis range must
    // be set before this is called. A function defined from 0 to 100 on an axis from 20 to 60 is
    // evaluated from 20 to 60 in steps of 0.1, which keeps a zoomed curve smooth.
    void function(const Function &f) {
        const QCPRange x = plot.xAxis->range();
        const double lo = std::max(f.GetXmin(), x.lower);
        const double hi = std::min(f.GetXmax(), x.upper);
        // Written as a negation so that NaN limits leave here too, along with a curve entirely
        // outside the axis.
        if (!(hi > lo))
            return;
        QVector<double> keys, values;
        for (int i = 0; i <= kCurveSamples; ++i) {
            const double k = lo + (hi - lo) * i / kCurveSamples;
            keys.append(k);
            values.append(shownValue(f.Eval(k)));
        }
        QCPGraph *curve = plot.addGraph();
        curve->setData(keys, values, true);
        const DrawAttributes &a = f.Attributes();
        curve->setPen(QPen(rootColor(a.lineColor), std::max<short>(a.lineWidth, 2)));
    }

    // The ends are axis coordinates, so the line moves with the data when zoomed, unlike items
    // placed through placeInPad.
    void line(const Line &l) {
        auto *item = new QCPItemLine(&plot);
        item->start->setCoords(l.x1, l.y1);
        item->end->setCoords(l.x2, l.y2);
        item->setPen(QPen(rootColor(l.lineColor), 2));
    }

    void box(const Box &b) {
        auto *item = new QCPItemRect(&plot);
        // The box may be given by any two opposite corners; the top left one needs the smaller X
        // and the larger Y.
        item->topLeft->setCoords(std::min(b.x1, b.x2), std::max(b.y1, b.y2));
        item->bottomRight->setCoords(std::max(b.x1, b.x2), std::min(b.y1, b.y2));
        item->setPen(QPen(rootColor(b.lineColor)));
        item->setBrush(rootBrush(b.fillColor, b.fillStyle));
    }

    void text(const PadText &t) {
        auto *item = new QCPItemText(&plot);
        // Items are clipped to the frame by default, which would hide text standing in the
        // margins.
        item->setClipToAxisRect(false);
        placeInPad(item->position, t.latex.x, t.latex.y);
        item->setPositionAlignment(alignment(t.textAlign));
        item->setTextAlignment(Qt::AlignLeft);
        QFont font = plot.font();
        // The text size is a fraction of the plot height, with 8 pixels as the floor: 0.04 of 500
        // pixels gives 20.
        font.setPixelSize(std::max(8, int(std::lround(t.latex.textSize * plot.viewport().height()))));
        item->setFont(font);
        item->setColor(rootColor(t.latex.textColor));
        // Without the markup flag the characters are shown literally.
        item->setText(t.markup ? shown(t.latex.text) : QString::fromStdString(t.latex.text));
    }

    // Boxes and legends are laid out after everything else, widened to
    // their text.
    void pave(const PaveStats &p) { paves.push_back(&p); }
    void legend(const Legend &l) { legends.push_back(&l); }

    void finishPaves() {
        // Holds either a pave or a legend, the other pointer being null. Coordinates are pad
        // fractions with y2 as the top, so moving a box means shifting both ends of a pair.
        struct Placed {
            const PaveStats *pave;
            const Legend *legend;
            double x1, x2, y1, y2;
            int fontPx;
        };
        std::vector<Placed> placed;
        const double w = plot.viewport().width();
        const double h = plot.viewport().height();
        for (const Legend *l : legends) {
            if (l->entries.empty())
                continue;
            const int fontPx = legendFontPx(plot);
            // The right and top edges stay where the legend asks and the box grows left and down.
            // Three entries at 12 pixels take 50.4 pixels, or 0.084 of a 600 pixel high plot.
            const double x1 = l->x2 - legendWidthPx(plot, *l) / w;
            const double y1 = l->y2 - fontPx * 1.4 * double(l->entries.size()) / h;
            placed.push_back({nullptr, l, x1, l->x2, y1, l->y2, fontPx});
        }
        for (const PaveStats *p : paves) {
            if (p->lines.empty())
                continue;
            const double lineHeight = (p->y2 - p->y1) * h / double(p->lines.size());
            // The font follows the row height: a box 100 pixels high with 6 lines has rows of 16.7
            // pixels and gets a 12 pixel font.
            const int fontPx = std::clamp(int(lineHeight * 0.75), 8, 13);
            QFont font = plot.font();
            font.setPixelSize(fontPx);
            const QFontMetrics metrics(font);
            int widest = 0;
            for (const Latex *line : p->lines)
                widest = std::max(widest, metrics.horizontalAdvance(shown(line->text)));
            const double needed = (widest + 10) / w;
            // The left edge moves out when the widest line plus 10 pixels needs it; a box that is
            // already wide enough keeps its width.
            double x1 = std::min(p->x1, p->x2 - needed);
            double x2 = p->x2;
            // A box that starts left of the frame would cover the Y tick
            // labels: it moves inside.
            const double frameLeft =
                (plot.axisRect()->left() - plot.viewport().left()) / w + 0.01;
            if (x1 < frameLeft) {
                // Both edges shift by the same amount, so the box keeps the width its text needs.
                x2 += frameLeft - x1;
                x1 = frameLeft;
            }
            // In a small pad the smallest legible font needs more rows than
            // the box has: it grows downwards instead of its lines overlapping.
            const double rows = fontPx * 1.3 * double(p->lines.size()) / h;
            const double y1 = std::min(p->y1, p->y2 - rows);
            placed.push_back({p, nullptr, x1, x2, y1, p->y2, fontPx});
        }
        // Right to left: a box that a widened neighbour in the same row (the
        // same top: the label and value boxes) would cover moves left.
        std::sort(placed.begin(), placed.end(),
                  [](const Placed &a, const Placed &b) { return a.x2 > b.x2; });
        // Each box is compared with those sorted before it, which already have their adjusted
        // places, so a shift carries on along the row. A box from 0.60 to 0.80 beside one starting
        // at 0.78 overlaps by 0.02 and moves to 0.58 to 0.78.
        for (std::size_t i = 1; i < placed.size(); ++i) {
            for (std::size_t j = 0; j < i; ++j) {
                const bool sameRows = std::abs(placed[i].y2 - placed[j].y2) < 1e-9;
                const double overlap = placed[i].x2 - placed[j].x1;
                // The small tolerance keeps boxes that just touch from being moved by rounding.
                if (sameRows && overlap > 1e-9 && placed[i].x1 < placed[j].x1) {
                    placed[i].x1 -= overlap;
                    placed[i].x2 -= overlap;
                }
            }
        }
        // Top to bottom: a box that one above it has grown down over (the fit
        // box under the statistics box) moves below it.
        std::sort(placed.begin(), placed.end(),
                  [](const Placed &a, const Placed &b) { return a.y2 > b.y2; });
        // Space left between stacked boxes, as a fraction of the plot height.
        constexpr double kGap = 0.005;
        // Runs after the sideways pass because the column test needs the final X positions. If the
        // upper box ends at 0.60 and the lower one spans 0.50 to 0.62, the overlap is 0.62 - 0.595
        // = 0.025 and the lower box moves to 0.475 to 0.595.
        for (std::size_t i = 1; i < placed.size(); ++i) {
            for (std::size_t j = 0; j < i; ++j) {
                const bool sameColumns =
                    placed[i].x1 < placed[j].x2 && placed[j].x1 < placed[i].x2;
                const bool lower = placed[i].y2 < placed[j].y2 - 1e-9;
                const double overlap = placed[i].y2 - (placed[j].y1 - kGap);
                if (sameColumns && lower && overlap > 1e-9) {
                    placed[i].y1 -= overlap;
                    placed[i].y2 -= overlap;
                }
            }
        }
        // Drawing waits until both passes are done, since the frame and texts of a box are placed
        // from its final corners.
        for (const Placed &p : placed) {
            if (p.legend != nullptr)
                drawLegend(*p.legend, p.x1, p.x2, p.y1, p.y2, p.fontPx);
            else
                drawPave(p.pave, p.x1, p.x2, p.y1, p.y2, p.fontPx);
        }
    }

private:
    // A logarithmic axis has no place for zero or negative values; NaN leaves a gap in the line
    // instead. On a linear axis values pass unchanged.
    double shownValue(double v) const {
        return view.logY && !(v > 0.0) ? std::nan("") : v;
    }

    // The tens digit is horizontal (1 left, 2 centre, 3 right) and the units digit vertical (1
    // bottom, 2 centre, 3 top), so 22 centres both ways and 13 is left and top. Other digits fall
    // back to left and bottom.
    static Qt::Alignment alignment(short align) {
        Qt::Alignment a;
        const int horizontal = align / 10;
        const int vertical = align % 10;
        a |= horizontal == 2 ? Qt::AlignHCenter : horizontal == 3 ? Qt::AlignRight : Qt::AlignLeft;
        a |= vertical == 2 ? Qt::AlignVCenter : vertical == 3 ? Qt::AlignTop : Qt::AlignBottom;
        return a;
    }

    // The item's top left corner takes y2, because pad fractions grow upwards.
    QCPItemRect *paveFrame(double x1, double x2, double y1, double y2) {
        auto *frame = new QCPItemRect(&plot);
        frame->setClipToAxisRect(false);
        placeInPad(frame->topLeft, x1, y2);
        placeInPad(frame->bottomRight, x2, y1);
        return frame;
    }

    // The returned item belongs to the plot, so the caller must not delete it.
    QCPItemText *padText(double x, double y, Qt::Alignment align, int fontPx, const QColor &color,
                         const QString &text) {
        auto *item = new QCPItemText(&plot);
        item->setClipToAxisRect(false);
        placeInPad(item->position, x, y);
        item->setPositionAlignment(align);
        QFont font = plot.font();
        font.setPixelSize(fontPx);
        item->setFont(font);
        item->setColor(color);
        item->setText(text);
        return item;
    }

    // Each row: a short line in the entry's line colour with its marker (a
    // disc, as graphs are drawn) on it, then the label in black, legible
    // whatever the trace's colour.
    void drawLegend(const Legend &l, double x1, double x2, double y1, double y2, int fontPx) {
        QCPItemRect *frame = paveFrame(x1, x2, y1, y2);
        frame->setPen(QPen(Qt::black, 1));
        frame->setBrush(QBrush(Qt::white));
        const double w = plot.viewport().width();
        const double step = (y2 - y1) / double(l.entries.size());
        for (std::size_t i = 0; i < l.entries.size(); ++i) {
            const LegendEntry &e = l.entries[i];
            // Rows are counted from the top and placed by their middle: a box from 0.7 to 0.9 with
            // 4 entries has steps of 0.05 and its first row at 0.875.
            const double y = y2 - step * (double(i) + 0.5);
            auto *swatch = new QCPItemLine(&plot);
            swatch->setClipToAxisRect(false);
            // Pixel offsets are divided by the plot width to become fractions. The line runs from
            // 4 to 22 pixels, the disc sits at 13 and the label starts at 26.
            placeInPad(swatch->start, x1 + 4 / w, y);
            placeInPad(swatch->end, x1 + (kLegendSwatchPx - 4) / w, y);
            swatch->setPen(QPen(rootColor(e.lineColor), 2));
            padText(x1 + kLegendSwatchPx / 2 / w, y, Qt::AlignCenter, fontPx,
                    rootColor(e.markerColor), QStringLiteral("\u25CF"));
            padText(x1 + kLegendSwatchPx / w, y, Qt::AlignLeft | Qt::AlignVCenter, fontPx,
                    Qt::black, shown(e.label));
        }
    }

    void drawPave(const PaveStats *p, double x1, double x2, double y1, double y2, int fontPx) {
        QCPItemRect *frame = paveFrame(x1, x2, y1, y2);
        // The line is half the border size but at least one pixel, so 4 gives 2 and both 1 and 0
        // give 1.
        frame->setPen(QPen(Qt::black, std::max(1, p->borderSize / 2)));
        // Colour 0 would mean no fill in rootBrush; here it gives white, so the data behind does
        // not show through the text.
        frame->setBrush(p->fillColor == 0 ? QBrush(Qt::white) : rootBrush(p->fillColor, 1001));
        const double step = (y2 - y1) / double(p->lines.size());
        for (std::size_t i = 0; i < p->lines.size(); ++i) {
            const Latex *line = p->lines[i];
            // The first line is the box's title, centred; value lines start left.
            const bool title = i == 0;
            // A line holding several values split by " | " is centred like the title, while other
            // lines start just inside the left edge.
            const bool rows = line->text.find(" | ") != std::string::npos;
            const double x = title || rows ? (x1 + x2) / 2 : x1 + 0.01;
            padText(x, y2 - step * (double(i) + 0.5),
                    (title || rows ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter, fontPx,
                    rootColor(line->textColor), shown(line->text));
        }
    }

    QCustomPlot &plot;
    const PadView &view;
    // Borrowed pointers to objects of the pad, which must stay alive until finishPaves has run.
    std::vector<const PaveStats *> paves;
    std::vector<const Legend *> legends;
};

// Removes what the previous paint added, including the colour scale, which sits in the layout and
// is therefore untouched by the two clear calls.
void resetPlot(QCustomPlot &plot) {
    plot.clearPlottables();
    plot.clearItems();
    QCPLayoutGrid *layout = plot.plotLayout();
    // Counts down so that removing an element leaves the indices still to be visited unchanged.
    for (int i = layout->elementCount() - 1; i >= 0; --i) {
        if (auto *scale = qobject_cast<QCPColorScale *>(layout->elementAt(i)))
            layout->remove(scale);
    }
    // Drops the column emptied by the scale, which would otherwise still take up room beside the
    // frame.
    layout->simplify();
    // Frees the frame from the colour scale's margin group, so a following one-dimensional plot
    // has its own margins.
    plot.axisRect()->setMarginGroup(QCP::msBottom | QCP::msTop, nullptr);
}

void setScales(QCustomPlot &plot, const PadView &view) {
    // The scale type and tickers are replaced on a change alone. They have to change together,
    // because a linear ticker places its ticks badly on a logarithmic axis; left and right share
    // one ticker and so agree.
    const bool wasLog = plot.yAxis->scaleType() == QCPAxis::stLogarithmic;
    if (wasLog != view.logY) {
        plot.yAxis->setScaleType(view.logY ? QCPAxis::stLogarithmic : QCPAxis::stLinear);
        plot.yAxis2->setScaleType(plot.yAxis->scaleType());
        QSharedPointer<QCPAxisTicker> ticker = view.logY
                                                   ? QSharedPointer<QCPAxisTicker>(new QCPAxisTickerLog)
                                                   : QSharedPointer<QCPAxisTicker>(new QCPAxisTicker);
        plot.yAxis->setTicker(ticker);
        plot.yAxis2->setTicker(ticker);
    }
    plot.xAxis->grid()->setVisible(view.gridX);
    plot.yAxis->grid()->setVisible(view.gridY);
}

void setMargins(QCustomPlot &plot, const PadView &view, const Legend *legend) {
    const QRect v = plot.viewport();
    // The right margin of a 2-D pad holds its colour scale, which the plot
    // lays out beside the frame itself.
    const bool twoD = view.plotType >= ENERGY_PSD && view.plotType <= TOF_ENERGY;
    // The test above is a span of enumeration values, so it depends on their order: a type
    // inserted between the two ends counts as two-dimensional.
    int right = twoD ? 8 : int(0.07 * v.width());
    // A legend stands right of the frame.
    if (legend != nullptr)
        right = std::max(right, int(std::ceil(legendWidthPx(plot, *legend) +
                                              (1.0 - legend->x2) * v.width())) + 8);
    // These are minimum margins, so the layout can still widen them for long tick labels. A
    // one-dimensional plot of 800 by 600 without a legend gets about 104 left, 30 top, 56 right
    // and 48 bottom.
    plot.axisRect()->setMinimumMargins(
        QMargins(int(0.13 * v.width()), int(0.05 * v.height()), right, int(0.08 * v.height())));
}

void showAxes(QCustomPlot &plot, bool on) {
    for (QCPAxis *a : plot.axisRect()->axes())
        a->setVisible(on);
}

} // namespace

// The first histogram or graph frame not drawn as an overlay decides the axes; null when there is
// none, as on a page of texts. The result points into the pad's own list and is valid while that
// list is unchanged.
const Primitive *framePrimitive(const Pad &pad) {
    for (const Primitive &p : pad.primitives()) {
        const bool axes = std::holds_alternative<const Histogram1D *>(p.object) ||
                          std::holds_alternative<const Histogram1I *>(p.object) ||
                          std::holds_alternative<const Histogram2I *>(p.object) ||
                          std::holds_alternative<const GraphFrame *>(p.object);
        if (axes && !sameOverlay(p.option))
            return &p;
    }
    return nullptr;
}

// The order of steps matters: old items go first, margins need the legend's width, curves need the
// axis ranges, and boxes need all their neighbours collected.
void paintPad(QCustomPlot &plot, const Pad &pad, const PadView &view) {
    resetPlot(plot);
    setScales(plot, view);
    // Searched for ahead of the drawing pass because the margins depend on it; with several
    // legends the last one counts.
    const Legend *legend = nullptr;
    for (const Primitive &p : pad.primitives()) {
        if (auto l = std::get_if<const Legend *>(&p.object))
            legend = *l;
    }
    setMargins(plot, view, legend);
    Painter painter(plot, view);
    const Primitive *frame = framePrimitive(pad);
    // Without a frame the axes keep their earlier ranges, and they are hidden further down.
    if (frame != nullptr)
        painter.setAxes(*axesOf(frame->object, view.logY));
    for (const Primitive &p : pad.primitives()) {
        std::visit(
            [&](auto *object) {
                using T = std::remove_cv_t<std::remove_pointer_t<decltype(object)>>;
                // A GraphFrame matches no branch, since it supplies axes and has nothing to draw.
                // A kind newly added to Drawable would be skipped silently until it gets a branch
                // here.
                if constexpr (std::is_same_v<T, Histogram1D> || std::is_same_v<T, Histogram1I>)
                    painter.histogram(*object);
                else if constexpr (std::is_same_v<T, Histogram2I>)
                    painter.colorMap(*object);
                else if constexpr (std::is_same_v<T, Graph>)
                    painter.graph(*object, p.option);
                else if constexpr (std::is_same_v<T, Function>)
                    painter.function(*object);
                else if constexpr (std::is_same_v<T, Line>)
                    painter.line(*object);
                else if constexpr (std::is_same_v<T, Box>)
                    painter.box(*object);
                else if constexpr (std::is_same_v<T, PadText>)
                    painter.text(*object);
                else if constexpr (std::is_same_v<T, PaveStats>)
                    painter.pave(*object);
                else if constexpr (std::is_same_v<T, Legend>)
                    painter.legend(*object);
            },
            p.object);
    }
    showAxes(plot, frame != nullptr);
    // showAxes also turns on the top and right axes, which close the frame; their numbers are left
    // out so that the labels appear once.
    plot.xAxis2->setTickLabels(false);
    plot.yAxis2->setTickLabels(false);
    // The boxes are created last and so lie above the curves and other items.
    painter.finishPaves();
}
