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

using Drawable = std::variant<const Histogram1D *, const Histogram1I *, const Histogram2I *,
                              const Graph *, const GraphFrame *, const PaveStats *,
                              const Function *>;

struct Primitive {
    Drawable object;
    std::string option;
};

class Pad {
public:
    void Draw(Drawable object, std::string option) {
        primitives_.push_back({object, std::move(option)});
    }
    void Clear() { primitives_.clear(); }
    const std::vector<Primitive> &primitives() const { return primitives_; }

private:
    std::vector<Primitive> primitives_;
};

} // namespace velk::root
