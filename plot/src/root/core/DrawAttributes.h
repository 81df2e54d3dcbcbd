// Line, fill and marker attributes of a drawable object, as ROOT colour
// indices and style codes; the canvas reads them, the file writer stores them.
#pragma once

namespace velk::root {

struct DrawAttributes {
    short lineColor = 1;
    short lineStyle = 1;
    short lineWidth = 1;
    short fillColor = 0;
    short fillStyle = 1001;
    short markerColor = 1;
    short markerStyle = 1;
    float markerSize = 1.0f;
};

} // namespace velk::root
