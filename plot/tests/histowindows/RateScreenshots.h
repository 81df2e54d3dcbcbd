#pragma once

#include <QString>

// The screenshot tool's modes for the energy (calibrating), waveform,
// count-rate graph and statistics windows, over the tool's configuration
// and store.
bool isRateWindowShot(const QString &mode);
int rateWindowShot(const QString &mode, const QString &output);
