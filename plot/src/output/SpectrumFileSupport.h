#pragma once

// What the spectrum-format writers share: opening a file the way every
// format does, range checks, and the channel's real and live time.

#include "common/Enumerations.h"

#include <QString>

#include <fstream>

class CTHisto;

namespace spectrum {

// A spectrum file written through a stream: created or truncated, named in
// UTF-8, C locale, default number format. The constructor throws
// SpectrumWriteError "Error opening file " + name. Closing it checks every
// buffered write: a failure is reported to the run's output failures and its
// text left in `failure`, for the caller to raise once the writer returned.
class SpectrumFile : public std::ofstream {
public:
    SpectrumFile(const QString &fileName, QString &failure);
    ~SpectrumFile() override;
    SpectrumFile(const SpectrumFile &) = delete;
    SpectrumFile &operator=(const SpectrumFile &) = delete;

private:
    QString name;
    QString &failure;
};

// A file the format writes itself could not be opened or written: reported
// to the run's output failures, then raised as SpectrumWriteError.
[[noreturn]] void failOpening(const QString &fileName, const QString &reason);
[[noreturn]] void failWriting(const QString &fileName, const QString &reason);

// The channel's histogram of a one- or two-dimensional plot type (0 to 6);
// throws SpectrumWriteError for a channel outside the store or another type.
CTHisto &histogramOf(unsigned int channel, plotType_t plot);
// Throws SpectrumWriteError for a channel outside the store.
void requireChannel(unsigned int channel);

// Seconds, from the channel's last time tag and its dead fraction.
double realTimeSeconds(unsigned int channel);
double liveTimeSeconds(unsigned int channel);

} // namespace spectrum
