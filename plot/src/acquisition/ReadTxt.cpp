// TXT: one count per line, line k for bin k.
#include "acquisition/ImportedSpectraReader.h"
#include "acquisition/SpectraReader.h"
#include "acquisition/SpectrumLineParsing.h"

#include "analysis/Statistics.h"
#include "analysis/DataProcess.h"
#include "dpp/Configuration.h"

using namespace spectrumlines;

void SpectraReader::Read_txt() {
    histogram();
    auto locker = DataProcess::i()->LockerPlot(channel, plotType);
    // Raised before each use, so the first line fills bin 1 and the final value is the number of
    // lines read.
    int bin = 0;
    while (!stream.atEnd())
        setBin(++bin, integerOf(stream.readLine()));
    checkBinsRead(bin);
}

void ImportedSpectraReader::probe_txt(unsigned &bins) {
    const unsigned lines = countLines();
    // An energy plot gets one bin more than there are lines: 1024 lines give 1025, and 1024 for
    // other plots.
    bins = lines + (Configuration::i()->importedSpectrumPlotType == ENERGY ? 1 : 0);
}
