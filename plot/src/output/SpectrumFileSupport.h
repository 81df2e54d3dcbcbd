#pragma once

// What the spectrum-format writers share: opening a file the way every
// format does, range checks, and the channel's real and live time.

#include "common/Enumerations.h"

#include <QString>

#include <fstream>

class CTHisto;

namespace spectrum {

// Created or truncated, named in UTF-8, C locale, default number format.
// Throws SpectrumWriteError "Error opening file " + name.
std::ofstream openForWriting(const QString &fileName);

// The channel's histogram of a one- or two-dimensional plot type (0 to 6);
// throws SpectrumWriteError for a channel outside the store or another type.
CTHisto &histogramOf(unsigned int channel, plotType_t plot);
// Throws SpectrumWriteError for a channel outside the store.
void requireChannel(unsigned int channel);

// Seconds, from the channel's last time tag and its dead fraction.
double realTimeSeconds(unsigned int channel);
double liveTimeSeconds(unsigned int channel);

} // namespace spectrum
