// JSON: one compact object with the title, the axes, the calibration in keV,
// the unit and the counts (rows of X for two-dimensional plots, the X
// overflow row included).
#include "output/CSpectrumOutput.h"
#include "output/SpectrumFileSupport.h"

#include "analysis/DataProcess.h"
#include "analysis/CTGraph.h"
#include "root/CTHisto.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace {

QJsonObject axisObject(const QString &label, int bins, double low, double high) {
    QJsonObject axis;
    axis.insert(QStringLiteral("label"), label);
    axis.insert(QStringLiteral("nBins"), bins);
    axis.insert(QStringLiteral("limits"), QJsonArray{low, high});
    return axis;
}

// Cuts toward zero, so 2.9 gives 2 and -2.9 gives -2; the integer type makes the counts appear
// without a fraction.
qint64 truncated(double content) { return static_cast<qint64>(std::trunc(content)); }

} // namespace

void CSpectrumOutput::write_json(const QString &fileName, unsigned int channel, plotType_t plot,
                                 filterLevel_t level) {
    // Nothing is written through this stream. It creates or truncates the file, so a path that
    // cannot be opened throws before the plot is read; the text itself goes out through the QFile
    // at the end.
    spectrum::SpectrumFile created(fileName, writeFailure);
    spectrum::requireChannel(channel);
    DataProcess &store = *DataProcess::i();
    const CalibrationCoefficient &calibration = store.channelRecords[channel].energyCalibration;

    QJsonObject document;
    document.insert(QStringLiteral("calibration"),
                    QJsonArray{calibration.C_keV(0), calibration.C_keV(1), calibration.C_keV(2)});
    document.insert(QStringLiteral("UoM"), calibration.unit);
    QJsonObject xaxis, yaxis;
    QJsonArray data;
    QString title;
    // For MCS the title, both axes and the data stay empty, but their keys are still written, so
    // the object has the same keys for each plot type.
    if (plot != MCS) {
        const CTHisto &histogram = spectrum::histogramOf(channel, plot);
        // Held while title, axes and bins are read, and released at the end of this block, before
        // the slower formatting and writing.
        auto locker = store.LockerPlot(channel, plot);
        const CAxis &shown = *histogram.axis;
        const int nx = histogram.GetNbinsX();
        title = histogram.name;
        // One-dimensional data is a flat array of the regular bins without overflow, and the Y
        // axis stays an empty object.
        if (!histogram.is2D) {
            xaxis = axisObject(shown.xTitle, nx, shown.x0, shown.x1);
            for (int x = 1; x <= nx; ++x)
                data.append(truncated(histogram.GetBinContent(level, x, 0)));
        } else {
            // ENERGY_ENERGY includes the Y overflow bin as well, as in the CSV writer.
            const int ny = histogram.GetNbinsY() + (plot == ENERGY_ENERGY ? 1 : 0);
            // The bin count includes the overflow row and so matches the number of rows in the
            // data: 256 bins give 257 rows. The limits remain those of the axis.
            xaxis = axisObject(shown.xTitle, nx + 1, shown.x0, shown.x1);
            yaxis = axisObject(shown.yTitle, ny, shown.y0, shown.y1);
            for (int x = 1; x <= nx + 1; ++x) {
                // One inner array per X bin, so a count is found as data[x - 1][y - 1].
                QJsonArray row;
                for (int y = 1; y <= ny; ++y)
                    row.append(truncated(histogram.GetBinContent(level, x, y)));
                data.append(row);
            }
        }
    }
    document.insert(QStringLiteral("title"), title);
    document.insert(QStringLiteral("xaxis"), xaxis);
    document.insert(QStringLiteral("yaxis"), yaxis);
    document.insert(QStringLiteral("data"), data);

    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        spectrum::failOpening(fileName, file.errorString());
    const QByteArray text = QJsonDocument(document).toJson(QJsonDocument::Compact);
    // QFile buffers its writes, so a full disk may show only at the flush. A failure is thrown
    // from here directly and does not pass through writeFailure.
    if (file.write(text) != text.size() || !file.flush())
        spectrum::failWriting(fileName, file.errorString());
}
