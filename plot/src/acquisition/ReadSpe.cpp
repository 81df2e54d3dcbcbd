// SPE: "$" keyword sections, each followed by its lines: start, times,
// calibration (an energy fit wins over a spectrum calibration), calibration
// points and the counts.
#include "acquisition/ImportedSpectraReader.h"
#include "acquisition/SpectraReader.h"
#include "acquisition/SpectrumLineParsing.h"

#include "analysis/Statistics.h"
#include "analysis/DataProcess.h"
#include "common/Logger.h"

#include <QStringList>

#include <algorithm>
#include <optional>

using namespace spectrumlines;

namespace {

// Lines of the stream with one line of look-back, so that a keyword ending
// a data block is seen again by the section loop.
class SpeLines {
public:
    explicit SpeLines(QTextStream &stream) : stream(stream) {}
    // The held line comes before the stream. A moved-from optional still counts as filled, so
    // without the reset each later call would return the held slot again and never reach the
    // stream.
    std::optional<QString> next() {
        if (held) {
            std::optional<QString> line = std::move(held);
            held.reset();
            return line;
        }
        if (stream.atEnd())
            return std::nullopt;
        return stream.readLine();
    }
    // For lines that a section cannot do without: the end of the stream is an error here, while
    // next() reports it as an empty optional.
    QString required() {
        std::optional<QString> line = next();
        if (!line)
            throw spectrumfailure::corrupted();
        return *line;
    }
    // There is room for one line only; a second call before next() would replace the first.
    void giveBack(QString line) { held = std::move(line); }

private:
    QTextStream &stream;
    std::optional<QString> held;
};

} // namespace

// Sections may come in any order, and a line that matches no branch is passed over. The
// calibration is therefore collected on the way and compared only after the last section.
void SpectraReader::Read_spe() {
    histogram(); // refuses a channel or plot outside the store
    DataProcess &store = *DataProcess::i();
    CalibrationCoefficient calibration;
    bool fitSeen = false;
    SpeLines lines(stream);
    while (std::optional<QString> line = lines.next()) {
        if (*line == QLatin1String("$DATE_MEA:")) {
            const QString text = lines.required();
            QDateTime start = QDateTime::fromString(text, QStringLiteral("d/M/yyyy  hh:mm:ss"));
            // The two formats differ in the order of day and month: 3/4/2020 is 3 April, 3-4-2020
            // is 4 March.
            if (!start.isValid())
                start = QDateTime::fromString(text, QStringLiteral("M-d-yyyy hh:mm:ss"));
            if (!start.isValid()) {
                Logger::LogString(LoggerSeverity::ERROR, __LINE__, __FILE__,
                                  QStringLiteral("No valid datetime format in .spe file"));
                throw spectrumfailure::corrupted();
            }
            if (!targetHisto)
                Statistics::i()->runStartTime = start;
        } else if (*line == QLatin1String("$MEAS_TIM:")) {
            // The split is on single spaces, so two spaces between the numbers give three parts
            // and the file is refused.
            const QStringList parts = lines.required().split(QLatin1Char(' '));
            if (parts.size() != 2)
                throw spectrumfailure::corrupted();
            const double a = parts[0].toDouble(), b = parts[1].toDouble();
            // The order in the file does not matter, since live time cannot exceed real time: "100
            // 120" and "120 100" both give 120 s real and 100 s live.
            fixTimes(timeOfSeconds(std::max(a, b)), timeOfSeconds(std::min(a, b)));
        } else if (*line == QLatin1String("$SPEC_CAL:") && !fitSeen) {
            calibration = speCalibration(lines.required(), calibration);
        } else if (*line == QLatin1String("$ENER_FIT:")) {
            calibration = speCalibration(lines.required(), calibration);
            // From here on a $SPEC_CAL: line matches no branch, and neither does the value line
            // after it, so both are skipped and the fit stays.
            fitSeen = true;
        } else if (*line == QLatin1String("$ENER_DATA:")) {
            bool isNumber = false;
            const int count = lines.required().toInt(&isNumber);
            if (!isNumber)
                throw spectrumfailure::corrupted();
            // The old points go only once the count has proved to be a number; a count of 0 leaves
            // the channel without points.
            store.ClearCalibrationPoints(channel);
            for (int i = 0; i < count; ++i) {
                // When the stream has ended, the empty line splits into a single part, both flags
                // stay false and the file is refused as corrupted, just as for a line with one
                // number.
                const QStringList parts = lines.next().value_or(QString()).split(QLatin1Char(' '));
                bool adcOk = false, energyOk = false;
                const double adc = parts.size() >= 2 ? parts[0].toDouble(&adcOk) : 0.0;
                const double energy = parts.size() >= 2 ? parts[1].toDouble(&energyOk) : 0.0;
                if (!adcOk || !energyOk)
                    throw spectrumfailure::corrupted();
                CalibrationPoint point;
                point.SetPoint(adc, energy);
                store.AddCalibrationPoint(channel, point);
            }
        } else if (*line == QLatin1String("$DATA:")) {
            lines.required(); // the channel range
            // The lock lives as long as this block and is gone before the next section is handled.
            auto locker = store.LockerPlot(channel, plotType);
            int bin = 1;
            while (std::optional<QString> data = lines.next()) {
                // The next section's keyword ends the counts. It is given back because the outer
                // loop would otherwise miss it and skip that section.
                if (data->startsWith(QLatin1Char('$'))) {
                    lines.giveBack(*data);
                    break;
                }
                for (const QString &part : data->split(QLatin1Char(' ')))
                    if (!part.isEmpty())
                        setBin(bin++, part.toDouble());
            }
        }
    }
    checkCalibration(calibration);
}

// One pass over the sections, whatever their order: our own writer puts the
// energy fit after the counts, where a probe that wants the calibration
// first would find no "$DATA:" left and call the file corrupted.
void ImportedSpectraReader::probe_spe(unsigned &bins, CalibrationCoefficient &calibration) {
    SpeLines lines(stream);
    bool dataSeen = false, fitSeen = false, calibrationSeen = false;
    unsigned count = 0;
    CalibrationCoefficient declared;
    while (std::optional<QString> line = lines.next()) {
        // The same precedence as in Read_spe: a spectrum calibration counts only until a fit has
        // been seen, whichever comes first in the file.
        if (*line == QLatin1String("$ENER_FIT:") || (*line == QLatin1String("$SPEC_CAL:") && !fitSeen)) {
            declared = speCalibration(lines.required(), CalibrationCoefficient());
            fitSeen = fitSeen || *line == QLatin1String("$ENER_FIT:");
            calibrationSeen = true;
        } else if (*line == QLatin1String("$DATA:") && !dataSeen) {
            lines.required(); // the channel range
            // Only the first block is counted; the lines of a later one match no branch and pass
            // by.
            dataSeen = true;
            while (std::optional<QString> data = lines.next()) {
                if (data->startsWith(QLatin1Char('$'))) {
                    lines.giveBack(*data);
                    break;
                }
                for (const QString &part : data->split(QLatin1Char(' ')))
                    count += part.isEmpty() ? 0 : 1;
            }
        }
    }
    // Both sections must be present, but a "$DATA:" block without counts is accepted and gives 0
    // bins.
    if (!dataSeen || !calibrationSeen)
        throw spectrumfailure::corrupted();
    // The results are assigned last, so a throw above leaves the caller's values unchanged.
    bins = count;
    calibration = declared;
}
