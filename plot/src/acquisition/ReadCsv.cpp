// CSV: two-dimensional plots as rows of X with the Y bins' counts, and the
// count-rate graph: a 21-field header, then time and ten rate-error pairs.
#include "acquisition/ImportedSpectraReader.h"
#include "acquisition/SpectraReader.h"
#include "acquisition/SpectrumLineParsing.h"

#include "analysis/DataProcess.h"
#include "root/CAxis.h"
#include "analysis/CTGraph.h"
#include "root/CTHisto.h"

#include <QStringList>

#include <algorithm>

using namespace spectrumlines;

namespace {

// Trace t keeps its rate in field 1 + 2t and its error in field 2 + 2t, after the time in field 0;
// trace 9, for example, uses fields 19 and 20.
constexpr int kGraphFields = 1 + 2 * MCS_TRACE_COUNT;

LocalizedException invalidTraces() {
    return LocalizedException(QStringLiteral("Cannot open spectrum. Invalid number of traces"),
                              QStringLiteral("services.handlers.popupoutputhandler.error.spectrum.corrupted"));
}

// A line that ends in a separator splits into one extra empty piece, which must not count as a
// bin: "5;7;" gives 2, not 3. Read_csv skips empty fields in the same way.
int nonEmptyFields(const QString &line) {
    int count = 0;
    for (const QString &field : line.split(QLatin1Char(';')))
        count += field.isEmpty() ? 0 : 1;
    return count;
}

} // namespace

void SpectraReader::Read_csv() {
    DataProcess &store = *DataProcess::i();
    if (plotType == MCS) {
        if (channel >= store.channelRecords.size() || !store.channelRecords[channel].mcsGraph)
            throw spectrumfailure::open();
        auto locker = store.LockerPlot(channel, MCS);
        CTGraph &graph = *store.channelRecords[channel].mcsGraph;
        // The header must have exactly this many fields, while the data rows below may be longer,
        // since only the first kGraphFields of each are used.
        if (requireLine().split(QLatin1Char(';')).size() != kGraphFields)
            throw invalidTraces();
        if (stream.atEnd())
            throw spectrumfailure::corrupted();
        double rates[MCS_TRACE_COUNT] = {}, errors[MCS_TRACE_COUNT] = {};
        while (!stream.atEnd()) {
            const QStringList fields = stream.readLine().split(QLatin1Char(';'));
            if (fields.size() < kGraphFields)
                throw spectrumfailure::corrupted(); // nothing is read past a short line
            for (int trace = 0; trace < MCS_TRACE_COUNT; ++trace) {
                rates[trace] = fields[1 + 2 * trace].toDouble();
                errors[trace] = fields[2 + 2 * trace].toDouble();
            }
            graph.AddDataPoints(fields[0].toDouble(), rates, errors);
        }
        graph.getAxisProperties()->y1 = 1.2 * *std::max_element(std::begin(rates), std::end(rates));
        return;
    }
    // Plot types outside this range are left untouched, without an error.
    if (plotType < ENERGY_PSD || plotType > TOF_ENERGY)
        return;
    CTHisto &histo = histogram();
    auto locker = store.LockerPlot(channel, plotType);
    // Rows and columns both count from 1. An empty field does not advance the column, so "3;;5"
    // puts 5 into column 2.
    for (int row = 1; !stream.atEnd(); ++row) {
        int column = 0;
        for (const QString &field : stream.readLine().split(QLatin1Char(';')))
            if (!field.isEmpty())
                histo.SetBinContent(filterLevel, row, ++column, integerOf(field));
    }
}

// Without second, only the first line is measured. With it the whole stream is read: second ends
// as the number of lines and first as the field count of the last one.
void ImportedSpectraReader::probe_csv(unsigned &first, unsigned *second, CalibrationCoefficient &calibration) {
    first = 0;
    if (second)
        *second = 0;
    // The results are reset before the plot type is looked at, so a type that is not handled here
    // reports zero bins and a default calibration instead of the caller's old values.
    calibration = CalibrationCoefficient();
    if (plotType < ENERGY_PSD || plotType > TOF_ENERGY)
        return;
    if (stream.atEnd())
        throw spectrumfailure::corrupted();
    if (!second) {
        first = unsigned(nonEmptyFields(stream.readLine()));
        return;
    }
    while (!stream.atEnd()) {
        first = unsigned(nonEmptyFields(stream.readLine()));
        ++*second;
    }
}
