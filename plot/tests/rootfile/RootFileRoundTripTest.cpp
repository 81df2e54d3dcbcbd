/*
 * Writes files with RootFileWriter, reopens them with RootFileReader and compares the records
 * field by field. The parameterised test sends each object kind through three file layouts, while
 * the plain tests cover errors, long names and empty directories. Data goes from a record through
 * a stream function into the writer, and comes back through a key that the reader lists or finds
 * by path. The writer has to be closed before the file is opened for reading.
 */
#include "RootFileReader.h"
#include "RootFileWriter.h"
#include "RootObjectStreamers.h"
#include "RootTestSupport.h"

#include <gtest/gtest.h>

using namespace rootfile;
using rootfile::test::ScratchDir;

namespace {

// One way of laying out the file; the objects and the expected values are the same for all of
// them.
struct Layout {
    const char *label;
    int compression;
    // File offset beyond which seeks are written with 64 bits.
    uint64_t bigFileThreshold;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Layout.
// Without it a failing parameter is printed as raw bytes.
void PrintTo(const Layout &l, std::ostream *os) {
    *os << l.label;
}

class RootFileRoundTrip : public ::testing::TestWithParam<Layout> {
protected:
    // GoogleTest builds a new fixture for each parameter, so the layouts do not share this object.
    ScratchDir dir;
};

// Cells include an underflow and an overflow bin on each axis: 8 + 2 by 4 + 2 makes 60. The index
// is x + 10 * y, so 42 sits in x bin 3, y bin 2, and cell 59 is the corner where both axes
// overflow (9 + 10 * 5).
Th2iRecord sampleTh2i() {
    Th2iRecord h;
    h.name = "_F_PSDvsE";
    h.x = {8, 0, 800, {}, "ADC channel", 1, 1.0f, 0.035f, 0, 0};
    h.y = {4, 0, 1, {}, "PSD", 1, 1.8f, 0.035f, 0, 0};
    h.z.labelSize = 0.025f;
    h.contents.assign(10 * 6, 0);
    h.contents[3 + 10 * 2] = 42;
    h.contents[59] = -7;
    h.stats.entries = 35;
    return h;
}

// Both variants carry error arrays; they differ only in the name and in hasErrors.
GraphRecord sampleGraph(bool errors) {
    GraphRecord g;
    g.name = errors ? "InputCh0" : "plain";
    g.x = {0, 1, 2.5};
    g.y = {0.001, 10, 20};
    g.hasErrors = errors;
    g.ey = {0, 3.2, 4.5};
    g.ex = {0, 0, 0};
    g.marker.style = 22;
    g.marker.color = 632;
    return g;
}

} // namespace

// Every object kind in a sub-directory and at the top, written and read back, with and
// without compression and with 64-bit seeks forced from the first record on.
TEST_P(RootFileRoundTrip, ObjectsComeBackAsWritten) {
    const Layout layout = GetParam();
    std::string path = dir.file("objects.root");
    Th1dRecord h1 = rootfile::test::sampleTh1d("E1B2", 4000);
    // Without edges the axis has equal bins between its limits; the histogram named "variable"
    // covers explicit edges.
    h1.x.edges.clear();
    // One squared-weight sum per cell, underflow and overflow included, so the length has to
    // follow contents.
    h1.sumw2.assign(h1.contents.size(), 2.0);
    Th1dRecord variable = rootfile::test::sampleTh1d("variable", 3);
    // Three bins need four edges, and these are deliberately uneven.
    variable.x.edges = {0, 1, 5, 20};
    Th2iRecord h2 = sampleTh2i();
    GraphRecord g = sampleGraph(true), plain = sampleGraph(false);
    CalibrationPointRecord point{123.5, 661.7, false};
    CalibrationCoefficientRecord coefficient{{1.5, 0.25, 1e-6}, "MeV"};
    RegionOfInterestRecord roi;
    roi.lowEdge = 100;
    roi.highEdge = 140.5;
    roi.energy = 1332.5;
    roi.centroid = 120.25;
    roi.linearFitParams = {1, 2, 3, 4, 5};
    roi.histo = rootfile::test::sampleTh1d("roi", 5);
    roi.lHisto.contents = {1, 2, 3, 4, 5}; // more than its one bin holds: cut to fit

    {
        // The scope destroys the writer before the reader opens the same path.
        std::unique_ptr<RootFileWriter> w;
        ASSERT_TRUE(
            RootFileWriter::create(path, "", {layout.compression, layout.bigFileThreshold}, w));
        RootFileWriter::DirectoryId energy = 0, mcs = 0;
        ASSERT_TRUE(w->makeDirectory(RootFileWriter::kTop, "ENERGY", "", energy));
        ASSERT_TRUE(w->makeDirectory(RootFileWriter::kTop, "MCS", "", mcs));
        // ASSERT_TRUE returns only from this lambda. A failed write marks the test as failed, but
        // the remaining writes still run.
        auto put = [&](RootFileWriter::DirectoryId d, const char *cls, const std::string &name,
                       RootFileWriter::Body body) {
            ASSERT_TRUE(w->writeObject(d, cls, name, "", body));
        };
        put(energy, "TH1D", h1.name, [&](RootWriteBuffer &b) { writeTh1d(b, h1); });
        put(energy, "TH1D", variable.name, [&](RootWriteBuffer &b) { writeTh1d(b, variable); });
        put(energy, "TH2I", h2.name, [&](RootWriteBuffer &b) { writeTh2i(b, h2); });
        put(mcs, "TGraphErrors", g.name, [&](RootWriteBuffer &b) { writeGraph(b, g); });
        put(mcs, "TGraph", plain.name, [&](RootWriteBuffer &b) { writeGraph(b, plain); });
        put(RootFileWriter::kTop, "CalibrationPoint", "Pnt0_3",
            [&](RootWriteBuffer &b) { writeCalibrationPoint(b, point); });
        put(RootFileWriter::kTop, "CalibrationCoefficient", "cal",
            [&](RootWriteBuffer &b) { writeCalibrationCoefficient(b, coefficient); });
        put(energy, "RegionOfInterest", "ROI0_3",
            [&](RootWriteBuffer &b) { writeRegionOfInterest(b, roi); });
        // A second cycle of the same name.
        h1.contents[7] = 9999;
        // The first cycle was streamed before contents[7] changed, so the two cycles differ in
        // that cell and can be told apart when read.
        put(energy, "TH1D", h1.name, [&](RootWriteBuffer &b) { writeTh1d(b, h1); });
        ASSERT_TRUE(w->close());
    }

    std::unique_ptr<RootFileReader> r;
    RootStatus s = RootFileReader::open(path, r);
    ASSERT_TRUE(s) << s.message;
    EXPECT_EQ(r->compression(), layout.compression);
    // Two directories and two calibration objects, in the order they were created; what lies
    // inside the directories is not listed here.
    ASSERT_EQ(r->keys().size(), 4u);
    EXPECT_EQ(r->keys()[0].name, "ENERGY");
    EXPECT_EQ(r->keys()[1].name, "MCS");
    EXPECT_EQ(r->keys()[2].className, "CalibrationPoint");

    std::vector<RootKey> energyKeys;
    ASSERT_TRUE(r->directoryKeys(r->keys()[0], energyKeys));
    // Four names but five keys, because each cycle of E1B2 has its own. The newer one comes last,
    // in writing order.
    ASSERT_EQ(energyKeys.size(), 5u);
    EXPECT_EQ(energyKeys[4].name, "E1B2");
    EXPECT_EQ(energyKeys[4].cycle, 2);

    RootKey key;
    Th1dRecord back;
    // A path without a cycle finds the newest one; the ";1" further down asks for the older.
    ASSERT_TRUE(r->findKey("ENERGY/E1B2", key));
    EXPECT_EQ(key.cycle, 2);
    s = r->readTh1(key, back);
    ASSERT_TRUE(s) << s.message;
    EXPECT_EQ(back.contents, h1.contents);
    EXPECT_EQ(back.sumw2, h1.sumw2);
    EXPECT_EQ(back.x.bins, 4000);
    EXPECT_EQ(back.x.title, "ADC channel");
    EXPECT_EQ(back.y.title, "Counts");
    EXPECT_FLOAT_EQ(back.y.titleOffset, 1.8f);
    EXPECT_EQ(back.fill.color, 595);
    EXPECT_DOUBLE_EQ(back.stats.entries, 1234);
    ASSERT_TRUE(r->findKey("ENERGY/E1B2;1", key));
    ASSERT_TRUE(r->readTh1(key, back));
    // Still the value from before the change to 9999, so the second write left the first cycle
    // intact.
    EXPECT_EQ(back.contents[7], 49.0);

    ASSERT_TRUE(r->findKey("ENERGY/variable", key));
    ASSERT_TRUE(r->readTh1(key, back));
    EXPECT_EQ(back.x.edges, variable.x.edges);

    Th2iRecord back2;
    ASSERT_TRUE(r->findKey("ENERGY/_F_PSDvsE", key));
    ASSERT_TRUE(r->readTh2(key, back2));
    EXPECT_EQ(back2.contents, h2.contents);
    EXPECT_EQ(back2.y.title, "PSD");
    EXPECT_FLOAT_EQ(back2.z.labelSize, 0.025f);

    GraphRecord gb;
    ASSERT_TRUE(r->findKey("MCS/InputCh0", key));
    ASSERT_TRUE(r->readGraph(key, gb));
    EXPECT_TRUE(gb.hasErrors);
    EXPECT_EQ(gb.x, g.x);
    EXPECT_EQ(gb.y, g.y);
    EXPECT_EQ(gb.ey, g.ey);
    EXPECT_EQ(gb.marker.style, 22);
    // gb still has hasErrors set from the previous graph, so the false below also shows that
    // reading resets the flag.
    ASSERT_TRUE(r->findKey("MCS/plain", key));
    ASSERT_TRUE(r->readGraph(key, gb));
    EXPECT_FALSE(gb.hasErrors);

    CalibrationPointRecord pb;
    ASSERT_TRUE(r->findKey("Pnt0_3", key));
    ASSERT_TRUE(r->readCalibrationPoint(key, pb));
    EXPECT_EQ(pb.adcChannel, 123.5);
    // Exact comparison is intended: 661.7 has no exact binary form, and a detour through a 32-bit
    // float would change it.
    EXPECT_EQ(pb.energy, 661.7);
    EXPECT_FALSE(pb.used);

    CalibrationCoefficientRecord cb;
    ASSERT_TRUE(r->findKey("cal", key));
    ASSERT_TRUE(r->readCalibrationCoefficient(key, cb));
    EXPECT_EQ(cb.coefficients, coefficient.coefficients);
    EXPECT_EQ(cb.unit, "MeV");

    RegionOfInterestRecord rb;
    ASSERT_TRUE(r->findKey("ENERGY/ROI0_3", key));
    ASSERT_TRUE(r->readRegionOfInterest(key, rb));
    EXPECT_EQ(rb.lowEdge, 100);
    EXPECT_EQ(rb.highEdge, 140.5);
    EXPECT_EQ(rb.energy, 1332.5);
    EXPECT_EQ(rb.centroid, 120.25);
    EXPECT_EQ(rb.linearFitParams, roi.linearFitParams);
    EXPECT_EQ(rb.histo.contents, roi.histo.contents);
    // One bin plus underflow and overflow gives three cells, so the last two of the five values
    // are dropped.
    EXPECT_EQ(rb.lHisto.contents, (std::vector<double>{1, 2, 3}));
    // The test puts nothing into rHisto, yet it comes back with a full set of cells for one bin.
    EXPECT_EQ(rb.rHisto.contents.size(), 3u);
}

// In ROOT's compression setting the hundreds select the algorithm and the rest the level, so 101
// is zlib at level 1. The threshold of 2000000000 is far above the size of these files, while 150
// is passed almost at once. Labels become part of the test names, so they must be unique and use
// only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Layouts, RootFileRoundTrip,
                         ::testing::Values(Layout{"zlib", 101, 2000000000},
                                           Layout{"stored", 0, 2000000000},
                                           Layout{"bigSeeks", 101, 150}),
                         [](const auto &info) { return std::string(info.param.label); });

