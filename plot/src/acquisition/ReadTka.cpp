// TKA: live and real time in whole seconds, then the counts from bin 3 on.
#include "acquisition/ImportedSpectraReader.h"
#include "acquisition/SpectraReader.h"
#include "acquisition/SpectrumLineParsing.h"

#include "analysis/Statistics.h"
#include "analysis/DataProcess.h"

using namespace spectrumlines;

void SpectraReader::Read_tka() {
    // Live time comes first in the file, whereas fixTimes takes real time first.
    const CQTime liveTime = timeOfSeconds(integerOf(requireLine()));
    const CQTime realTime = timeOfSeconds(integerOf(requireLine()));
    fixTimes(realTime, liveTime);
    histogram();
    auto locker = DataProcess::i()->LockerPlot(channel, plotType);
    // Starting at 2 makes each count's bin equal to its line number in the file: a file of five
    // lines fills bins 3 to 5, and checkBinsRead gets 5.
    int line = 2;
    while (!stream.atEnd())
        setBin(++line, integerOf(stream.readLine()));
    checkBinsRead(line);
}

void ImportedSpectraReader::probe_tka(unsigned &bins) {
    const unsigned lines = countLines();
    bins = lines;
}
