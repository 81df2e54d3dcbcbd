/*
 * Exercises the store that owns the plots, cuts, calibrations and regions of the channels:
 * filling, locking, naming, moving records and writing to file. Records have to be sized first,
 * and most tests call build() so that plots exist. Fills go either straight into a histogram or
 * through a FillBlock, which collects them and writes on flush, and both ways must give the same
 * result. Records own their plots and locks, and they change place when channels are inserted or
 * removed. The last tests cover rate graphs, waveforms and the counters of shown plots.
 */
#include "StoreFixture.h"

#include "RootFileReader.h"
#include "RootFileWriter.h"
#include "dpp/DPPData.h"
#include "analysis/CTGraph.h"
#include "analysis/Statistics.h"
#include "analysis/FillBlock.h"
#include "root/CTHisto.h"
#include "root/CTWave.h"

#include <velktest/TempDir.h>
#include <velktest/WaitFor.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <thread>
#include <vector>

namespace {

using DataProcessTest = StoreFixture;

// The mutex is recursive, so the thread that holds it could lock it again and would learn nothing.
// The attempt is therefore made from a second thread, which gives the lock back at once. The join
// completes before the result is read.
bool lockedElsewhere(QRecursiveMutex *mutex) {
    std::atomic<bool> taken{false};
    std::thread other([&] {
        if (mutex->tryLock()) {
            taken = true;
            mutex->unlock();
        }
    });
    other.join();
    return !taken;
}

double entries(DataProcess &store, unsigned ch, plotType_t p, filterLevel_t level) {
    // A plot type the channel does not have (PSD on a PHA board) has no histograms.
    CTHisto *h = store.GetHisto(ch, p);
    // Asking for a histogram at a level that has none must be avoided, so a missing plot counts as
    // 0 entries.
    if (!h->hasHisto(level))
        return 0;
    return h->is2D ? h->getHisto2D(level)->GetEntries() : h->getHisto1D(level)->GetEntries();
}

TEST_F(DataProcessTest, FreshRecordsHaveNoPlots) {
    store.DefineVectorsSize();
    ASSERT_EQ(store.channelRecords.size(), 16u);
    const DataProcessCh &r = store.channelRecords[3];
    EXPECT_EQ(r.histograms[0], nullptr);
    EXPECT_EQ(r.mcsGraph, nullptr);
    EXPECT_FALSE(r.cuts[CUT_TIME].apply);
    EXPECT_EQ(r.energyCalibration, CalibrationCoefficient());
    // The two boards give 16 channels, 0 to 15. An index past the end throws and does not read
    // beyond the records.
    EXPECT_THROW(store.GetHisto(16, ENERGY), std::out_of_range);
    // The rate graph is not among the histograms. It has a mutex of its own, so the histogram
    // lookup refuses it.
    EXPECT_THROW(store.GetHistoMtx(0, MCS), std::out_of_range);

    addVirtualChannel();
    store.DefineVectorsSize();
    EXPECT_EQ(store.channelRecords.size(), 17u);
    // Sizing follows the configuration downwards too: the seventeenth record disappears with the
    // virtual channel.
    config.RemoveVirtualChannel(0);
    store.DefineVectorsSize();
    EXPECT_EQ(store.channelRecords.size(), 16u);
}

TEST_F(DataProcessTest, LockersHoldThePlotsLockOrNothing) {
    build();
    {
        // Held until the end of the block. Locks are kept per plot, so the PSD plot of the same
        // channel stays free.
        auto locker = store.LockerPlot(2, ENERGY);
        EXPECT_TRUE(lockedElsewhere(store.GetHistoMtx(2, ENERGY)));
        EXPECT_FALSE(lockedElsewhere(store.GetHistoMtx(2, PSD)));
    }
    EXPECT_FALSE(lockedElsewhere(store.GetHistoMtx(2, ENERGY)));
    {
        // This variant also covers the rate graph, for which it takes the graph's own mutex.
        auto locker = store.LockerPlotPtr(2, MCS);
        ASSERT_NE(locker, nullptr);
        EXPECT_TRUE(lockedElsewhere(store.channelRecords[2].mcsGraphMutex.get()));
    }
    // These values name nothing lockable. The caller still gets a locker object, never a null
    // pointer, but one that holds no mutex.
    for (int p : {7, 8, -1, 10}) {
        auto locker = store.LockerPlot(2, static_cast<plotType_t>(p));
        EXPECT_EQ(locker.mutex(), nullptr) << p;
        auto held = store.LockerPlotPtr(2, static_cast<plotType_t>(p));
        ASSERT_NE(held, nullptr);
        EXPECT_EQ(held->mutex(), nullptr) << p;
    }
}

TEST_F(DataProcessTest, EventFillsByFirmwareAndPreviousTimeTag) {
    build();
    const DPPData pha(0, 3, 5000000, 800, 200, 0, 1);
    // The largest unsigned value stands for "no previous event". Energy is filled and the interval
    // is left out.
    store.UpdateHistograms(RAW, pha, ~0UL); // first event: no interval
    EXPECT_EQ(entries(store, 3, ENERGY, RAW), 1);
    EXPECT_EQ(entries(store, 3, TIME_DISTRIBUTION, RAW), 0);
    // 5000000 - 4000000 ps = 1000 ns, which is the mean expected below.
    store.UpdateHistograms(RAW, pha, 4000000); // 1000 ns earlier
    EXPECT_EQ(entries(store, 3, TIME_DISTRIBUTION, RAW), 1);
    EXPECT_NEAR(store.GetHisto(3, TIME_DISTRIBUTION)->getHisto1D(RAW)->GetMean(), 1000.0, 1.0);
    // The difference is taken as signed, -1000 ns, and lands in bin 0, the underflow. It still
    // counts as an entry, so the total rises to 2.
    store.UpdateHistograms(RAW, pha, 6000000); // stamped later: a negative interval
    EXPECT_EQ(entries(store, 3, TIME_DISTRIBUTION, RAW), 2);
    EXPECT_EQ(store.GetHisto(3, TIME_DISTRIBUTION)->getHisto1D(RAW)->GetBinContent(0), 1);
    // Board 0 runs PHA firmware, so the PSD plots do not exist for it. The fill has to skip them
    // without failing.
    EXPECT_EQ(entries(store, 3, PSD, RAW), 0);
    EXPECT_EQ(entries(store, 3, ENERGY_PSD, RAW), 0);
    EXPECT_EQ(entries(store, 3, ENERGY, UNFILTERED), 0);

    // Board 1 holds channels 8 to 15, so its channel 2 is record 10. With PSD firmware the same
    // call also fills both PSD plots.
    const DPPData psd(1, 2, 5000000, 800, 200, 0, 1);
    store.UpdateHistograms(FILTERED, psd, ~0UL);
    EXPECT_EQ(entries(store, 10, ENERGY, FILTERED), 1);
    EXPECT_EQ(entries(store, 10, PSD, FILTERED), 1);
    EXPECT_EQ(entries(store, 10, ENERGY_PSD, FILTERED), 1);

    const DPPData stranger(7, 0, 0, 1, 1, 0, 1); // no such board: ignored
    store.UpdateHistograms(RAW, stranger, ~0UL);
}

// Cuts and coincidences send some fills to some levels only: each level
// gets the values sent to it, in a block that mixes both kinds.
TEST_F(DataProcessTest, BlockFillsEachLevelWithTheValuesSentToIt) {
    build();
    FillBlock block;
    // The block is sized for the number of channels before anything is added.
    block.reset(config.GetTotalNumberOfChannels());
    // Levels are passed as a set of bits, so one call can serve several levels. The three energy
    // fills reach RAW three times, UNFILTERED twice and FILTERED once.
    block.add(3, ENERGY, levelBit(RAW) | levelBit(UNFILTERED), 100.5);
    block.add(3, ENERGY, levelBit(RAW), 200.5);
    block.add(3, ENERGY, kAllLevels, 300.5);
    block.add(10, ENERGY_PSD, levelBit(FILTERED), 400.0, 0.25);
    // The values are not expected in the histograms before this call, and afterwards the block is
    // empty and can be used again.
    block.flush();
    EXPECT_TRUE(block.empty());

    struct Expected {
        filterLevel_t level;
        std::vector<double> values;
    };
    for (const Expected &e : {Expected{RAW, {100.5, 200.5, 300.5}},
                              Expected{UNFILTERED, {100.5, 300.5}}, Expected{FILTERED, {300.5}}}) {
        SCOPED_TRACE(e.level);
        const auto *h = store.GetHisto(3, ENERGY)->getHisto1D(e.level);
        EXPECT_EQ(h->GetEntries(), static_cast<double>(e.values.size()));
        // The values lie in different bins, so a content of 1 in each shows that none was lost,
        // doubled or sent to a wrong level.
        for (double x : e.values)
            EXPECT_EQ(h->GetBinContent(h->FindBin(x)), 1.0) << x;
    }
    EXPECT_EQ(entries(store, 10, ENERGY_PSD, FILTERED), 1);
    EXPECT_EQ(entries(store, 10, ENERGY_PSD, RAW), 0);
}

// A plot's fills in a long block, mixed levels among another plot's: each
// level gets what filling one by one gives it (channel 4, the same
// binning), in contents, entries and sums; a block past its capacity too.
TEST_F(DataProcessTest, LongBlockFillsAsOneByOne) {
    build();
    // The level set changes after seven fills in a row, giving short runs of equal levels as well
    // as changes between them.
    const std::array<LevelSet, 4> levelCycle{levelBit(RAW) | levelBit(UNFILTERED), levelBit(RAW),
                                             kAllLevels, levelBit(FILTERED)};
    FillBlock block;
    block.reset(config.GetTotalNumberOfChannels());
    // More fills than the block can hold, so it has to write out in between and carry on without
    // losing or repeating any.
    const std::uint32_t fills = FillBlock::kCapacity + 300;
    for (std::uint32_t i = 0; i < fills; ++i) {
        // Stepping by 37 modulo 4000 scatters the values over the axis. The quarters are exact in
        // binary, which keeps rounding out of the sums compared at the end.
        const double x = (i * 37 % 4000) + 0.25 * (i % 4);
        const LevelSet levels = levelCycle[i / 7 % levelCycle.size()];
        block.add(3, ENERGY, levels, x);
        // The reference: the same value goes directly into channel 4, one level at a time.
        forEachLevel(levels, [&](filterLevel_t level) { store.FillHistogram(4, ENERGY, level, x); });
        // Fills of another, two-dimensional plot are mixed in, so the values of channel 3 do not
        // lie next to each other in the block.
        if (i % 3 == 0)
            block.add(10, ENERGY_PSD, kAllLevels, x, 0.5);
    }
    block.flush();
    for (const filterLevel_t level : {RAW, UNFILTERED, FILTERED}) {
        SCOPED_TRACE(level);
        const auto *got = store.GetHisto(3, ENERGY)->getHisto1D(level);
        const auto *want = store.GetHisto(4, ENERGY)->getHisto1D(level);
        // Guards against a comparison of two empty histograms, which would be equal as well.
        EXPECT_GT(want->GetEntries(), 0.0);
        EXPECT_EQ(got->GetEntries(), want->GetEntries());
        EXPECT_TRUE(std::ranges::equal(got->Cells(), want->Cells()));
        EXPECT_EQ(got->GetStats(), want->GetStats());
        // Every third fill starting at 0, rounded up. Ten fills would give i = 0, 3, 6, 9, and (10
        // + 2) / 3 = 4.
        EXPECT_EQ(entries(store, 10, ENERGY_PSD, level), (fills + 2) / 3);
    }
}

TEST_F(DataProcessTest, VirtualChannelFillsTimeOnlyAfterItsFirstEvent) {
    addVirtualChannel();
    build();
    // The last argument is the time of the previous built event, and -1 means there was none. The
    // virtual channel is given by its own index 0, but its plots are in record 16, after the 16
    // physical ones.
    store.UpdateVirtualChHistograms(UNFILTERED, 0, 500.0, 1000.0, -1.0);
    EXPECT_EQ(entries(store, 16, ENERGY, UNFILTERED), 1);
    EXPECT_EQ(entries(store, 16, TIME_DISTRIBUTION, UNFILTERED), 0);
    // 1250 - 1000 = 250 ns since the previous event. The mean is compared with a tolerance because
    // it is not expected to match exactly.
    store.UpdateVirtualChHistograms(UNFILTERED, 0, 500.0, 1250.0, 1000.0);
    EXPECT_NEAR(store.GetHisto(16, TIME_DISTRIBUTION)->getHisto1D(UNFILTERED)->GetMean(), 250.0,
                5.0);
}

TEST_F(DataProcessTest, PlotTitlesFollowTheCoincidenceMode) {
    addVirtualChannel();
    const QString n2 = config.GetChannel(2)->GetName();
    const QString n3 = config.GetChannel(3)->GetName();
    const QString n5 = config.GetChannel(5)->GetName();
    const QString virt = config.GetChannel(16)->GetName();
    config.coincidenceMode = COUPLES;
    // In couples the odd channel is measured against its even neighbour. The even channel has no
    // partner in its title, and neither does the virtual one.
    EXPECT_EQ(store.plotName(3, DELTA_T), "#DeltaT " + n3 + " - " + n2);
    EXPECT_EQ(store.plotName(3, ENERGY_ENERGY), "EvsE " + n2 + "_" + n3);
    EXPECT_EQ(store.plotName(2, DELTA_T), "#DeltaT " + n2);
    EXPECT_EQ(store.plotName(16, DELTA_T), "#DeltaT " + virt);
    // Now one reference channel serves the others. The reference itself is named alone, as it has
    // nothing to be compared with.
    config.coincidenceMode = ONE2ALL;
    config.referenceChannel = 5;
    EXPECT_EQ(store.plotName(3, DELTA_T), "#DeltaT " + n3 + " - " + n5);
    EXPECT_EQ(store.plotName(3, ENERGY_ENERGY), "EvsE " + n5 + "_" + n3);
    EXPECT_EQ(store.plotName(5, DELTA_T), "#DeltaT " + n5);
    const struct {
        plotType_t p;
        QString title;
    } titles[] = {{ENERGY, "Energy " + n3},        {PSD, "PSD " + n3},
                  {TIME_DISTRIBUTION, "Time " + n3}, {ENERGY_PSD, "PSDvsE " + n3},
                  {TOF_ENERGY, "#DeltaTvsE " + n3}, {MCS, "MCS " + n3},
                  {WAVEFORM, QString()}};
    for (const auto &t : titles)
        EXPECT_EQ(store.plotName(3, t.p), t.title) << t.p;
}

TEST_F(DataProcessTest, CalibrationDefinedUnlessIdentityOrZero) {
    store.DefineVectorsSize();
    // Identity (0, 1, 0) and all zeros both count as "not set". A NaN is equal to neither 0 nor 1,
    // so it counts as defined.
    const struct {
        double c0, c1, c2;
        bool defined;
    } cases[] = {{0, 1, 0, false}, {0, 0, 0, false}, {0, 2, 0, true},
                 {1, 1, 0, true},  {0, 1, 0.5, true}, {0, std::nan(""), 0, true}};
    for (const auto &c : cases) {
        store.SetCalibrationCoefficients(0, {c.c0, c.c1, c.c2}, QStringLiteral("MeV"));
        EXPECT_EQ(store.IsCalibrationDefined(0), c.defined) << c.c0 << " " << c.c1 << " " << c.c2;
    }
    EXPECT_EQ(store.channelRecords[0].energyCalibration.unit, QStringLiteral("MeV"));
    // Copies the current energy calibration, unit included, into the one kept for the offline
    // source.
    store.SetOfflinesourceCalibrationCoefficients();
    EXPECT_EQ(store.channelRecords[0].offlineSourceCalibration.unit, QStringLiteral("MeV"));
}

TEST_F(DataProcessTest, VirtualChannelCutsAndRejectionsAreThoseOfItsSources) {
    addVirtualChannel();
    store.DefineVectorsSize();
    // Set on the virtual channel's own record, where it has no effect: the answer comes from the
    // source channels, and there are none yet.
    store.SetCutApply(CUT_ENERGY, 16, true);
    config.evtBldNCh = 0;
    EXPECT_FALSE(store.atLeastOneCut(16));
    config.AddEvtBld_Channel(1);
    config.AddEvtBld_Channel(4);
    config.evtBldNCh = 1;
    store.SetCutApply(CUT_PSD, 4, true);
    store.channelRecords[4].rejections[REJ_PILEUP] = true;
    EXPECT_FALSE(store.atLeastOneCut(16)); // channel 4 is not among the first evtBldNCh
    EXPECT_FALSE(store.atLeastOneRejection(16));
    // Now the first two listed sources count, channels 1 and 4, so the cut and the rejection of
    // channel 4 become visible.
    config.evtBldNCh = 2;
    EXPECT_TRUE(store.atLeastOneCut(16));
    EXPECT_TRUE(store.atLeastOneRejection(16));
    EXPECT_TRUE(store.atLeastOneCut(4));
    EXPECT_FALSE(store.atLeastOneCut(1));
    config.evtBldNCh = 5; // more than listed: only the listed count
    EXPECT_TRUE(store.atLeastOneCut(16));
}

TEST_F(DataProcessTest, CutEdgesAndCalibratedValues) {
    build();
    store.SetCutVal(CUT_ENERGY, 0, CUT_LOW, 100.0);
    store.SetCutVal(CUT_ENERGY, 0, CUT_HIGH, 200.0);
    // The value 2 is neither the low nor the high level. It must leave both edges alone, and
    // reading it later returns 0.
    store.SetCutVal(CUT_ENERGY, 0, static_cast<cutLevel_t>(2), 300.0);
    const Cut &cut = store.channelRecords[0].cuts[CUT_ENERGY];
    EXPECT_EQ(cut.low, 100.0);
    EXPECT_EQ(cut.high, 200.0);
    EXPECT_FALSE(cut.isDefined(CUT_LOW)); // the caller sets the flags
    store.SetCalibrationCoefficients(0, {1.0, 2.0, 0.0}, QStringLiteral("keV"));
    // The channel's coefficients have to be handed to the histogram axis and then enabled there.
    // Setting them on the channel alone does not calibrate the plot.
    store.SetHistoCalibrationCoefficients(0, ENERGY, AXIS_X);
    store.GetHisto(0, ENERGY)->enableCalibration(true, AXIS_X);
    // With the coefficients 1 and 2, the high edge of 200 becomes 1 + 2 * 200 = 401.
    EXPECT_EQ(store.GetCalibratedCutValue(0, ENERGY, CUT_ENERGY, CUT_HIGH), 401.0);
    EXPECT_EQ(store.GetCalibratedCutValue(0, ENERGY, CUT_ENERGY, static_cast<cutLevel_t>(2)), 0.0);
}

TEST_F(DataProcessTest, RoiUnderThePointIsTheFirstInListOrder) {
    store.DefineVectorsSize();
    store.AddROI(1, ENERGY, RegionOfInterest(100, 200));
    store.AddROI(1, ENERGY, RegionOfInterest(150, 300));
    // Both edges belong to a region, so 200 lies in both and the first one in the list wins. The
    // point 300 is still inside the second region.
    EXPECT_EQ(store.FindROIidxByPoint(1, ENERGY, 200.0), 0);
    EXPECT_EQ(store.FindROIidxByPoint(1, ENERGY, 250.0), 1);
    EXPECT_EQ(store.FindROIidxByPoint(1, ENERGY, 300.0), 1);
    EXPECT_EQ(store.FindROIidxByPoint(1, ENERGY, 99.0), -1);
    EXPECT_EQ(store.FindROIidxByPoint(1, PSD, 150.0), -1);
    // Indices move up after a removal: the former second region is now number 0, and its low edge
    // of 150 is included.
    store.RemoveROI(1, ENERGY, 0);
    EXPECT_EQ(store.FindROIidxByPoint(1, ENERGY, 150.0), 0);
    store.ClearAllROIs(1, ENERGY);
    EXPECT_TRUE(store.channelRecords[1].rois[ENERGY].isEmpty());
}

TEST_F(DataProcessTest, RemovingARecordKeepsTheOthersPlotsAndLocks) {
    build();
    // These addresses are compared after the removal. Code that keeps a plot pointer relies on
    // records moving without rebuilding their plots.
    CTHisto *before = store.GetHisto(2, ENERGY);
    QRecursiveMutex *lockBefore = store.GetHistoMtx(2, ENERGY);
    CTHisto *after = store.GetHisto(4, PSD);
    store.channelRecords[4].psdThreshold = 0.25;
    store.channelRecords[4].calibrationPoints.append(CalibrationPoint());
    // Record 4 moves down to index 3 and brings its plots, threshold and points with it. Records
    // before the gap are not touched.
    store.RemoveElement(3);
    ASSERT_EQ(store.channelRecords.size(), 15u);
    EXPECT_EQ(store.GetHisto(2, ENERGY), before);
    EXPECT_EQ(store.GetHistoMtx(2, ENERGY), lockBefore);
    EXPECT_EQ(store.GetHisto(3, PSD), after);
    EXPECT_EQ(store.channelRecords[3].psdThreshold, 0.25);
    EXPECT_EQ(store.channelRecords[3].calibrationPoints.size(), 1);
    // Shifting moves plots from record to record, so this checks that none was left empty on the
    // way.
    for (const DataProcessCh &r : store.channelRecords) {
        for (int p = 0; p < HISTO_PLOT_COUNT; ++p)
            ASSERT_NE(r.histograms[p], nullptr);
        ASSERT_NE(r.mcsGraph, nullptr);
    }
    // The new record has no plots until they are created, and the shifted ones move back up to
    // index 4 unchanged.
    store.InsertElement(3);
    EXPECT_EQ(store.channelRecords[3].histograms[0], nullptr);
    EXPECT_EQ(store.GetHisto(4, PSD), after);
}

TEST_F(DataProcessTest, MoveExchangesPlotsAndTakesTheLists) {
    build();
    DataProcessCh &source = store.channelRecords[1];
    CTHisto *plots = source.histograms[ENERGY].get();
    source.rois[PSD].append(RegionOfInterest(0.1, 0.2));
    source.cuts[CUT_TIME].apply = true;
    DataProcessCh target;
    // Plots are exchanged, not just taken: the source gets what the target had. This target is
    // fresh, so the source ends up with null pointers, and its lists are emptied.
    target = std::move(source);
    EXPECT_EQ(target.histograms[ENERGY].get(), plots);
    EXPECT_NE(target.mcsGraph, nullptr);
    EXPECT_EQ(source.histograms[ENERGY], nullptr); // the target had none
    EXPECT_EQ(source.mcsGraphMutex, nullptr);
    EXPECT_EQ(target.rois[PSD].size(), 1);
    EXPECT_TRUE(source.rois[PSD].isEmpty());
    EXPECT_TRUE(target.cuts[CUT_TIME].apply);

    DataProcessCh other(std::move(target));
    EXPECT_EQ(other.histograms[ENERGY].get(), plots);
    EXPECT_EQ(target.histograms[ENERGY], nullptr);
    // Gives the plots back to record 1, which the moves above had left without any.
    store.channelRecords[1] = std::move(other);
}

TEST_F(DataProcessTest, WritingStoresRawAxesAndKeepsTheCalibration) {
    build();
    store.FillHistogram(0, ENERGY, UNFILTERED, 10.0);
    store.SetCalibrationCoefficients(0, {0.0, 2.0, 0.0}, QStringLiteral("keV"));
    store.SetHistoCalibrationCoefficients(0, ENERGY, AXIS_X);
    CTHisto *h = store.GetHisto(0, ENERGY);
    // The axis now reads 0 to 8190 keV. Writing has to undo this for the file and restore it
    // afterwards.
    h->enableCalibration(true, AXIS_X);
    velktest::TempDir dir;
    std::unique_ptr<rootfile::RootFileWriter> file;
    ASSERT_TRUE(rootfile::RootFileWriter::create(dir.file("spectra.root"), "", {}, file));
    EXPECT_TRUE(store.WritePlot(0, ENERGY, UNFILTERED, {file.get(), rootfile::RootFileWriter::kTop}));
    EXPECT_TRUE(store.WriteGraph(0, MCS_OUTPUT, {file.get(), rootfile::RootFileWriter::kTop}));
    // The file is complete only after closing, and the reader below opens the same path.
    ASSERT_TRUE(file->close());
    EXPECT_TRUE(h->isCalibrated(AXIS_X));
    // Twice 4095: the plot in memory is still calibrated after it was written.
    EXPECT_EQ(h->getHisto1D(UNFILTERED)->GetXaxis().GetXmax(), 2.0 * 4095);

    std::unique_ptr<rootfile::RootFileReader> reader;
    ASSERT_TRUE(rootfile::RootFileReader::open(dir.file("spectra.root"), reader));
    ASSERT_EQ(reader->keys().size(), 2u);
    rootfile::Th1dRecord stored;
    ASSERT_TRUE(reader->readTh1(reader->keys()[0], stored));
    // The stored axis ends at the raw 4095 and not at 8190, so the file does not depend on the
    // calibration in use.
    EXPECT_EQ(stored.x.high, 4095.0);
    EXPECT_EQ(stored.x.bins, 4095);
    EXPECT_EQ(stored.stats.entries, 1.0);
}

TEST_F(DataProcessTest, GraphPointsOncePerDwellTime) {
    build();
    Statistics stats(config);
    ChannelData &c = stats.channels[0];
    c.outEvt.now = 100;
    // Time tags are in ps, so 5e11 is half a second. Until the dwell time has passed no point is
    // added.
    stats.setTimetagOut(500000000000, 0); // 0.5 s: within the first dwell time
    EXPECT_EQ(store.channelRecords[0].mcsGraph->time.size(), 1); // the starting point
    stats.setTimetagOut(1500000000000, 0);
    ASSERT_EQ(store.channelRecords[0].mcsGraph->time.size(), 2);
    EXPECT_EQ(store.channelRecords[0].mcsGraph->time.last(), 1.5);
    // 100 events over the 1.5 s since the start. The real elapsed time is the divisor, not the
    // nominal dwell time.
    EXPECT_DOUBLE_EQ(store.channelRecords[0].mcsGraph->rates[MCS_OUTPUT].last(), 100.0 / 1.5);
    // The time tag of the last point is kept as the start of the next interval.
    EXPECT_EQ(c.mcsTimetag, 1500000000000u);
    c.outEvt.now = 150;
    store.channelRecords[0].dwellTime = 0.1;
    // Only the difference to the last point counts: (150 - 100) / (2.0 - 1.5) = 100 per second.
    // The error is the square root of the 50 new events, divided by the same 0.5 s.
    stats.setTimetagOut(2000000000000, 0);
    ASSERT_EQ(store.channelRecords[0].mcsGraph->time.size(), 3);
    EXPECT_DOUBLE_EQ(store.channelRecords[0].mcsGraph->rates[MCS_OUTPUT].last(), 100.0);
    EXPECT_DOUBLE_EQ(store.channelRecords[0].mcsGraph->rateErrors[MCS_OUTPUT].last(),
                     std::sqrt(50.0) / 0.5);
}

TEST_F(DataProcessTest, WaveformsOfTheShownChannelAtMostEvery150ms) {
    build();
    store.UpdateWaveforms(DPPData(0, 0, 1, 1, 1, 0, 1)); // no waveform plot yet
    CTWave wave;
    // The store only borrows this pointer to a local object. It is reset at the end of the test,
    // before the object goes away.
    store.wavePlot = &wave;
    wave.setBoard(1);
    wave.setChannel(2);
    wave.restartTimer();
    const uint64_t none = wave.waveEvent.timeStamp;
    store.UpdateWaveforms(DPPData(1, 2, 111, 1, 1, 0, 1)); // too soon
    store.UpdateWaveforms(DPPData(0, 2, 222, 1, 1, 0, 1));
    EXPECT_EQ(wave.waveEvent.timeStamp, none);
    // Waits in real time for the 150 ms to pass, so the next refusal can only be due to the
    // channel.
    ASSERT_TRUE(velktest::waitFor([&wave] { return wave.getElapsedTime() > 150; }));
    // A refused event must not restart the timer, otherwise the matching event that follows would
    // come too soon.
    store.UpdateWaveforms(DPPData(1, 3, 333, 1, 1, 0, 1)); // another channel
    EXPECT_EQ(wave.waveEvent.timeStamp, none);
    store.UpdateWaveforms(DPPData(1, 2, 444, 1, 1, 0, 1));
    EXPECT_EQ(wave.waveEvent.timeStamp, 444u);
    // Accepting an event restarted the timer, which is why the next one is ignored although board
    // and channel match.
    EXPECT_LT(wave.getElapsedTime(), 150);
    store.UpdateWaveforms(DPPData(1, 2, 555, 1, 1, 0, 1)); // the timer restarted
    EXPECT_EQ(wave.waveEvent.timeStamp, 444u);
    store.wavePlot = nullptr;
}

TEST_F(DataProcessTest, ShownCountersByPlotType) {
    store.DefineVectorsSize();
    store.IncreaseShown(1, DELTA_T);
    store.IncreaseShown(1, MCS);
    // Two-dimensional plots have no such counter. The call is accepted and changes nothing.
    store.IncreaseShown(1, ENERGY_PSD); // no counter
    EXPECT_TRUE(store.IsShownPlot(1, DELTA_T));
    EXPECT_TRUE(store.IsShownPlot(1, MCS));
    EXPECT_FALSE(store.IsShownPlot(1, ENERGY_PSD));
    store.DecreaseShown(1, DELTA_T);
    store.DecreaseShown(1, DELTA_T);
    EXPECT_TRUE(store.IsShownPlot(1, DELTA_T)); // no lower bound: -1
    // One counter per channel record for the types that have them, and an empty list for the
    // others.
    EXPECT_EQ(store.PlotShownSize(MCS), 16u);
    EXPECT_EQ(store.PlotShownSize(ENERGY_ENERGY), 0u);
}

} // namespace
