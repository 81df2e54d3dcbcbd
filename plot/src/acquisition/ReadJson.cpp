// JSON: one object with the title, the axes (label, bins, limits), the
// calibration and its unit, and the counts.
#include "acquisition/ImportedSpectraReader.h"
#include "acquisition/SpectraReader.h"

#include "analysis/DataProcess.h"
#include "root/CAxis.h"
#include "root/CTHisto.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// The key is spelt as the controller's translations know it.
LocalizedException emptyJson() {
    return LocalizedException(QStringLiteral("Cannot open spectrum. Corrupted file"),
                              QStringLiteral("services.handlers.popupoutpundlers.error.spectrum.corrupted"));
}

double numberAt(const QJsonArray &array, int i) { return i < array.size() ? array.at(i).toDouble() : 0.0; }

} // namespace

void SpectraReader::Read_json() {
    if (stream.atEnd())
        throw spectrumfailure::corrupted();
    DataProcess &store = *DataProcess::i();
    if (plotType != MCS)
        histogram(); // refuses a channel or plot outside the store
    else if (channel >= store.channelRecords.size())
        throw spectrumfailure::open();
    auto locker = store.LockerPlot(channel, plotType);
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(stream.readAll().toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        throw LocalizedException(QStringLiteral("Cannot open spectrum. Invalid JSON format"),
                                 QStringLiteral("services.handlers.popupoutputhandler.error.spectrum.corrupted"));
    if (plotType == MCS)
        return;
    const QJsonObject top = document.object();
    const QJsonObject xaxis = top.value(QStringLiteral("xaxis")).toObject();
    const QJsonObject yaxis = top.value(QStringLiteral("yaxis")).toObject();
    const QJsonArray data = top.value(QStringLiteral("data")).toArray();

    CTHisto &histo = histogram();
    const bool plusOverflow = plotType == ENERGY || plotType >= ENERGY_PSD;
    const int n = histo.GetNbinsX() + (plusOverflow ? 1 : 0);
    const int m = histo.GetNbinsY() + (plotType == ENERGY_ENERGY ? 1 : 0);
    histo.SetName(top.value(QStringLiteral("title")).toString());
    const QJsonArray xLimits = xaxis.value(QStringLiteral("limits")).toArray();
    histo.axis->xTitle = xaxis.value(QStringLiteral("label")).toString();
    histo.SetXmin(numberAt(xLimits, 0));
    histo.axis->x0 = numberAt(xLimits, 0);
    histo.SetXmax(numberAt(xLimits, 1));
    histo.axis->x1 = numberAt(xLimits, 1);
    if (histo.is2D) {
        const QJsonArray yLimits = yaxis.value(QStringLiteral("limits")).toArray();
        histo.axis->yTitle = yaxis.value(QStringLiteral("label")).toString();
        histo.SetYmin(numberAt(yLimits, 0));
        histo.axis->y0 = numberAt(yLimits, 0);
        histo.SetYmax(numberAt(yLimits, 1));
        histo.axis->y1 = numberAt(yLimits, 1);
        for (int x = 1; x <= n; ++x) {
            const QJsonArray row = data.at(x - 1).toArray();
            for (int y = 1; y <= m; ++y)
                histo.SetBinContent(filterLevel, x, y, numberAt(row, y - 1));
        }
        return;
    }
    // Element b is bin b + 1, as the writer stores them: read into bin b, a
    // saved spectrum would come back one bin low, its first bin lost in the
    // underflow.
    for (int bin = 0; bin < n; ++bin)
        histo.SetBinContent(filterLevel, bin + 1, numberAt(data, bin));
}

void ImportedSpectraReader::probe_json(unsigned &first, unsigned *second, CalibrationCoefficient &calibration) {
    if (stream.atEnd())
        throw emptyJson();
    const QJsonObject top = QJsonDocument::fromJson(stream.readAll().toUtf8()).object();
    const QJsonArray coefficients = top.value(QStringLiteral("calibration")).toArray();
    if (coefficients.isEmpty()) {
        calibration = CalibrationCoefficient();
    } else {
        // Missing coefficients keep the identity's values.
        calibration.setCoefficient({numberAt(coefficients, 0), coefficients.size() > 1 ? coefficients.at(1).toDouble() : 1.0,
                                    numberAt(coefficients, 2)},
                                   top.value(QStringLiteral("UoM")).toString());
    }
    // A count below 1 would wrap to billions of bins in the unsigned result.
    auto bins = [](const QJsonObject &axis) {
        const int count = axis.value(QStringLiteral("nBins")).toInt(128);
        if (count < 1)
            throw emptyJson();
        return unsigned(count);
    };
    first = top.value(QStringLiteral("xaxis")).toObject().contains(QStringLiteral("nBins"))
                ? bins(top.value(QStringLiteral("xaxis")).toObject())
                : 128;
    if (second)
        *second = top.value(QStringLiteral("yaxis")).toObject().contains(QStringLiteral("nBins"))
                      ? bins(top.value(QStringLiteral("yaxis")).toObject())
                      : 128;
}