TEST(RootFileReaderErrors, WrongClassAndMissingKeysAreReported) {
    ScratchDir dir;
    std::string path = dir.file("point.root");
    {
        std::unique_ptr<RootFileWriter> w;
        ASSERT_TRUE(RootFileWriter::create(path, "", {}, w));
        CalibrationPointRecord p;
        ASSERT_TRUE(w->writeObject(RootFileWriter::kTop, "CalibrationPoint", "Pnt0_0", "",
                                   [&](RootWriteBuffer &b) { writeCalibrationPoint(b, p); }));
        ASSERT_TRUE(w->close());
    }
    std::unique_ptr<RootFileReader> r;
    ASSERT_TRUE(RootFileReader::open(path, r));
    RootKey key;
    EXPECT_EQ(r->findKey("Pnt9_9", key).code, RootError::NotFound);
    // Here the directory part of the path is already missing, which gives the same code as a
    // missing object.
    EXPECT_EQ(r->findKey("Energy/ROI0_1", key).code, RootError::NotFound);
    ASSERT_TRUE(r->findKey("Pnt0_0", key));
    Th1dRecord h;
    // The key is valid but names another class, so the typed readers must refuse it instead of
    // interpreting its bytes as their own record.
    EXPECT_EQ(r->readTh1(key, h).code, RootError::WrongClass);
    RegionOfInterestRecord roi;
    EXPECT_EQ(r->readRegionOfInterest(key, roi).code, RootError::WrongClass);
    std::vector<RootKey> keys;
    EXPECT_EQ(r->directoryKeys(key, keys).code, RootError::WrongClass);
}

