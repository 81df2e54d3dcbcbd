// What a drawing operation puts on a pad: the objects in drawing order, each
// with its ROOT draw option. The canvas paints from this list; tests read it.
#pragma once

#include "core/Function.h"
#include "core/Graph.h"
#include "core/Histogram1D.h"
#include "core/Histogram2D.h"
#include "core/PaveStats.h"

#include <string>
#include <variant>
#include <vector>

namespace velk::root {

// The axes graphs are drawn on (ROOT draws a graph inside a frame
// histogram): axis limits, user ranges and titles.
struct GraphFrame {
    double xLow = 0.0;
    double xHigh = 1.0;
    double yLow = 0.0;
    double yHigh = 1.0;
    double xFirst = 0.0; // user range, inside the limits
    double xLast = 1.0;
    double yFirst = 0.0;
    double yLast = 1.0;
    std::string xTitle;
    std::string yTitle;
    short xTitleColor = 1;
    short yTitleColor = 1;
    float xTitleOffset = 1.0f;
    float yTitleOffset = 1.0f;
};

// A straight line (ROOT's TLine) in user coordinates.
struct Line {
    double x1 = 0.0;
    double y1 = 0.0;
    double x2 = 0.0;
    double y2 = 0.0;
    short lineColor = 1;
};

// A filled rectangle (ROOT's TBox) in user coordinates.
struct Box {
    double x1 = 0.0;
    double y1 = 0.0;
    double x2 = 0.0;
    double y2 = 0.0;
    short fillColor = 0;
    short fillStyle = 1001;
    short lineColor = 1;
};

// A text placed in pad fractions; textAlign as ROOT's (13: left, top).
// Plain texts (run ids, labels) are shown as written, without title markup.
struct PadText {
    Latex latex;
    short textAlign = 13;
    bool markup = true;
};

// A legend (ROOT's TLegend) in pad fractions, its top right corner at (x2,
// y2): one row per entry, a marker and a line in the entry's colours before
// its label. The rows set its height and the labels its width.
struct LegendEntry {
    std::string label;
    short markerColor = 1;
    short lineColor = 1;
};
struct Legend {
    double x2 = 0.93;
    double y2 = 0.88;
    std::vector<LegendEntry> entries;
};

using Drawable = std::variant<const Histogram1D *, const Histogram1I *, const Histogram2I *,
                              const Graph *, const GraphFrame *, const PaveStats *,
                              const Function *, const Line *, const Box *, const PadText *,
                              const Legend *>;

// A histogram the pad may change: a zoom on the pad sets its axis user
// range, as on a ROOT pad. Histograms drawn from const pointers stay as
// they are.
using Zoomable = std::variant<std::monostate, Histogram1D *, Histogram1I *, Histogram2I *>;

struct Primitive {
    Drawable object;
    std::string option;
    Zoomable zoomable;
};

class Pad {
public:
    void Draw(Drawable object, std::string option) {
        primitives_.push_back({object, std::move(option), {}});
    }
    void Draw(Histogram1D *h, std::string option) { drawZoomable(h, std::move(option)); }
    void Draw(Histogram1I *h, std::string option) { drawZoomable(h, std::move(option)); }
    void Draw(Histogram2I *h, std::string option) { drawZoomable(h, std::move(option)); }
    // Every entry of the object, as ROOT's primitives leave the pads they
    // are drawn on when deleted.
    void Remove(Drawable object) {
        std::erase_if(primitives_, [&](const Primitive &p) { return p.object == object; });
    }
    void Clear() { primitives_.clear(); }
    const std::vector<Primitive> &primitives() const { return primitives_; }

private:
    template <typename H> void drawZoomable(H *h, std::string option) {
        primitives_.push_back({static_cast<const H *>(h), std::move(option), h});
    }

    std::vector<Primitive> primitives_;
};

} // namespace velk::root
