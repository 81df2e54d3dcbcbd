// A text line placed on a pad (ROOT's TLatex) and the box of lines a
// statistics box is (ROOT's TPaveStats), as the canvas draws them.
#pragma once

#include <string>
#include <vector>

namespace velk::root {

struct Latex {
    double x = 0.0;
    double y = 0.0;
    std::string text;
    short textColor = 1;
    short textFont = 62;
    float textSize = 0.05f;
};

struct PaveStats {
    PaveStats(double x1, double y1, double x2, double y2, std::string option = "NDC")
        : x1(x1), y1(y1), x2(x2), y2(y2), option(std::move(option)) {}

    // Corners in the coordinates the option names (NDC: fractions of the pad).
    double x1;
    double y1;
    double x2;
    double y2;
    std::string option;
    short fillColor = 19;
    int borderSize = 4;
    bool cannotMove = false;
    // Lines in drawing order; the box does not own them.
    std::vector<const Latex *> lines;
};

} // namespace velk::root