TEST(RootFileWriterErrors, UnwritablePathAndUseAfterClose) {
    ScratchDir dir;
    std::unique_ptr<RootFileWriter> w;
    // The parent folders do not exist and create does not make them; w stays null on failure.
    RootStatus s = RootFileWriter::create(dir.file("missing/folder/x.root"), "", {}, w);
    EXPECT_EQ(s.code, RootError::Io);
    EXPECT_FALSE(w);
    ASSERT_TRUE(RootFileWriter::create(dir.file("x.root"), "", {}, w));
    ASSERT_TRUE(w->close());
    CalibrationPointRecord p;
    EXPECT_EQ(w->writeObject(RootFileWriter::kTop, "CalibrationPoint", "P", "",
                             [&](RootWriteBuffer &b) { writeCalibrationPoint(b, p); })
                  .code,
              RootError::State);
    RootFileWriter::DirectoryId d;
    // This writer is closed as well, but the unknown parent id is what gets reported: NotFound,
    // not State.
    EXPECT_EQ(w->makeDirectory(7, "E", "", d).code, RootError::NotFound);
}

TEST(RootFileWriterErrors, FullDiskIsAnError) {
    // On Linux this device accepts an open and fails each write with "no space left", which
    // imitates a full disk. Systems without it skip the test.
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    std::unique_ptr<RootFileWriter> w;
    // The error has to come from create itself, so the first bytes must reach the device before it
    // returns, not wait in a buffer until close.
    RootStatus s = RootFileWriter::create("/dev/full", "", {}, w);
    EXPECT_EQ(s.code, RootError::Io);
    // The system's own error text must be passed on in the message.
    EXPECT_NE(s.message.find("No space"), std::string::npos) << s.message;
}

