/*
 * Takes a snapshot of one channel's energy spectrum as ready-made texts and writes them out as an
 * XML document. The constructor does all the reading, from the configuration, the statistics, the
 * histogram and its regions of interest, and formats the numbers. WriteXMLN42File touches none of
 * these sources; it fixes the order and nesting of the elements. Elements refer to one another by
 * id, and the constructor copies each reference from the id it points to. Energies are converted
 * to keV on the way in, which the units attributes written later rely on.
 */
#include "output/Cn42Spectrum.h"

#include "analysis/Statistics.h"
#include "analysis/DataProcess.h"
#include "analysis/CTGraph.h"
#include "root/CTHisto.h"
#include "common/CQTime.h"
#include "dpp/DPPBoard.h"
#include "dpp/DPPChannel.h"
#include "dpp/Configuration.h"
#include "output/CSpectrumOutput.h"
#include "output/SpectrumFileSupport.h"

#include <QFile>
#include <QTimeZone>
#include <QXmlStreamWriter>

#include <cmath>

namespace {

// The digits are significant ones: g6 turns 1234567 into "1.23457e+06", while g9 keeps it whole.
// Bin contents and calibration coefficients go through g9, the region and peak values through g6.
QString g9(double value) { return QString::number(value, 'g', 9); }
QString g6(double value) { return QString::number(value, 'g', 6); }

QString durationText(double seconds) {
    CQTime time(0, 0, 0, 0);
    // Rounds to the nearest millisecond: 12.3456 s becomes 12346 ms. The cast needs a value that
    // is not negative.
    time.setMSecs(static_cast<uint64_t>(std::floor(seconds / 0.001 + 0.5)));
    return time.toN42String();
}

} // namespace

