// TXT: one count per line, bins 1 to N, no header.
#include "output/CSpectrumOutput.h"
#include "output/SpectrumFileSupport.h"

#include "analysis/DataProcess.h"
#include "analysis/CTGraph.h"
#include "root/CTHisto.h"

void CSpectrumOutput::write_txt(const QString &fileName, unsigned int channel, plotType_t plot,
                                filterLevel_t level) {
    spectrum::SpectrumFile out(fileName, writeFailure);
    const CTHisto &histogram = spectrum::histogramOf(channel, plot);
    // The lock is held until the function returns, so the lines come from one state of the plot
    // with respect to code that takes the same lock.
    auto locker = DataProcess::i()->LockerPlot(channel, plot);
    const int bins = histogram.GetNbinsX();
    // Bin 0 and bin N + 1, the underflow and overflow, are left out.
    for (int bin = 1; bin <= bins; ++bin)
        out << histogram.GetBinContent(level, bin, 0) << '\n';
}
