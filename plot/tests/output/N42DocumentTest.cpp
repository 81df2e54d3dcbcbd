/*
 * Checks N42 spectrum documents from both ends: Cn42Spectrum writes one from the histogram,
 * statistics and calibration set up in the store, and Cn42Parser reads it back. Qt's DOM parser
 * gives an independent view of the element tree. Hand-written documents then pin down what
 * Cn42Parser returns for incomplete, odd or malformed text.
 */
#include "OutputFixture.h"

#include "output/CSpectrumOutput.h"
#include "output/Cn42Parser.h"
#include "output/Cn42Spectrum.h"
#include "common/LocalizedException.h"

#include <QDomDocument>
#include <QRegularExpression>

namespace {

using N42DocumentTest = OutputFixture;

// Element names from the root down to the first element of that name.
QStringList pathOf(const QDomDocument &document, const QString &name) {
    // Climbs from the element to the root, putting each parent in front. The document node is not
    // an element and ends the climb; an absent name gives a null node and so an empty list.
    QStringList path;
    for (QDomNode node = document.elementsByTagName(name).item(0); node.isElement(); node = node.parentNode())
        path.prepend(node.toElement().tagName());
    return path;
}

TEST_F(N42DocumentTest, WrittenDocumentHasTheElementTreeAndReadsBack) {
    CTHisto &energy = histo(1, ENERGY);
    const int n = energy.GetNbinsX();
    // Bin numbers start at 1, so bins 1 and 17 come back as values 0 and 16 of the channel data.
    energy.SetBinContent(RAW, 1, 5);
    energy.SetBinContent(RAW, 17, 7);
    // 3723.456 s is 1 h, 2 min and 3.456 s, hence "PT1H2M3.456S" and 3723456 ms below.
    setRealTime(1, 3723.456);
    statistics.runStartTime = QDateTime(QDate(2024, 1, 15), QTime(10, 20, 30), Qt::UTC);
    // The file holds keV, so these MeV coefficients are multiplied by 1000 and become 1 and 2:
    // energy = 1 + 2 * channel.
    store.channelRecords[1].energyCalibration.setCoefficient({0.001, 0.002, 0}, QStringLiteral("MeV"));
    store.SetHistoCalibrationCoefficients(1, ENERGY, AXIS_X); // the axis stays uncalibrated
    // With that calibration the window 10 to 20 becomes 21 to 41 keV and the centroid 15 becomes
    // 31. A width takes the slope alone, so FWHM 2 becomes 4. The energy 30 is written as it
    // stands.
    RegionOfInterest roi(10, 20);
    roi.grossCounts = 42;
    roi.centroid = 15;
    roi.fwhm = 2;
    roi.energy = 30;
    store.AddROI(1, ENERGY, roi);
    // The run id decides the measurement class: "BackGround" is found inside it whatever its case
    // and gives "Background".
    config.runId = QStringLiteral("my BackGround run");
    qputenv("MEROVIX_VERSION", "1.2.3");
    const QString path = out.path() + "/s.n42";
    Cn42Spectrum(1, RAW).WriteXMLN42File(path);
    // The variable belongs to the whole process, so it is removed as soon as the document is
    // written and later tests do not see it.
    qunsetenv("MEROVIX_VERSION");

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_TRUE(bytes.startsWith("<?xml version=\"1.0\"?>"));
    QDomDocument document;
    ASSERT_TRUE(document.setContent(bytes));
    EXPECT_EQ(pathOf(document, "ChannelData"),
              QStringList({"RadInstrumentData", "RadMeasurement", "Spectrum", "ChannelData"}));
    EXPECT_EQ(pathOf(document, "CountData"), QStringList({"RadInstrumentData", "RadMeasurement", "GrossCounts", "CountData"}));
    EXPECT_EQ(pathOf(document, "SpectrumPeakFWHMValue"),
              QStringList({"RadInstrumentData", "AnalysisResults", "SpectrumPeakAnalysisResults", "SpectrumPeak",
                           "SpectrumPeakFWHMValue"}));
    EXPECT_EQ(document.elementsByTagName("RadInstrumentVersion").size(), 3);

    const Cn42Parser parser(path);
    EXPECT_EQ(parser.getStringValue("RadInstrumentModelName"), "A");
    EXPECT_EQ(parser.getStringValue("MeasurementClassCode"), "Background");
    EXPECT_EQ(parser.getStringAttribute("Spectrum", "id"), "RadMeasurement-1_Spectrum-1");
    EXPECT_EQ(parser.getStringValue("RealTimeDuration"), "PT1H2M3.456S");
    EXPECT_EQ(parser.getStringValue("StartDateTime"), "2024-01-15T10:20:30");
    EXPECT_EQ(parser.getStartDateTime().toString(QStringLiteral("yyyy-MM-ddThh:mm:ss")), "2024-01-15T10:20:30");
    EXPECT_EQ(parser.getLivetime().toMSecs(), 3723456u);
    const QStringList values = parser.getChanneldata().split(QRegularExpression("\\s+"), Qt::SkipEmptyParts);
    // The document carries one value more than the histogram has bins, and that last value is 0.
    ASSERT_EQ(values.size(), n + 1);
    EXPECT_EQ(values[0], "5");
    EXPECT_EQ(values[16], "7");
    EXPECT_EQ(values.last(), "0");
    EXPECT_TRUE(parser.getChanneldata().startsWith('\n'));
    const CalibrationCoefficient calibration = parser.getCalibrationcoefficient();
    EXPECT_DOUBLE_EQ(calibration.coefficients[0], 1.0); // written in keV
    EXPECT_DOUBLE_EQ(calibration.coefficients[1], 2.0);
    // Windows and peaks in keV; expected energy and areas as stored.
    EXPECT_EQ(parser.getStartEnergyValues(), QVector<double>({21}));
    EXPECT_EQ(parser.getEndEnergyValues(), QVector<double>({41}));
    EXPECT_EQ(parser.getGrossCounts(), QVector<double>({42}));
    EXPECT_EQ(parser.getSpectrumPeakEnergyValues(), QVector<double>({31}));
    EXPECT_EQ(parser.getSpectrumPeakFWHMValues(), QVector<double>({4}));
    EXPECT_EQ(parser.getSpectrumPeakExpectedEnergyValues(), QVector<double>({30}));
}

TEST_F(N42DocumentTest, VirtualChannelAndMissingRoisAndUnwritableFile) {
    addVirtualChannel();
    store.DefineVectorsSize();
    // 16 is the index of the virtual channel added above. The store is resized before that channel
    // is initialized.
    store.InitializeChannel(16);
    statistics.clear();
    const QString path = out.path() + "/v.n42";
    Cn42Spectrum(16, RAW).WriteXMLN42File(path);
    const Cn42Parser parser(path);
    EXPECT_EQ(parser.getStringValue("RadInstrumentModelName"), "Merovix event builder");
    EXPECT_EQ(parser.getStringValue("RadInstrumentComponentVersion"), "");
    // Without regions of interest the window element is still written, with its units and an empty
    // text, and the parser turns that into an empty vector.
    EXPECT_EQ(parser.getStringAttribute("WindowStartEnergyValues", "units"), "keV");
    EXPECT_EQ(parser.getStringValue("WindowStartEnergyValues"), "");
    EXPECT_TRUE(parser.getStartEnergyValues().isEmpty());

    // The folder "none" does not exist. The document writer throws, while ButtonWrite below
    // answers the same condition with a message for the user.
    EXPECT_THROW(Cn42Spectrum(0, RAW).WriteXMLN42File(out.path() + "/none/x.n42"), SpectrumWriteError);
    config.spectrumFileFormat[ENERGY] = SPECTRUM_N42;
    CSpectrumOutput writer(out.path() + "/none", QStringLiteral("run7"));
    EXPECT_TRUE(writer.ButtonWrite(ENERGY, RAW, 0).startsWith("Error opening file " + out.path() + "/none/"));
}

TEST_F(N42DocumentTest, ParserToleratesOddTextsAndRefusesWhatItCannotDecode) {
    const QString path = writeText(out.path() + "/odd.n42",
                                   "<RadInstrumentData><EnergyCalibration><CoefficientValues>1 2</CoefficientValues>"
                                   "</EnergyCalibration><EnergyWindows><WindowStartEnergyValues units=\"keV\">1  2 "
                                   "</WindowStartEnergyValues></EnergyWindows><x:LiveTimeDuration>PT1S"
                                   "</x:LiveTimeDuration><ChannelData compressionCode=\"none\">1 2</ChannelData>"
                                   "</RadInstrumentData>");
    const Cn42Parser parser(path);
    // Two numbers are not a full set of coefficients, so the result is the default calibration.
    // Three unreadable ones, as in the "letters" document below, give zeros instead.
    EXPECT_EQ(parser.getCalibrationcoefficient(), CalibrationCoefficient());
    // The text is split at single blanks, and an empty piece counts as 0: "1  2 " gives "1", "",
    // "2", "" and so 1, 0, 2, 0.
    EXPECT_EQ(parser.getStartEnergyValues(), QVector<double>({1, 0, 2, 0}));
    EXPECT_TRUE(parser.getLivetime().unset); // a prefixed name is another name
    // A compressionCode attribute makes the parser withhold the data, even with the value "none";
    // the "letters" document has no such attribute and its data is returned.
    EXPECT_TRUE(parser.getChanneldata().isNull());
    ASSERT_FALSE(parser.nodes().isEmpty());
    EXPECT_EQ(parser.nodes()[0].parentName, "NULL");

    const Cn42Parser letters(writeText(out.path() + "/letters.n42",
                                       "<a><CoefficientValues>x y z</CoefficientValues><ChannelData>3</ChannelData></a>"));
    EXPECT_EQ(letters.getCalibrationcoefficient().coefficients, (std::array<double, 3>{0, 0, 0}));
    EXPECT_EQ(letters.getChanneldata(), "3");

    // Mismatched tags leave a parser without nodes, whose getters give unset values. A well-formed
    // document with an unreadable duration throws instead.
    const Cn42Parser broken(writeText(out.path() + "/broken.n42", "<a><b></a>"));
    EXPECT_TRUE(broken.nodes().isEmpty());
    EXPECT_FALSE(broken.getStartDateTime().isValid());
    EXPECT_THROW(Cn42Parser(writeText(out.path() + "/bad.n42", "<a><RealTimeDuration>soon</RealTimeDuration></a>"))
                     .getRealtime(),
                 LocalizedException);
}

} // namespace
