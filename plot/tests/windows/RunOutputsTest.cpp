// What a run opens and closes: the writers' files in the output folder, the
// periodic spectrum saving, and the run information at the end.
#include "PlotWindowFixture.h"

#include <QDir>

namespace {

using RunOutputsTest = PlotWindowFixture;

QStringList filesIn(const QString &folder, const QString &pattern) {
    return QDir(folder).entryList({pattern}, QDir::Files);
}

TEST_F(RunOutputsTest, EachRunOpensItsWritersAndClosesThemWithItsFiles) {
    build();
    ASSERT_TRUE(reaches("Idle"));
    send(projectLine().toStdString());
    ASSERT_TRUE(reaches("Configuration loaded"));
    const QString out = QString::fromStdString(dir.file("out"));
    for (const char *level : {"RAW", "UNFILTERED", "FILTERED", "OTHER"})
        QDir(out).mkpath(QString::fromLatin1(level));
    send("SET:::OUTPUTDATAFOLDER:" + out.toStdString());
    send("SET:::PERIODICSPECTRASAVING:true");
    window->changeRunningMode(ONLINE);
    send("CONNECTED");
    ASSERT_TRUE(reaches("Online"));

    // The period in whole milliseconds, truncated; none for 0 or less.
    const struct {
        const char *period;
        int intervalMs;
    } cases[] = {{"0.7", 699}, {"1.5", 1500}, {"0", 0}, {"-2", 0}};
    int run = 0;
    for (const auto &c : cases) {
        const std::string id = "r" + std::to_string(++run);
        send("SET:::RUNID:" + id);
        send(std::string("SET:::SPECTRAAUTOMATICSAVEPERIOD:") + c.period);
        emit window->goWaitAcquisition();
        send("START_ACQUISITION");
        ASSERT_TRUE(reaches("Acquisition"));
        EXPECT_EQ(window->getStateMachine().spectraSaveIntervalMs(), c.intervalMs) << c.period;
        lastThread()->breakLoop();
        ASSERT_TRUE(reaches("Online"));
        EXPECT_EQ(window->getStateMachine().spectraSaveIntervalMs(), 0);
        const QString name = QString::fromStdString(id);
        // The fixture's settings: BIN lists per channel, energy spectra in
        // N42 saved on stop.
        EXPECT_FALSE(filesIn(out + "/RAW", "DataR_*" + name + "*.BIN").isEmpty()) << id;
        EXPECT_FALSE(filesIn(out + "/RAW", "*_EspectrumR_" + name + "_*").isEmpty()) << id;
        EXPECT_TRUE(QFile::exists(out + "/" + name + "_info.txt")) << id;
    }
    EXPECT_EQ(sent().filter("END_ANALYSIS").size(), 4);
}

} // namespace

namespace {


// A project given after a spectrum import brings its autosaved ROIs and
// calibration points; without its ".merovix" folder nothing is loaded.
TEST_F(RunOutputsTest, AProjectGivenDuringAnImportLoadsWhatItAutosaved) {
    build();
    ASSERT_TRUE(reaches("Idle"));
    const std::string spectrum = dir.file("s.TKA");
    {
        QFile file(QString::fromStdString(spectrum));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("90\n100\n5\n7\n0\n");
    }
    const std::string bare = dir.file("bare");
    QDir().mkpath(QString::fromStdString(bare));
    int imports = 0;
    for (const std::string &project : {bare, dir.path()}) {
        send("IMPORT_SPECTRUM:ENERGY:" + spectrum);
        ++imports;
        ASSERT_TRUE(waitUntil([&] { return sent().count("IMPORTED_SPECTRUM:TRUE") == imports; }));
        send("SET:::PROJECTFOLDER:" + project);
        send("APPLICATIONEVENT:false:false"); // a later line: the folder's is handled
        QCoreApplication::processEvents();
        send("SET:::PROJECTFOLDER:NULL");
        ASSERT_TRUE(reaches("Idle"));
    }
    const QString log = logText();
    EXPECT_TRUE(log.contains(QString::fromStdString(bare) + "doesn't have a .merovix folder"));
    EXPECT_EQ(log.count("Loaded ROIs and calibPts from previous session"), 1);
}

} // namespace
