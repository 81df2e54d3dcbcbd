#include "acquisition/SpectraReader.h"

#include "acquisition/Statistics.h"
#include "analysis/DataProcess.h"
#include "common/CQTime.h"
#include "common/Logger.h"
#include "guiIO/Configuration.h"
#include "output/Cn42Parser.h"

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

namespace {

int integerOf(const QString &text) { return text.toInt(); } // 0 when no decimal integer

CQTime timeOfSeconds(double seconds) {
    CQTime time(0, 0, 0, 0);
    time.setMSecs(seconds > 0 ? static_cast<uint64_t>(std::floor(seconds * 1000.0 + 0.5)) : 0);
    return time;
}

} // namespace

SpectraReader::SpectraReader() = default;

SpectraReader::~SpectraReader() { file.close(); }

void SpectraReader::init() {
    Configuration &configuration = *Configuration::i();
    for (int type = SPECTRUM_TXT; type <= SPECTRUM_JSON; ++type) {
        const QString name = configuration.spectrumOutputTypeNames.key(spectrumOutputType_t(type));
        if (!name.isEmpty() && fileName.endsWith(name, Qt::CaseInsensitive)) {
            spectrumType = spectrumOutputType_t(type);
            break;
        }
    }
    if (spectrumType != SPECTRUM_N42) {
        file.setFileName(fileName);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            Logger::LogString(LoggerSeverity::ERROR, __LINE__, __FILE__,
                              QStringLiteral("Error opening spectrum file %1").arg(fileName));
            throw spectrumfailure::open();
        }
        stream.setDevice(&file);
    }
    const int plot = configuration.importedSpectrumPlotType;
    if (plot >= 0 && plot < PLOT_TYPE_COUNT)
        configuration.spectrumFileFormat[plot] = spectrumType;
}

void SpectraReader::ReadFile() {
    if (spectrumType != SPECTRUM_N42)
        stream.seek(0);
    switch (spectrumType) {
    case SPECTRUM_TXT: Read_txt(); break;
    case SPECTRUM_N42: Read_n42(); break;
    case SPECTRUM_TXT3: Read_txt3(); break;
    case SPECTRUM_TKA: Read_tka(); break;
    case SPECTRUM_IEC: Read_iec(); break;
    default: break;
    }
}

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
    statistics.setFixedLiveFraction(liveTime / realTime, channel);
}

void SpectraReader::checkCalibration(const CalibrationCoefficient &fromFile) const {
    DataProcess &store = *DataProcess::i();
    if (channel >= store.channelRecords.size() || fromFile != store.channelRecords[channel].energyCalibration)
        throw spectrumfailure::calibration();
}

void SpectraReader::checkBinsRead(int binsRead) const {
    if (checkBinning && binsRead < expectedBins)
        throw spectrumfailure::binning();
}

QString SpectraReader::requireLine() {
    if (stream.atEnd())
        throw spectrumfailure::corrupted();
    return stream.readLine();
}

void SpectraReader::Read_txt() {
    histogram();
    auto locker = DataProcess::i()->LockerPlot(channel, plotType);
    int bin = 0;
    while (!stream.atEnd())
        setBin(++bin, integerOf(stream.readLine()));
    checkBinsRead(bin);
}

void SpectraReader::Read_tka() {
    const CQTime liveTime = timeOfSeconds(integerOf(requireLine()));
    const CQTime realTime = timeOfSeconds(integerOf(requireLine()));
    fixTimes(realTime, liveTime);
    histogram();
    auto locker = DataProcess::i()->LockerPlot(channel, plotType);
    int line = 2;
    while (!stream.atEnd())
        setBin(++line, integerOf(stream.readLine()));
    checkBinsRead(line);
}

void SpectraReader::Read_txt3() {
    if (plotType != TIME_DISTRIBUTION && plotType != DELTA_T) {
        std::vector<double> coefficients{0.0, 0.0, 0.0};
        QString unit;
        for (const QString &part : requireLine().split(QStringLiteral("; "))) {
            const QStringList pieces = part.split(QStringLiteral(" = "));
            if (pieces.size() < 2)
                continue;
            if (pieces[0] == QLatin1String("C0") || pieces[0] == QLatin1String("C1") ||
                pieces[0] == QLatin1String("C2"))
                coefficients[pieces[0].at(1).digitValue()] = pieces[1].toDouble();
            else if (pieces[0] == QLatin1String("unit"))
                unit = pieces[1];
        }
        CalibrationCoefficient fromFile;
        fromFile.setCoefficient(coefficients, unit);
        checkCalibration(fromFile);
    }
    auto timeLine = [this] {
        const QStringList pieces = requireLine().split(QStringLiteral(" = "));
        if (pieces.size() < 2)
            throw spectrumfailure::corrupted();
        return CQTime::fromString(pieces[1]);
    };
    const CQTime realTime = timeLine();
    if (!targetHisto)
        Statistics::i()->setFixedRealtime(realTime, channel);
    const CQTime liveTime = timeLine();
    fixTimes(realTime, liveTime);

    histogram();
    auto locker = DataProcess::i()->LockerPlot(channel, plotType);
    double firstEnergy = 0.0, step = 0.0;
    int i = 0;
    for (; !stream.atEnd(); ++i) {
        const QStringList parts = stream.readLine().split(QLatin1Char(' '));
        if (parts.size() != 3)
            throw spectrumfailure::corrupted();
        const int channelNumber = integerOf(parts[0]);
        const double energy = parts[2].toDouble();
        if (channelNumber == 0) {
            firstEnergy = energy;
            step -= energy;
        } else if (channelNumber == 1) {
            step += energy;
        }
        if (channelNumber != i && std::nearbyint(std::fabs((energy - firstEnergy) / step)) != i)
            throw spectrumfailure::corrupted();
        setBin(i + 1, integerOf(parts[1]));
    }
    checkBinsRead(i);
}