Cn42Spectrum::Cn42Spectrum(unsigned int channel, filterLevel_t level) {
    const Configuration &configuration = *Configuration::i();
    DataProcess &store = *DataProcess::i();
    // Taken before the record and histogram are reached and held to the end of the constructor, so
    // that bins, calibration and regions belong to the same state.
    auto locker = store.LockerPlot(channel, ENERGY);
    const DataProcessCh &record = store.channelRecords[channel];
    const CTHisto &histogram = spectrum::histogramOf(channel, ENERGY);
    const QString ch = QString::number(channel);

    instrumentId = QStringLiteral("RadInstrumentInformation-") + ch;
    manufacturerName = QStringLiteral("VELK");
    classCode = QStringLiteral("Spectroscopic Personal Radiation Detector");
    componentNames = {QStringLiteral("RocFirmware"), QStringLiteral("AmcFirmware"), QStringLiteral("Software")};
    // Channels from this number up have no DPP board to ask. Their two firmware versions stay
    // empty, and the file still gets the elements for them.
    if (channel < configuration.GetNumberOfDPPChannels()) {
        const DPPBoard &board = *configuration.GetDPPChannel(channel)->board;
        modelName = board.univocalId;
        componentVersions[0] = QStringLiteral("%1.%2").arg(board.rocFirmwareMajor).arg(board.rocFirmwareMinor);
        componentVersions[1] = QStringLiteral("%1.%2").arg(board.amcFirmwareMajor).arg(board.amcFirmwareMinor);
    } else {
        modelName = QStringLiteral("Merovix event builder");
    }
    componentVersions[2] = qEnvironmentVariable("MEROVIX_VERSION");

    detectorId = QStringLiteral("RadDetectorInformation-") + ch;
    detectorCategoryCode = QStringLiteral("Gamma");
    detectorKindCode = QStringLiteral("Other");
    calibrationId = QStringLiteral("EnergyCalibration-") + ch;
    const CalibrationCoefficient &calibration = record.energyCalibration;
    coefficientValues = g9(calibration.C_keV(0)) + QLatin1Char(' ') + g9(calibration.C_keV(1)) +
                        QLatin1Char(' ') + g9(calibration.C_keV(2));

    measurementId = QStringLiteral("RadMeasurement-") + ch;
    // The class follows from the run's name alone: a runId such as "Co60_Background_2" gives
    // Background, and one without that word gives Foreground.
    measurementClassCode = configuration.runId.contains(QLatin1String("background"), Qt::CaseInsensitive)
                               ? QStringLiteral("Background")
                               : QStringLiteral("Foreground");
    const QDateTime start = Statistics::i()->runStartTime;
    // The zone as an offset ("+02:00"); UTC itself adds nothing.
    startDateTime = start.toString(QStringLiteral("yyyy-MM-dd'T'hh:mm:ss"));
    // The zone's display name reads like "UTC+02:00". Removing "UTC" leaves the offset, so the
    // text ends in "14:05:00+02:00".
    if (start.offsetFromUtc() != 0)
        startDateTime += start.timeZone().displayName(start, QTimeZone::OffsetName).remove(QStringLiteral("UTC"));
    realTimeDuration = durationText(spectrum::realTimeSeconds(channel));

    // For channel 3 this gives "RadMeasurement-3_Spectrum-3".
    spectrumId = measurementId + QStringLiteral("_Spectrum-") + ch;
    spectrumDetectorReference = detectorId;
    spectrumCalibrationReference = calibrationId;
    liveTimeDuration = durationText(spectrum::liveTimeSeconds(channel));
    compressionCode = QStringLiteral("None");

    const int bins = histogram.GetNbinsX();
    // Bins are read from number 1 up to and including bins. A line break comes before every 16th
    // value and a blank after each one, and a single 0 closes the list: 40 bins give lines of 16,
    // 16 and 8 values, with the 0 at the end of the third, 41 numbers in all.
    for (int k = 0; k < bins; ++k) {
        if (k % 16 == 0)
            channelData += QLatin1Char('\n');
        channelData += g9(histogram.GetBinContent(level, k + 1, 0)) + QLatin1Char(' ');
    }
    channelData += QStringLiteral("0\n");

    energyWindowsId = QStringLiteral("EnergyWindows-") + ch;
    // Brings converted values to keV: 1.17 in a MeV calibration is written as 1170. For any other
    // unit the factor is 1.
    const double unitScale = calibration.unit == QLatin1String("MeV") ? 1000.0 : 1.0;
    auto toEnergy = [&](double x) { return histogram.getConvertedValue(x, AXIS_X); };
    const QVector<RegionOfInterest> &rois = record.rois[ENERGY];
    for (int i = 0; i < rois.size(); ++i) {
        const RegionOfInterest &roi = rois[i];
        // Separators go between values only, since Cn42Parser would read an extra blank as another
        // 0. The three lists grow together, so the same position in each means the same region.
        if (i > 0) {
            windowStartEnergyValues += QLatin1Char(' ');
            windowEndEnergyValues += QLatin1Char(' ');
            countData += QLatin1Char(' ');
        }
        windowStartEnergyValues += g6(toEnergy(roi.lowEdge) * unitScale);
        windowEndEnergyValues += g6(toEnergy(roi.highEdge) * unitScale);
        countData += g6(roi.grossCounts);
    }
    grossCountsId = QStringLiteral("GrossCounts-") + ch;
    grossCountsDetectorReference = detectorId;
    grossCountsWindowsReference = energyWindowsId;
    analysisReference = measurementId;

    for (int i = 0; i < rois.size(); ++i) {
        const RegionOfInterest &roi = rois[i];
        double energy = roi.centroid;
        double width = roi.fwhm;
        // On an uncalibrated axis the centroid and width still need converting. A width is a
        // difference, so the calibration's offset has to cancel: with energy = 10 + 0.5 x, a
        // centroid of 200 and a width of 8 give 110 - 106 = 4, whereas converting 8 directly would
        // give 14. The width comes first because the next line overwrites the centroid it needs.
        if (!histogram.isCalibrated(AXIS_X)) {
            width = toEnergy(energy) - toEnergy(energy - width);
            energy = toEnergy(energy);
        }
        // The six peak lists grow in step; the writer runs over peakIds and uses the same index in
        // the others.
        peakIds << QStringLiteral("SpectrumPeak-%1").arg(i);
        peakEnergies << g6(energy * unitScale);
        peakExpectedEnergies << g6(roi.energy);
        peakWidths << g6(width * unitScale);
        peakNetAreas << g6(roi.netCounts);
        peakNetAreaUncertainties << g6(roi.netCountsError);
    }
}

Cn42Spectrum::~Cn42Spectrum() = default;

