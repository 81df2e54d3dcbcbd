#pragma once

#include <QString>

// Which part of a plot's axes is shown and how they are titled. A plain
// record owned by the histogram, graph or waveform plot that holds it. The
// ranges are in the units shown (calibrated energy, the shown time unit).
class CAxis {
public:
    CAxis(double x0, double x1, double y0, double y1, const QString &xTitle, const QString &yTitle,
          float xTitleOffset, float yTitleOffset);

    void setRanges(double newX0, double newX1, double newY0, double newY1);

    double x0;
    double x1;
    double y0;
    double y1;
    QString xTitle;
    QString yTitle;
    short xTitleColor = 1; // ROOT colour index; 632 while the axis is shown calibrated
    short yTitleColor = 1;
    float xTitleOffset;
    float yTitleOffset;
    float zLabelSize = 0.025f; // colour scale of two-dimensional histograms
};