void SpectraReader::Read_iec() {
    auto recordLine = [this] { return requireLine().remove(QStringLiteral("A004")); };
    recordLine();
    const QString times = recordLine();
    const CQTime liveTime = timeOfSeconds(times.mid(0, 14).trimmed().toDouble());
    const CQTime realTime = timeOfSeconds(times.mid(14, 14).trimmed().toDouble());
    fixTimes(realTime, liveTime);
    const int bins = times.mid(28, 6).trimmed().toInt();
    if (checkBinning && bins != expectedBins + 1)
        throw spectrumfailure::binning();
    recordLine();
    const QString calibrationLine = recordLine();
    CalibrationCoefficient fromFile;
    fromFile.setCoefficient({calibrationLine.mid(0, 14).trimmed().toDouble(),
                             calibrationLine.mid(14, 14).trimmed().toDouble(),
                             calibrationLine.mid(28, 14).trimmed().toDouble()},
                            QStringLiteral("keV"));
    checkCalibration(fromFile);
    for (int skipped = 0; skipped < 54; ++skipped)
        recordLine();

    histogram();
    auto locker = DataProcess::i()->LockerPlot(channel, plotType);
    int bin = 1;
    while (!stream.atEnd()) {
        const QString line = stream.readLine().remove(QStringLiteral("A004"));
        if (line.mid(0, 6).trimmed().toInt() != bin - 1)
            throw spectrumfailure::corrupted();
        for (int field = 0; field < 5 && bin <= bins; ++field, ++bin)
            setBin(bin, line.mid(6 + 10 * field, 10).trimmed().toDouble());
    }
    checkBinsRead(bin - 1);
}

void SpectraReader::Read_n42() {
    const Cn42Parser parser(fileName);
    checkCalibration(parser.getCalibrationcoefficient());
    if (!targetHisto) {
        const QDateTime start = parser.getStartDateTime();
        if (!start.isValid())
            throw LocalizedException(QStringLiteral("Cannot open spectrum. Invalid or missing StartDateTime field"),
                                     QString());
        const CQTime realTime = parser.getRealtime();
        if (realTime.unset)
            throw LocalizedException(
                QStringLiteral("Cannot open spectrum. Missing mandatory RealTimeDuration field"), QString());
        const CQTime liveTime = parser.getLivetime();
        if (liveTime.unset)
            throw LocalizedException(
                QStringLiteral("Cannot open spectrum. Missing mandatory LiveTimeDuration field"), QString());
        Statistics::i()->runStartTime = start;
        fixTimes(realTime, liveTime);
    }
    const QString data = parser.getChanneldata();
    if (data.isNull())
        throw LocalizedException(
            QStringLiteral("Cannot open spectrum. Unable to decode 'compressionCode'"),
            QStringLiteral("services.handlers.popupoutputhandler.error.spectrum.compressioncode"));

    CTHisto &histo = histogram();
    DataProcess &store = *DataProcess::i();
    auto locker = store.LockerPlot(channel, plotType);
    // Numbers between blanks; blanks left after the last number still take
    // one bin, set to 0.
    int bin = 0;
    for (int pos = 0; pos < data.size();) {
        while (pos < data.size() && data.at(pos).isSpace())
            ++pos;
        if (pos == data.size()) {
            setBin(++bin, 0.0);
            break;
        }
        const int start = pos;
        while (pos < data.size() && !data.at(pos).isSpace())
            ++pos;
        setBin(++bin, QLocale::c().toDouble(QStringView(data).mid(start, pos - start)));
    }
    checkBinsRead(bin);

    if (plotType > DELTA_T)
        return; // regions of interest exist on one-dimensional plots only
    const QVector<double> starts = parser.getStartEnergyValues();
    const QVector<double> ends = parser.getEndEnergyValues();
    const QVector<double> gross = parser.getGrossCounts();
    const QVector<double> energies = parser.getSpectrumPeakEnergyValues();
    const QVector<double> expected = parser.getSpectrumPeakExpectedEnergyValues();
    const QVector<double> widths = parser.getSpectrumPeakFWHMValues();
    const QVector<double> netAreas = parser.getSpectrumPeakNetAreaValues();
    const QVector<double> netErrors = parser.getSpectrumPeakNetAreaUncertaintyValues();
    const int count = std::max({starts.size(), gross.size(), energies.size()});
    if (count == 0)
        return;
    store.ClearAllROIs(channel, plotType);
    const bool calibrated = histo.isCalibrated(AXIS_X);
    auto raw = [&](double energy) { return histo.getInvertedValue(energy, AXIS_X); };
    for (int i = 0; i < count; ++i) {
        const bool edges = i < starts.size();
        RegionOfInterest roi(edges ? raw(starts[i]) : 0.0, edges && i < ends.size() ? raw(ends[i]) : 0.0);
        if (i < gross.size())
            roi.grossCounts = gross[i];
        if (i < energies.size()) {
            roi.centroid = calibrated ? energies[i] : raw(energies[i]);
            if (i < widths.size())
                roi.fwhm = calibrated ? widths[i] : raw(energies[i]) - raw(energies[i] - widths[i]);
        }
        if (i < expected.size())
            roi.energy = expected[i];
        if (i < netAreas.size())
            roi.netCounts = netAreas[i];
        if (i < netErrors.size())
            roi.netCountsError = netErrors[i];
        store.AddROI(channel, plotType, roi);
    }
}
