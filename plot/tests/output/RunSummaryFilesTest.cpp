/*
 * Checks the two text outputs of a run against files on disk: the info file with counts and rates
 * of the enabled channels, and the rate files that gain one line per call. Each test sets
 * statistics and configuration first, then creates the writer in an inner scope, so the object is
 * gone before its file is read back. The fixture adds a temporary project folder whose .merovix
 * subfolder holds the prefix files that decide the output names.
 */
#include "OutputFixture.h"

#include "output/CInfoOutput.h"
#include "output/CMCSOutput.h"

#include <QRegularExpression>

namespace {

class RunSummaryFilesTest : public OutputFixture {
protected:
    RunSummaryFilesTest() {
        QDir(project.path()).mkpath(QStringLiteral(".merovix"));
        config.projectFolder = std::make_unique<QDir>(project.path());
        for (unsigned b = 0; b < 2; ++b)
            for (unsigned c = 2; c < 8; ++c)
                board(int(b)).getChildChannel(c)->enabled = false; // channels 0, 1, 8, 9 stay
    }
    // A failed ASSERT returns from this helper only, so the calling test would go on and fail
    // later on a missing prefix.
    void prefixFile(const char *name, const QByteArray &text) {
        QFile file(project.path() + "/.merovix/" + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    QTemporaryDir project;
};

TEST_F(RunSummaryFilesTest, InfoFileListsEnabledChannelsWithCountsAndRates) {
    // 0.4 ms past the hour checks that the time is written to the millisecond: 1:00:00.000.
    setRealTime(9, 3600.0004);
    statistics.channels[9].outEvt.now = 17;
    statistics.channels[9].rejEvt[REJ_PILEUP].now = 3;
    statistics.channels[9].particleEvt[PARTICLE_ABOVE].now = 5;
    { CInfoOutput info; info.write(); }
    const QStringList lines = linesOf(out.path() + "/run7_info.txt");
    ASSERT_GT(lines.size(), 4);
    EXPECT_EQ(lines[0], "Run ID = run7");
    EXPECT_EQ(lines[3], "");
    EXPECT_EQ(lines.filter(QRegularExpression("^ch\\d@")).size(), 4);
    // Channel 9 is ch1@B because each board has eight channels (9 = 8 + 1). The offsets below
    // count from this header line.
    const int at = int(lines.indexOf("ch1@B"));
    ASSERT_GT(at, 0);
    EXPECT_EQ(lines[at + 1], "\tEnergy calibration: C0 = 0; C1 = 1; C2 = 0; unit = keV");
    EXPECT_EQ(lines[at + 2], "\tReal time = 1:00:00.000");
    EXPECT_TRUE(lines[at + 4].startsWith("\tDead time = ")) << lines[at + 4].toStdString();
    EXPECT_TRUE(lines[at + 6].startsWith("\tPile up counts = 3; average rate (cps) = "));
    EXPECT_TRUE(lines[at + 12].startsWith("\tOutput counts = 17; average rate (cps) = "));
    EXPECT_TRUE(lines[at + 14].contains(" counts = 5; average rate (cps) = ")); // above threshold
    EXPECT_EQ(lines[at + 15], "");
}

TEST_F(RunSummaryFilesTest, InfoFileNameTakesThePrefixLineAndCopiesWhenAsked) {
    // The first line becomes the prefix; the file name takes nothing from the second.
    prefixFile("prefix_id.txt", "LABA_\nother\n");
    QTemporaryDir global;
    config.globalDataPath = QDir(global.path());
    config.copyReportToFolder = true;
    { CInfoOutput info; info.write(); }
    EXPECT_TRUE(QFile::exists(out.path() + "/LABA_run7_info.txt"));
    EXPECT_TRUE(QFile::exists(global.path() + "/LABA_run7_info.txt"));

    config.runId = QStringLiteral("../escape"); // a run id cannot lead out of the folder
    { CInfoOutput info; info.write(); }
    EXPECT_TRUE(QFile::exists(out.path() + "/LABA_.._escape_info.txt"));

    config.projectFolder = std::make_unique<QDir>(out.path()); // no .merovix folder
    { CInfoOutput info; info.write(); }
    EXPECT_EQ(log.count("Current project " + out.path() + " doesn't have a .merovix folder"), 1);
}

TEST_F(RunSummaryFilesTest, RateFilesPerPrefixAndGlobalFilesAppendOnlyToRateFiles) {
    { CMCSOutput none; EXPECT_TRUE(none.isTimerRunning()); }
    // With no prefix file the timer still runs, but no rate file is made.
    EXPECT_TRUE(QDir(out.path()).entryList({"*.csv"}).isEmpty());

    prefixFile("prefix_id.txt", "P1\n\nP2\n");
    prefixFile("global_prefix_id.txt", "G\n");
    // A report sharing the global prefix must not receive rate lines.
    QFile report(out.path() + "/G_report.pdf");
    ASSERT_TRUE(report.open(QIODevice::WriteOnly));
    report.write("%PDF");
    report.close();
    statistics.channels[8].particleEvt[PARTICLE_ABOVE].rate = 2.5;
    {
        CMCSOutput rates;
        rates.addLine();
    }
    const QStringList p1 = linesOf(out.path() + "/P1run7.csv");
    ASSERT_EQ(p1.size(), 2);
    EXPECT_TRUE(p1[0].startsWith("TIME;"));
    // Nine separators: one after TIME and two for each of the four enabled channels.
    EXPECT_EQ(p1[0].count(';'), 1 + 2 * 4);
    EXPECT_TRUE(p1[0].contains(" rate (cps) ch0@B;")) << p1[0].toStdString();
    // Field 0 is the time and each channel takes two fields, so channel 8, third of the enabled
    // ones, has its rate in field 5.
    EXPECT_EQ(p1[1].split(';')[5], "2.5");
    EXPECT_TRUE(QFile::exists(out.path() + "/P2run7.csv"));
    EXPECT_EQ(linesOf(out.path() + "/G_report.pdf"), QStringList({"%PDF"}));
    ASSERT_EQ(linesOf(out.path() + "/Grun7.csv").size(), 2);

    // A new run id does not start a new global file: the line goes to the one that already carries
    // the global prefix, making header plus two lines.
    config.runId = QStringLiteral("run8");
    { CMCSOutput again; again.addLine(); }
    EXPECT_EQ(linesOf(out.path() + "/Grun7.csv").size(), 3); // appended, no second header
    EXPECT_FALSE(QFile::exists(out.path() + "/Grun8.csv"));
}

} // namespace
