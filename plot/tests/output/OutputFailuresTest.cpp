// The run's outputs on a full file system: every writer's failed write or
// close reaches the run's failure record, which logs the file and tells the
// controller once.
#include "OutputFixture.h"

#include "output/CInfoOutput.h"
#include "output/CMCSOutput.h"
#include "output/COutput.h"
#include "canvas/CReport.h"
#include "output/CSpectrumOutput.h"
#include "output/CTTree.h"
#include "output/RunOutputFailures.h"

#include <velktest/FullFileSystem.h>

#include <functional>

namespace {

// The pop-up reaches the controller as this fixed prefix followed by the message text, so counting
// the prefix counts the pop-ups.
const QString kPopup =
    QStringLiteral("POPUP:ERROR:services.handlers.popupoutputhandler.error.output.write:");

// `reports` gathers the messages of a whole test, so the count spans several runs unless the test
// clears it.
int popups(const QString &reports) {
    return static_cast<int>(reports.count(kPopup));
}

TEST_F(OutputFixture, FirstFailureOfARunIsToldOnceAndEachFileLoggedOnce) {
    RunOutputFailures::beginRun();
    EXPECT_FALSE(RunOutputFailures::any());
    RunOutputFailures::report(QStringLiteral("/run/a.txt"), QStringLiteral("No space left"));
    RunOutputFailures::report(QStringLiteral("/run/a.txt"), QStringLiteral("No space left"));
    // The overload taking an error number adds the system's text for it, here "No space left on
    // device". This second file gets its log line but no pop-up, as the run has already told the
    // controller.
    RunOutputFailures::report(QStringLiteral("/run/b.txt"), ENOSPC);
    EXPECT_TRUE(RunOutputFailures::any());
    EXPECT_EQ(reports, kPopup + "Cannot write output file /run/a.txt: No space left\n");
    EXPECT_EQ(log.count("Cannot write output file /run/a.txt: No space left"), 1);
    EXPECT_EQ(log.count("Cannot write output file /run/b.txt: No space left on device"), 1);

    // A new run starts clean and is told again; past the named files the log stays quiet.
    RunOutputFailures::beginRun();
    EXPECT_FALSE(RunOutputFailures::any());
    // Ten files more than are logged by name: the first kNamedFiles get a line of their own, and
    // the rest share one closing line.
    for (int i = 0; i < RunOutputFailures::kNamedFiles + 10; ++i)
        RunOutputFailures::report(QStringLiteral("/run/%1.txt").arg(i), QStringLiteral("full"));
    // One pop-up from each of the two runs, since `reports` was not cleared between them.
    EXPECT_EQ(popups(reports), 2);
    EXPECT_EQ(log.count(": full"), RunOutputFailures::kNamedFiles);
    EXPECT_EQ(log.count("More than 256 output files of this run failed"), 1);
}

// A refused output marks the run without the write pop-up, which a later
// failed write still gets.
TEST_F(OutputFixture, RefusalMarksTheRunAndLeavesTheWritePopupToAFailedWrite) {
    RunOutputFailures::beginRun();
    RunOutputFailures::refused();
    EXPECT_TRUE(RunOutputFailures::any());
    EXPECT_EQ(popups(reports), 0);
    RunOutputFailures::report(QStringLiteral("/run/a.txt"), QStringLiteral("No space left"));
    EXPECT_EQ(popups(reports), 1);
    // A new run also forgets a refusal, not just failed writes.
    RunOutputFailures::beginRun();
    EXPECT_FALSE(RunOutputFailures::any());
}

// Puts the run's output folder on a full file system, while the project folder stays on an
// ordinary one and can still be written. Tests here expect a failure, then check how it was
// reported.
class FullDisk : public OutputFixture {
protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so a machine that cannot mount
        // the file system reports a skip and not a failure.
        if (!full.mounted())
            GTEST_SKIP() << full.skipReason();
        QDir(project.path()).mkpath(QStringLiteral(".merovix"));
        config.projectFolder = std::make_unique<QDir>(project.path());
        config.saveRaw = true;
        config.setEnergyListSaving(BOTH);
        // The failure record is shared by the whole process, so what an earlier test left in it
        // has to be cleared.
        RunOutputFailures::beginRun();
    }

    // What the run told the controller and logged about `file` (relative to
    // the output folder, its start is enough), past `logged` earlier lines.
    void expectReported(const QString &file, int logged = 0) {
        EXPECT_TRUE(RunOutputFailures::any()) << file.toStdString();
        // Exactly one pop-up is expected, so a caller that checks several writers clears `reports`
        // and begins a new run before each. The log is not cleared, which is why `logged` is
        // passed in.
        EXPECT_EQ(popups(reports), 1) << reports.toStdString();
        EXPECT_TRUE(reports.contains(kPopup + "Cannot write output file " + out.path() + "/" + file))
            << reports.toStdString();
        EXPECT_EQ(log.count("Cannot write output file " + out.path() + "/" + file), logged + 1)
            << file.toStdString();
    }