void Cn42Spectrum::WriteXMLN42File(const QString &fileName) const {
    QFile file(fileName);
    // Truncate discards an existing file's content as soon as it is opened.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        spectrum::failOpening(fileName, file.errorString());
    // Version only: the document is UTF-8, the default of XML.
    file.write("<?xml version=\"1.0\"?>\n");
    // The XML declaration went straight to the file above, so writeStartDocument is not called; it
    // would add a second one.
    QXmlStreamWriter xml(&file);
    xml.setAutoFormatting(true);
    xml.setAutoFormattingIndent(2);
    auto leaf = [&](const char *name, const QString &text) { xml.writeTextElement(QLatin1String(name), text); };
    // Each open needs its own writeEndElement, which closes the innermost element still open. A
    // missing one would nest all that follows too deep.
    auto open = [&](const char *name) { xml.writeStartElement(QLatin1String(name)); };
    // Valid only directly after open, before any text or child, because the start tag is still
    // unfinished then.
    auto attribute = [&](const char *name, const QString &value) { xml.writeAttribute(QLatin1String(name), value); };
    auto leafWithUnits = [&](const char *name, const QString &text) {
        open(name);
        attribute("units", QStringLiteral("keV"));
        xml.writeCharacters(text);
        xml.writeEndElement();
    };

    open("RadInstrumentData");
    open("RadInstrumentInformation");
    attribute("id", instrumentId);
    leaf("RadInstrumentManufacturerName", manufacturerName);
    leaf("RadInstrumentModelName", modelName);
    leaf("RadInstrumentClassCode", classCode);
    // Name and version are paired by index: the two firmwares, then the software.
    for (std::size_t i = 0; i < componentNames.size(); ++i) {
        open("RadInstrumentVersion");
        leaf("RadInstrumentComponentName", componentNames[i]);
        leaf("RadInstrumentComponentVersion", componentVersions[i]);
        xml.writeEndElement();
    }
    xml.writeEndElement();

    open("RadDetectorInformation");
    attribute("id", detectorId);
    leaf("RadDetectorCategoryCode", detectorCategoryCode);
    leaf("RadDetectorKindCode", detectorKindCode);
    xml.writeEndElement();

    open("EnergyCalibration");
    attribute("id", calibrationId);
    leaf("CoefficientValues", coefficientValues);
    xml.writeEndElement();

    open("RadMeasurement");
    attribute("id", measurementId);
    leaf("MeasurementClassCode", measurementClassCode);
    leaf("StartDateTime", startDateTime);
    leaf("RealTimeDuration", realTimeDuration);
    open("Spectrum");
    attribute("id", spectrumId);
    attribute("radDetectorInformationReference", spectrumDetectorReference);
    attribute("energyCalibrationReference", spectrumCalibrationReference);
    leaf("LiveTimeDuration", liveTimeDuration);
    open("ChannelData");
    attribute("compressionCode", compressionCode);
    xml.writeCharacters(channelData);
    xml.writeEndElement();
    xml.writeEndElement(); // Spectrum
    // Repeats the live time of the spectrum its counts were taken from. It stays behind Spectrum
    // because Cn42Parser::getLivetime takes the first duration in the document.
    open("GrossCounts");
    attribute("id", grossCountsId);
    attribute("radDetectorInformationReference", grossCountsDetectorReference);
    attribute("energyWindowsReference", grossCountsWindowsReference);
    leaf("LiveTimeDuration", liveTimeDuration);
    leaf("CountData", countData);
    xml.writeEndElement();
    xml.writeEndElement(); // RadMeasurement

    // These windows give the energy limits for CountData above, tied to it by id and by position
    // in the lists.
    open("EnergyWindows");
    attribute("id", energyWindowsId);
    leafWithUnits("WindowStartEnergyValues", windowStartEnergyValues);
    leafWithUnits("WindowEndEnergyValues", windowEndEnergyValues);
    xml.writeEndElement();

    open("AnalysisResults");
    attribute("radMeasurementReferences", analysisReference);
    open("SpectrumPeakAnalysisResults");
    for (int i = 0; i < peakIds.size(); ++i) {
        open("SpectrumPeak");
        attribute("id", peakIds[i]);
        leafWithUnits("SpectrumPeakEnergyValue", peakEnergies[i]);
        leafWithUnits("SpectrumPeakExpectedEnergyValue", peakExpectedEnergies[i]);
        leafWithUnits("SpectrumPeakFWHMValue", peakWidths[i]);
        leaf("SpectrumPeakNetAreaValue", peakNetAreas[i]);
        leaf("SpectrumPeakNetAreaUncertaintyValue", peakNetAreaUncertainties[i]);
        xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeEndElement(); // AnalysisResults
    xml.writeEndElement(); // RadInstrumentData
    xml.writeEndDocument();
    // The file is buffered, so a failure such as a full disk may show up only at the flush.
    // Leaving it to the destructor would lose the error.
    if (xml.hasError() || !file.flush())
        spectrum::failWriting(fileName, file.errorString());
}
