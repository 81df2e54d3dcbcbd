/*
 * Picks a spectrum format from the file name's ending, opens the file and passes control to the
 * matching Read_ method, which parses it into a plot. Call init before ReadFile, as it sets the
 * format and the stream's device. The format readers share the helpers here: setBin sends counts
 * to targetHisto if there is one and otherwise to the stored plot of channel and plotType, and
 * fixTimes leaves the statistics alone in the first case. Failures are thrown as
 * LocalizedException.
 */
#include "acquisition/SpectraReader.h"

#include "analysis/Statistics.h"
#include "analysis/DataProcess.h"
#include "common/CQTime.h"
#include "common/Logger.h"
#include "common/RegularFile.h"
#include "dpp/Configuration.h"

#include <QLocale>
#include <QStringList>

#include <cmath>

namespace spectrumfailure {
LocalizedException open() {
    return LocalizedException(QStringLiteral("Error opening spectrum file"),
                              QStringLiteral("services.handlers.popupoutputhandler.error.spectrum.open"));
}
LocalizedException corrupted() {
    return LocalizedException(QStringLiteral("Cannot open spectrum. Corrupted file"),
                              QStringLiteral("services.handlers.popupoutputhandler.error.spectrum.corrupted"));
}
LocalizedException binning() {
    return LocalizedException(QStringLiteral("Cannot open spectrum. Incompatible binning"),
                              QStringLiteral("services.handlers.popupoutputhandler.error.spectrum.binning"));
}
LocalizedException calibration() {
    return LocalizedException(QStringLiteral("Cannot open spectrum. Incompatible calibration coefficient"),
                              QStringLiteral("services.handlers.popupoutputhandler.error.spectrum.calibration"));
}
} // namespace spectrumfailure

SpectraReader::SpectraReader() = default;

SpectraReader::~SpectraReader() { file.close(); }

void SpectraReader::init() {
    Configuration &configuration = *Configuration::i();
    // The first name in enumeration order that ends the file name wins, in either case; without a
    // match spectrumType keeps the value it had.
    for (int type = SPECTRUM_TXT; type <= SPECTRUM_JSON; ++type) {
        const QString name = configuration.spectrumOutputTypeNames.key(spectrumOutputType_t(type));
        if (!name.isEmpty() && fileName.endsWith(name, Qt::CaseInsensitive)) {
            spectrumType = spectrumOutputType_t(type);
            break;
        }
    }
    // N42 documents are read by their parser: the open only checks the file.
    file.setFileName(fileName);
    if (!openRegularFile(file, QIODevice::ReadOnly | QIODevice::Text)) {
        Logger::LogString(LoggerSeverity::ERROR, __LINE__, __FILE__,
                          QStringLiteral("Error opening spectrum file %1").arg(fileName));
        throw spectrumfailure::open();
    }
    if (spectrumType == SPECTRUM_N42)
        file.close();
    else
        stream.setDevice(&file);
    const int plot = configuration.importedSpectrumPlotType;
    if (plot >= 0 && plot < PLOT_TYPE_COUNT)
        configuration.spectrumFileFormat[plot] = spectrumType;
}

void SpectraReader::ReadFile() {
    // Reading starts at the top even if the stream has been used before. For N42 the stream was
    // given no device in init, so there is nothing to rewind.
    if (spectrumType != SPECTRUM_N42)
        stream.seek(0);
    switch (spectrumType) {
    case SPECTRUM_TXT: Read_txt(); break;
    case SPECTRUM_N42: Read_n42(); break;
    case SPECTRUM_TXT3: Read_txt3(); break;
    case SPECTRUM_TKA: Read_tka(); break;
    case SPECTRUM_IEC: Read_iec(); break;
    case SPECTRUM_SPE: Read_spe(); break;
    case SPECTRUM_CSV: Read_csv(); break;
    case SPECTRUM_JSON: Read_json(); break;
    default: break;
    }
}

// The range tests come before the pointer test because they guard its indexing. The lock is not
// taken here; the format readers take it themselves.
CTHisto &SpectraReader::histogram() const {
    DataProcess &store = *DataProcess::i();
    if (channel >= store.channelRecords.size() || plotType < ENERGY || plotType > TOF_ENERGY ||
        !store.channelRecords[channel].histograms[plotType])
        throw LocalizedException(QStringLiteral("Cannot open spectrum. No such channel or plot"),
                                 QStringLiteral("services.handlers.popupoutputhandler.error.spectrum.open"));
    return *store.channelRecords[channel].histograms[plotType];
}

void SpectraReader::setBin(int bin, double value) {
    if (targetHisto) {
        // Entries are saved first and then set to the old number plus the value, whatever
        // SetBinContent does to them: 100 entries and a value of 7 give 107.
        const double entries = targetHisto->GetEntries();
        targetHisto->SetBinContent(bin, value);
        targetHisto->SetEntries(entries + value);
        return;
    }
    histogram().SetBinContent(filterLevel, bin, value);
}

void SpectraReader::fixTimes(const CQTime &realTime, const CQTime &liveTime) const {
    if (targetHisto)
        return;
    Statistics &statistics = *Statistics::i();
    statistics.setFixedRealtime(realTime, channel);
    // Stored as a fraction of real time: 90 s live in 100 s real gives 0.9. Swapped arguments
    // would give a fraction above 1.
    statistics.setFixedLiveFraction(liveTime / realTime, channel);
}

// An unknown channel fails in the same way as a calibration that differs from the channel's own.
void SpectraReader::checkCalibration(const CalibrationCoefficient &fromFile) const {
    DataProcess &store = *DataProcess::i();
    if (channel >= store.channelRecords.size() || fromFile != store.channelRecords[channel].energyCalibration)
        throw spectrumfailure::calibration();
}

// Only too few bins are refused, and only while checkBinning is set; a file with more than
// expectedBins passes.
void SpectraReader::checkBinsRead(int binsRead) const {
    if (checkBinning && binsRead < expectedBins)
        throw spectrumfailure::binning();
}

// Meant for lines that must exist; loops over the counts test atEnd themselves, since the end is
// normal there.
QString SpectraReader::requireLine() {
    if (stream.atEnd())
        throw spectrumfailure::corrupted();
    return stream.readLine();
}