TEST(RootFileWriter, LongNamesUseTheLongStringForm) {
    ScratchDir dir;
    std::string path = dir.file("long.root");
    // ROOT strings store lengths up to 254 in one byte; longer ones use the marker 255 and a
    // four-byte length. The name of 300 needs that form and still fits a key header, while the
    // title of 70000 does not.
    std::string name(300, 'n'), title(70000, 't');
    CalibrationPointRecord p{1, 2, true};
    {
        std::unique_ptr<RootFileWriter> w;
        ASSERT_TRUE(RootFileWriter::create(path, "", {}, w));
        ASSERT_TRUE(w->writeObject(RootFileWriter::kTop, "CalibrationPoint", name, "",
                                   [&](RootWriteBuffer &b) { writeCalibrationPoint(b, p); }));
        // A key header holds at most 32767 bytes.
        EXPECT_EQ(w->writeObject(RootFileWriter::kTop, "CalibrationPoint", "x", title,
                                 [&](RootWriteBuffer &b) { writeCalibrationPoint(b, p); })
                      .code,
                  RootError::BadFormat);
        ASSERT_TRUE(w->close());
    }
    std::unique_ptr<RootFileReader> r;
    ASSERT_TRUE(RootFileReader::open(path, r));
    // The refused object left no key behind, and the writer could still be closed normally after
    // it.
    ASSERT_EQ(r->keys().size(), 1u);
    EXPECT_EQ(r->keys()[0].name, name);
    CalibrationPointRecord back;
    ASSERT_TRUE(r->readCalibrationPoint(r->keys()[0], back));
    EXPECT_EQ(back.energy, 2);
}

TEST(RootFileWriter, EmptyDirectoriesOnlyFile) {
    // A ROI file of a configuration without ROIs: four empty directories.
    ScratchDir dir;
    std::string path = dir.file("autosave.groi");
    {
        std::unique_ptr<RootFileWriter> w;
        ASSERT_TRUE(RootFileWriter::create(path, "", {}, w));
        for (const char *name : {"Energy", "PSD", "Time", "DeltaT"}) {
            RootFileWriter::DirectoryId d;
            ASSERT_TRUE(w->makeDirectory(RootFileWriter::kTop, name, "", d));
        }
        ASSERT_TRUE(w->close());
    }
    std::unique_ptr<RootFileReader> r;
    ASSERT_TRUE(RootFileReader::open(path, r));
    ASSERT_EQ(r->keys().size(), 4u);
    EXPECT_EQ(r->keys()[3].name, "DeltaT");
    // Starts with one dummy key, so the empty result shows that directoryKeys replaces the list
    // instead of appending to it.
    std::vector<RootKey> keys{RootKey{}};
    ASSERT_TRUE(r->directoryKeys(r->keys()[3], keys));
    EXPECT_TRUE(keys.empty());
}
