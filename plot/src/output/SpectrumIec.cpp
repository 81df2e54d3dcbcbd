// IEC: 68-character records tagged "A004": 58 header records (product,
// times, run start, calibration, fixed and spare records), then the counts
// five channels a record.
#include "output/CSpectrumOutput.h"
#include "output/SpectrumFileSupport.h"

#include "analysis/Statistics.h"
#include "analysis/DataProcess.h"
#include "analysis/CTGraph.h"
#include "root/CTHisto.h"
#include "dpp/Configuration.h"

#include <cmath>
#include <cstdio>
#include <string>

namespace {

constexpr char kTag[] = "A004";

// Longer text is cut to its first width characters so that later columns do not shift:
// "Detector12" in 8 columns becomes "Detector".
std::string rightJustified(const std::string &text, std::size_t width) {
    if (text.size() >= width)
        return text.substr(0, width);
    return std::string(width - text.size(), ' ') + text;
}

// Mantissa, upper-case E, sign and two exponent digits in 14 characters:
// 8 decimals, 7 for a negative value.
std::string exponent14(double value) {
    // 12.5 becomes 1.25000000E+01 and -12.5 becomes -1.2500000E+01, both 14 characters, as the
    // minus sign takes the place of one decimal. This holds while the exponent has two digits.
    char text[32];
    std::snprintf(text, sizeof text, value < 0 ? "%.7E" : "%.8E", value);
    return text;
}

void record(std::ofstream &out, const std::string &body) {
    // The size test keeps the unsigned subtraction from wrapping round; a body over 64 characters
    // goes out uncut and makes the record longer.
    out << kTag << body << std::string(body.size() < 64 ? 64 - body.size() : 0, ' ') << '\n';
}

} // namespace

void CSpectrumOutput::write_iec(const QString &fileName, unsigned int channel, plotType_t plot,
                                filterLevel_t level) {
    spectrum::SpectrumFile out(fileName, writeFailure);
    // Checks channel and plot before the calls below that use the channel number without a check
    // of their own.
    const CTHisto &histogram = spectrum::histogramOf(channel, plot);
    const Channel &ch = *Configuration::i()->GetChannel(channel);
    const unsigned bins = ch.energyBins;
    const CalibrationCoefficient &calibration = DataProcess::i()->channelRecords[channel].energyCalibration;

    // The body is 8 + 8 + 14 = 30 characters, so record() adds 34 blanks. The columns are fixed,
    // so the blanks inside the literals count.
    record(out, " Merovix" + rightJustified(ch.GetLabel().toStdString(), 8) + "   1   1     0");
    // Live time comes before real time, then the number of channels in 6 columns.
    record(out, exponent14(spectrum::liveTimeSeconds(channel)) + exponent14(spectrum::realTimeSeconds(channel)) +
                    rightJustified(std::to_string(bins), 6));
    record(out, Statistics::i()->runStartTime.toString(QStringLiteral("dd/MM/yy hh:mm:ss ")).toStdString());
    record(out, exponent14(calibration.C_keV(0)) + exponent14(calibration.C_keV(1)) +
                    exponent14(calibration.C_keV(2)) + "             0");
    record(out, "             0             0             0             0   1");
    // The fixed records below keep the header at 58: five above, four blank, one spare, 36 of
    // zeros and 12 for the user.
    for (int i = 0; i < 4; ++i)
        record(out, "");
    record(out, "SPARE");
    for (int i = 0; i < 36; ++i)
        record(out, "               0               0               0               0");
    for (int i = 0; i < 12; ++i)
        record(out, "USER RECORDS");

    // Taken only now, as the header reads no bins; held until the last count is written.
    auto locker = DataProcess::i()->LockerPlot(channel, plot);
    // Each record starts with the number of its first channel. With 1024 bins r runs from 0 to
    // 204, and the last record starts at 1020, holds four counts and leaves the fifth column
    // blank.
    for (unsigned r = 0; r <= bins / 5; ++r) {
        std::string body = rightJustified(std::to_string(5 * r), 6);
        for (unsigned i = 0; i < 5; ++i) {
            const unsigned k = 5 * r + i;
            // Channel k is read from histogram bin k + 1, since channels count from 0 and the
            // regular bins from 1.
            body += k < bins ? rightJustified(std::to_string(static_cast<long long>(
                                                  std::trunc(histogram.GetBinContent(level, int(k) + 1, 0)))),
                                              10)
                             : std::string(10, ' ');
        }
        record(out, body);
    }
}
