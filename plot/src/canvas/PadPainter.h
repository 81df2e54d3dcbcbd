#pragma once

#include "common/Enumerations.h"
#include "core/Pad.h"

#include <optional>

class QCustomPlot;

// How a pad is shown beyond its own objects: log scale, grid, and an axis
// range the user zoomed to since the pad was last cleared, for a frame that
// holds no range of its own (a zoom on a histogram the pad may change sets
// the histogram's range instead).
struct PadView {
    plotType_t plotType = ENERGY;
    bool logY = false;
    bool gridX = false;
    bool gridY = false;
    struct Range {
        double lower;
        double upper;
    };
    std::optional<Range> zoomX;
    std::optional<Range> zoomY;
};

// The object that sets the pad's axes: the first histogram or graph frame
// drawn without "same"; null when there is none.
const velk::root::Primitive *framePrimitive(const velk::root::Pad &pad);

// Rebuilds the plot's graphs, colour map and items from the pad, in drawing
// order: the first histogram or graph frame sets the axes, "same" overlays,
// statistics boxes and texts sit in pad fractions. Does not repaint.
void paintPad(QCustomPlot &plot, const velk::root::Pad &pad, const PadView &view);
