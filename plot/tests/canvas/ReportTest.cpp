// The PDF run report of a simulated run, read back with pdftotext.
#include "../output/OutputFixture.h"
#include "PdfOutlineReader.h"

#include "dpp/DPPChannel.h"
#include "canvas/CReport.h"
#include "output/RunOutputFailures.h"

#include <velktest/FullFileSystem.h>

#include <QApplication>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

namespace {

// A run on two boards with channels 0, 1 and 8 enabled, each with 3000 energy entries and matching
// counters. Tests adjust config, write the report and read the PDF with command-line tools, so the
// assertions cover what a reader of the file would see.
class ReportTest : public OutputFixture {
protected:
    ReportTest() {
        QApplication::setFont(QFont("DejaVu Sans", 9));
        // The report is written only when the project folder holds this subfolder.
        QDir(project.path()).mkpath(QStringLiteral(".merovix"));
        config.projectFolder = std::make_unique<QDir>(project.path());
        config.pdfReport = true;
        statistics.runStartTime = QDateTime(QDate(2026, 12, 26), QTime(10, 0));
        // The half second shows up in the run length, 0:00:12.500, but not in the stop time,
        // 10:00:12.
        statistics.runStopTime = statistics.runStartTime.addMSecs(12'500);
        for (unsigned b = 0; b < 2; ++b)
            for (unsigned c = 2; c < 8; ++c)
                board(int(b)).getChildChannel(c)->enabled = false; // 0, 1, 8, 9 stay
        // Global channel numbers run on across boards, 8 to a board: board 1, channel 1 is 8 + 1 =
        // 9.
        board(1).getChildChannel(1)->enabled = false;             // and 9 goes
        for (unsigned ch : {0u, 1u, 8u}) {
            setRealTime(ch, 12.5);
            // 37 and 200 share no factor, so i * 37 % 200 visits all 200 values before repeating:
            // 3000 fills put exactly 15 entries on each value from 600 to 799.
            for (int i = 0; i < 3000; ++i)
                histo(ch, ENERGY).FillData(UNFILTERED, 600 + (i * 37) % 200, 0.0);
            // Equal to the number of fills, so the statistics page and the histogram's entries
            // agree.
            statistics.channels[ch].outEvt.now = 3000;
        }
    }
    // Returns the name the report chose, which is no proof that a file exists: it is empty without
    // a project folder, and callers check the file itself.
    QString writeReport() {
        CReport report;
        report.write();
        return report.fileName();
    }
    // Gives 0 when pdfinfo cannot run or prints no page count, because an empty capture converts
    // to 0; the comparison then fails.
    static int pageCount(const QString &pdf) {
        QProcess info;
        info.start("pdfinfo", {pdf});
        info.waitForFinished();
        const QString text = QString::fromUtf8(info.readAllStandardOutput());
        return QRegularExpression("Pages:\\s+(\\d+)").match(text).captured(1).toInt();
    }
    // First and last page are the same, so only that page's text comes back, on standard output.
    // The layout option keeps text that stands on one line together, which the searches for whole
    // phrases need. A tool that fails to run gives an empty string.
    static QString pageText(const QString &pdf, int page) {
        QProcess text;
        text.start("pdftotext", {"-layout", "-f", QString::number(page), "-l", QString::number(page),
                                 pdf, "-"});
        text.waitForFinished();
        return QString::fromUtf8(text.readAllStandardOutput());
    }

    QTemporaryDir project;
};

TEST_F(ReportTest, PagesFollowTheChannelsAndTheirPlotTypes) {
    const QString pdf = writeReport();
    EXPECT_EQ(pdf, out.path() + "/run7.pdf");
    // Run information; ch0 and ch1: statistics, energy, time, count rates;
    // ch8 (PSD) also PSD and PSD versus energy.
    ASSERT_EQ(pageCount(pdf), 1 + 4 + 4 + 6);
    const QString info = pageText(pdf, 1);
    EXPECT_TRUE(info.contains("Run information"));
    EXPECT_TRUE(info.contains("Run ID = run7"));
    EXPECT_TRUE(info.contains("Start time = Sat Dec 26 10:00:00 2026")) << info.toStdString();
    EXPECT_TRUE(info.contains("Stop time = Sat Dec 26 10:00:12 2026")) << info.toStdString();
    EXPECT_TRUE(info.contains("Run length = 0:00:12.500")) << info.toStdString();
    // Every page is in the outline, in order, under its title or its plot's name.
    std::vector<std::pair<QString, int>> expected;
    // Channel 8 appears as ch0@B. The size is read before the entry is added, so the first title
    // gets page 1 and the last, the fifteenth, page 15.
    for (const char *title :
         {"Run information", "ch0@A", "Energy ch0@A", "Time ch0@A", "MCS ch0@A", "ch1@A",
          "Energy ch1@A", "Time ch1@A", "MCS ch1@A", "ch0@B", "Energy ch0@B", "PSD ch0@B",
          "Time ch0@B", "PSDvsE ch0@B", "MCS ch0@B"})
        expected.emplace_back(title, int(expected.size()) + 1);
    EXPECT_EQ(readPdfOutline(pdf), expected);

    const QString stats = pageText(pdf, 2);
    EXPECT_TRUE(stats.contains("ch0@A"));
    EXPECT_TRUE(stats.contains("Energy calibration: C0 = 0; C1 = 1; C2 = 0; unit = keV"));
    EXPECT_TRUE(stats.contains("Real time = 0:00:12.500"));
    EXPECT_TRUE(stats.contains("Output counts = 3000"));
    EXPECT_TRUE(stats.contains("rate (cps) = "));
    EXPECT_FALSE(stats.contains("particle"));

    const QString energy = pageText(pdf, 3);
    EXPECT_TRUE(energy.contains("Entries = 3000")) << energy.toStdString();
    EXPECT_TRUE(energy.contains("ADC channel"));

    // The count-rate page names its traces.
    const QString rates = pageText(pdf, 5);
    for (const char *trace : {"Input", "Pile up", "Saturation", "T cut", "Output"})
        EXPECT_TRUE(rates.contains(trace)) << trace << "\n" << rates.toStdString();

    // Page 10 is the first of ch8: 1 for the run information, 4 for ch0 and 4 for ch1 come before
    // it.
    const QString psdStats = pageText(pdf, 10);
    EXPECT_TRUE(psdStats.contains("ch0@B"));
    const auto *psd = config.GetDPPChannel(8);
    EXPECT_TRUE(psdStats.contains(psd->particleBelowLabel + " counts = "));
    EXPECT_TRUE(psdStats.contains(psd->particleAboveLabel + " counts = "));
}

// A disk with room for the pages but not for the copy the outline is written
// into: the report stays as its pages were written, and says what it lacks.
TEST_F(ReportTest, AnOutlineWithoutRoomKeepsTheWholePagesAndSaysSo) {
    // The first report only measures the size. A disk of one and a half times that holds the pages
    // and has about half a report left: with 200 kB of pages, 300 kB of disk leave 100 kB, too
    // little for a second whole copy.
    const qint64 size = QFileInfo(writeReport()).size();
    ASSERT_GT(size, 0);
    const QString folder = out.filePath("small");
    ASSERT_TRUE(QDir(out.path()).mkpath("small"));
    velktest::SmallFileSystem disk(folder.toStdString(), std::size_t(size + size / 2));
    // Without a mounted small disk the write would succeed and the test would say nothing, so it
    // is skipped.
    if (!disk.mounted())
        GTEST_SKIP() << disk.skipReason();
    config.outputPath = QDir(folder);
    RunOutputFailures::beginRun();
    const QString pdf = writeReport();
    EXPECT_EQ(pageCount(pdf), 1 + 4 + 4 + 6);
    EXPECT_TRUE(readPdfOutline(pdf).empty());
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{"run7.pdf"}) << "the copy is gone";
    EXPECT_EQ(log.count("The outline could not be added to PDF file " + pdf +
                        ": No space left on device. Its pages are whole"),
              1)
        << log.lines().join('\n').toStdString();
    // A missing outline has its own message and does not count as a failed output, since the pages
    // can be read.
    EXPECT_EQ(log.count("Cannot write output file"), 0);
    EXPECT_FALSE(RunOutputFailures::any());
}

TEST_F(ReportTest, CoincidencePairsAddTheTimeDifferencePageOfTheNonReferenceChannel) {
    config.coincidenceMode = COUPLES;
    // The mode changes after the fixture has filled the store, so the time-difference histograms
    // of the enabled channels are created here.
    for (unsigned ch : {0u, 1u, 8u})
        store.RecreateHisto(ch, DELTA_T);
    const QString pdf = writeReport();
    // ch0 and ch8 are references (even), ch1 is not.
    EXPECT_EQ(pageCount(pdf), 1 + 4 + 5 + 6);
    // Every histogram page shows the FILTERED level, over the grey UNFILTERED.
    EXPECT_TRUE(pageText(pdf, 3).contains("[F]"));
}

TEST_F(ReportTest, NothingIsWrittenWithTheSettingOffOrWithoutTheProjectFolder) {
    config.pdfReport = false;
    // With the setting off the report may still have a name, so the file is looked for; without
    // the project folder the name itself is empty.
    EXPECT_FALSE(QFile::exists(writeReport()));

    config.pdfReport = true;
    config.projectFolder = std::make_unique<QDir>(out.path()); // no .merovix folder
    EXPECT_TRUE(writeReport().isEmpty());
    EXPECT_EQ(log.count("Current project " + out.path() + " doesn't have a .merovix folder"), 1);
    const QStringList written = QDir(out.path()).entryList(QDir::Files);
    EXPECT_TRUE(written.isEmpty()) << written.join(' ').toStdString();
    // Relative names, looked up in the working directory: ROOT marks the start and end of a
    // multi-page PDF by a bracket after the file name, and with an empty name only the bracket
    // would be left.
    EXPECT_FALSE(QFile::exists("["));
    EXPECT_FALSE(QFile::exists("]"));
}

TEST_F(ReportTest, PrefixNamesTheReportAndTheCopyGoesToTheGlobalFolder) {
    QFile prefix(project.path() + "/.merovix/prefix_id.txt");
    ASSERT_TRUE(prefix.open(QIODevice::WriteOnly));
    // Only the first line counts, without its line break: LABA_ and run7 give LABA_run7.pdf.
    prefix.write("LABA_\nother\n");
    prefix.close();
    QTemporaryDir global;
    config.globalDataPath = QDir(global.path());
    config.copyReportToFolder = true;
    writeReport();
    EXPECT_TRUE(QFile::exists(out.path() + "/LABA_run7.pdf"));
    EXPECT_TRUE(QFile::exists(global.path() + "/LABA_run7.pdf"));
}

} // namespace
