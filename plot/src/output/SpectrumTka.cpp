// TKA: live and real time in whole seconds, then the counts of bins 3 to
// N + 1: line k holds bin k, the last line the overflow bin.
#include "output/CSpectrumOutput.h"
#include "output/SpectrumFileSupport.h"

#include "analysis/DataProcess.h"
#include "analysis/CTGraph.h"
#include "root/CTHisto.h"

#include <cmath>

namespace {
long long wholeSeconds(double seconds) { return static_cast<long long>(std::floor(seconds + 0.5)); }
} // namespace

void CSpectrumOutput::write_tka(const QString &fileName, unsigned int channel, plotType_t plot,
                                filterLevel_t level) {
    spectrum::SpectrumFile out(fileName, writeFailure);
    spectrum::requireChannel(channel);
    out << wholeSeconds(spectrum::liveTimeSeconds(channel)) << '\n';
    out << wholeSeconds(spectrum::realTimeSeconds(channel)) << '\n';
    const CTHisto &histogram = spectrum::histogramOf(channel, plot);
    auto locker = DataProcess::i()->LockerPlot(channel, plot);
    const int bins = histogram.GetNbinsX();
    for (int bin = 3; bin <= bins + 1; ++bin)
        out << histogram.GetBinContent(level, bin, 0) << '\n';
}
