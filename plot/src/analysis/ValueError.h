#pragma once

// A measured value with its absolute error (0 when there is none): a rate,
// a ROI result. Formatted by DataProcess::printMeasurementError.
struct ValueError {
    double value = 0.0;
    double error = 0.0;
};
