#pragma once

#include "core/Function.h"
#include "core/Pad.h"
#include "core/PaveStats.h"

#include <memory>
#include <vector>

// Fits made by the fit dialog, drawn over the histogram they were made on
// and, with `withBox`, the last one's name, chi-square and parameters in
// `box` (whose text lines `lines` holds).
void drawFitResults(velk::root::Pad &pad,
                    const std::vector<std::unique_ptr<velk::root::Function>> &fits, bool withBox,
                    velk::root::PaveStats &box, std::vector<velk::root::Latex> &lines);