    DPPData event() const { return DPPData(0, 1, 1000, 800, 200, 0x10, 2, {}); }

    QTemporaryDir project;
    // The base class has already created `out` and its sub-folders when this member is built, and
    // `out` is destroyed after it.
    velktest::FullFileSystem full{out.path().toStdString(), {"RAW", "UNFILTERED", "FILTERED", "OTHER"}};
};

TEST_F(FullDisk, ListFilesFailAtTheirLastFlush) {
    for (listOutputType_t type : {LIST_BIN, LIST_CSV}) {
        reports.clear();
        RunOutputFailures::beginRun();
        config.fileFormatList = type;
        {
            // One small event stays in the writer's buffer, so the failure shows when the inner
            // scope destroys the writer. The check has to come after that scope.
            COutput list(out.path(), QStringLiteral("run7"), type,
                         static_cast<int>(config.GetTotalNumberOfChannels()));
            list.Fill(RAW, event());
        }
        expectReported(type == LIST_BIN ? "RAW/DataR_run7.BIN" : "RAW/DataR_run7.CSV");
    }
}

TEST_F(FullDisk, TreeFileFailsAtItsCreation) {
    config.fileFormatList = LIST_ROOT;
    CTTree tree(out.path(), QStringLiteral("run7"), LIST_ROOT);
    EXPECT_EQ(tree.Fill(RAW, event()), 0);
    // Writing after the failed creation must add neither a second pop-up nor a second log line.
    tree.Write();
    expectReported("RAW/");
}

// Each spectrum format checks what its stream buffered when the file
// closes; a save asked from a window answers the failure, not "saved".
TEST_F(FullDisk, EverySpectrumFormatFailsAndTheSaveButtonSaysSo) {
    histo(1, ENERGY).SetBinContent(RAW, 3, 7);
    const struct {
        spectrumOutputType_t format;
        plotType_t plot;
        const char *file;
    } cases[] = {
        {SPECTRUM_TXT, ENERGY, "RAW/ch1@A_EspectrumR_run7_"},
        {SPECTRUM_N42, ENERGY, "RAW/ch1@A_EspectrumR_run7_"},
        {SPECTRUM_TXT3, ENERGY, "RAW/ch1@A_EspectrumR_run7_"},
        {SPECTRUM_TKA, ENERGY, "RAW/ch1@A_EspectrumR_run7_"},
        {SPECTRUM_IEC, ENERGY, "RAW/ch1@A_EspectrumR_run7_"},
        {SPECTRUM_SPE, ENERGY, "RAW/ch1@A_EspectrumR_run7_"},
        {SPECTRUM_JSON, ENERGY, "RAW/ch1@A_EspectrumR_run7_"},
        {SPECTRUM_CSV, MCS, "OTHER/ch1@A_MCSgraph_run7_"}, // CSV leaves 1-D plots empty
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(int(c.format));
        reports.clear();
        RunOutputFailures::beginRun();
        config.spectrumTypeSavingEnabled[c.plot] = true;
        config.spectrumFileFormat[c.plot] = c.format;
        CSpectrumOutput writer(out.path(), QStringLiteral("run7"));
        // Several cases share the same file name start, so the lines logged by earlier formats are
        // counted first and just one more is expected.
        const int logged = log.count("Cannot write output file " + out.path() + "/" + c.file);
        writer.AutomaticWrite(c.plot, RAW, 1);
        // Checked before ButtonWrite, so that what is counted comes from the automatic write
        // alone.
        expectReported(c.file, logged);
        EXPECT_TRUE(writer.ButtonWrite(c.plot, RAW, 1).startsWith("Error writing file " + out.path()));
    }
    reports.clear();
    RunOutputFailures::beginRun();
    CSpectrumOutput(out.path(), QStringLiteral("run7")).WriteRootHistos();
    expectReported("RAW/HmerovixR_run7_");
}

TEST_F(FullDisk, RunInformationRateAndReportFilesFailAtTheirClose) {
    // The project's prefix names all three.
    const std::pair<const char *, std::function<void()>> writers[] = {
        {"P1run7_info.txt", [] { CInfoOutput().write(); }},
        {"P1run7.csv", [] { CMCSOutput(); }},
        {"P1run7.pdf", [] { CReport().write(); }},
    };
    QFile prefixes(project.path() + "/.merovix/prefix_id.txt");
    ASSERT_TRUE(prefixes.open(QIODevice::WriteOnly));
    // The prefix goes straight before the run id, without a separator: "P1" and "run7" give
    // "P1run7".
    prefixes.write("P1\n");
    prefixes.close();
    config.pdfReport = true;
    for (const auto &[file, write] : writers) {
        reports.clear();
        RunOutputFailures::beginRun();
        write();
        expectReported(QString::fromLatin1(file));
    }
}

} // namespace
