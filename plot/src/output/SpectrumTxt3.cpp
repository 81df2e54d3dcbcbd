// TXT3: the energy calibration (not for time spectra), real and live time,
// then "channel count calibrated-edge" per bin.
#include "output/CSpectrumOutput.h"
#include "output/ChannelSummary.h"
#include "output/SpectrumFileSupport.h"

#include "analysis/DataProcess.h"
#include "analysis/CTGraph.h"
#include "root/CTHisto.h"

#include <cmath>

void CSpectrumOutput::write_txt3(const QString &fileName, unsigned int channel, plotType_t plot,
                                 filterLevel_t level) {
    // Its channel numbers step by the bin width of the X axis, which a
    // two-dimensional plot does not give.
    if (plot >= ENERGY_PSD && plot <= TOF_ENERGY)
        throw SpectrumFormatRefused("Cannot save a two-dimensional plot as TXT3");
    spectrum::SpectrumFile out(fileName, writeFailure);
    spectrum::requireChannel(channel);
    DataProcess &store = *DataProcess::i();
    if (plot != TIME_DISTRIBUTION && plot != DELTA_T)
        out << store.channelRecords[channel].energyCalibration.toTString().toStdString() << '\n';
    out << "RealTime = " << clockText(spectrum::realTimeSeconds(channel)).toStdString() << '\n';
    out << "LiveTime = " << clockText(spectrum::liveTimeSeconds(channel)).toStdString() << '\n';

    const CTHisto &histogram = spectrum::histogramOf(channel, plot);
    auto locker = store.LockerPlot(channel, plot);
    const int bins = histogram.GetNbinsX();
    const double x0 = histogram.GetBinLowEdge(level, 1);
    const double width = histogram.GetBinLowEdge(level, 2) - x0;
    for (int bin = 1; bin <= bins; ++bin) {
        // Ties to the even neighbour, as the readers expect.
        const double index = std::nearbyint(std::fabs((histogram.GetBinLowEdge(level, bin) - x0) / width));
        out << static_cast<long long>(index) << ' ' << histogram.GetBinContent(level, bin, 0) << ' '
            << histogram.GetCalibratedBinLowEdge(level, bin) << '\n';
    }
}
