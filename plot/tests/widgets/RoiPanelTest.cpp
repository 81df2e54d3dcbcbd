/*
 * Exercises the table panel in which a plot's regions of interest are edited, without showing it
 * on screen. The fixture supplies a store, a project folder for the autosave and a fake window;
 * the panel takes channel and plot type from that window and works on the ROI list held in the
 * store. Tests change that list directly, or edit cells and click buttons, and then compare table,
 * list, emitted signals and autosave file. A direct change to the list does not add table rows by
 * itself: the panel has to be opened afterwards or refreshed with updateCells().
 */
#include "CellTyping.h"
#include "DialogAnswer.h"
#include "FakeHistoWindow.h"
#include "StoreFixture.h"
#include "TestProject.h"

#include "widgets/ExportROIDialog.h"
#include "widgets/ROIWidget.h"

#include <QAction>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>

#include <memory>

namespace {

class RoiPanel : public StoreFixture {
protected:
    // The project member is constructed before this body runs, so the hidden folder for the
    // autosave already exists when the store is built. It takes config, which comes from a base
    // class and is therefore ready even earlier.
    RoiPanel() {
        build();
        window.channel = 1;
        // Channel 1: E = 2 x keV.
        store.SetCalibrationCoefficients(1, {0.0, 2.0, 0.0}, "keV");
        // This call takes no coefficients: it applies the ones stored on the line before to the
        // histogram axis, so the two calls must stay in this order.
        store.SetHistoCalibrationCoefficients(1, ENERGY, AXIS_X);
    }

    // The type is set before construction because the new panel reads it from the window. All
    // panels of one test share this window, so opening a second panel with another type also
    // changes what the first one would read.
    std::unique_ptr<ROIWidget> open(plotType_t type) {
        window.type = type;
        return std::make_unique<ROIWidget>(nullptr, &window);
    }
    // Returns a reference into the store, so appending to it bypasses the panel: no signal, no
    // sorting, no autosave.
    QVector<RegionOfInterest> &list(unsigned ch = 1, plotType_t type = ENERGY) {
        return store.channelRecords[ch].rois[type];
    }
    static QString text(const ROIWidget &panel, int row, int column) {
        const QTableWidgetItem *item = panel.table()->item(row, column);
        return item ? item->text() : QString("<none>");
    }
    static QStringList header(const ROIWidget &panel) {
        QStringList titles;
        for (int c = 0; c < panel.table()->columnCount(); ++c)
            titles << panel.table()->horizontalHeaderItem(c)->text();
        return titles;
    }
    static void type(ROIWidget &panel, int row, int column, const QString &value) {
        typeIntoCell(panel, *panel.table(), row, column, value);
    }
    // The autosave file as the store reads it back.
    QVector<RegionOfInterest> autosaved(unsigned ch, plotType_t type) {
        // The list is cleared before loading so that ROIs still in memory cannot pass for ROIs
        // read from the file. Afterwards the channel's lists of all plot types are put back, so a
        // test can call this in mid-course; other channels are not restored.
        const auto kept = store.channelRecords[ch].rois;
        store.channelRecords[ch].rois[type].clear();
        store.LoadROIs(QString(), -1, -1);
        QVector<RegionOfInterest> read = store.channelRecords[ch].rois[type];
        store.channelRecords[ch].rois = kept;
        return read;
    }
    static QList<double> begins(const QVector<RegionOfInterest> &rois) {
        QList<double> b;
        for (const RegionOfInterest &r : rois)
            b << r.lowEdge;
        return b;
    }

    TestProject project{config};
    FakeHistoWindow window;
};

TEST_F(RoiPanel, ColumnsByPlotTypeAndAnEmptyChannel) {
    auto energy = open(ENERGY);
    EXPECT_EQ(header(*energy),
              (QStringList{"Begin", "End", "Begin (keV)", "End (keV)", "Energy (keV)", "Centroid",
                           "Sigma", "Chi2n", "FWHM", "FWTM", "Resolution", "Gross Cnt", "Net Cnt",
                           "Bkg Cnt"}));
    EXPECT_EQ(energy->table()->rowCount(), 0);
    // A table without rows does not count as having an empty last row.
    EXPECT_FALSE(energy->isLastRowEmpty());
    EXPECT_FALSE(energy->deleteAllButton()->isEnabled());
    auto tof = open(DELTA_T);
    // The three calibrated columns are absent: 14 - 3 = 11, which moves Centroid from index 5 to
    // index 2.
    EXPECT_EQ(tof->table()->columnCount(), 11);
    EXPECT_EQ(header(*tof).at(2), "Centroid");
}

TEST_F(RoiPanel, RowsShowEdgesCalibratedEdgesEnergyAndResults) {
    RegionOfInterest roi(100, 200);
    roi.energy = 662;
    roi.centroid = 150.25;
    roi.centroidError = 0.5;
    roi.resolution = 0.0123;
    roi.resolutionError = 0.0004;
    roi.chi2n = 1.5;
    list().append(roi);
    list(1, PSD).append(roi);
    auto panel = open(ENERGY);
    EXPECT_EQ(panel->table()->verticalHeaderItem(0)->text(), "ROI 1");
    // With E = 2 x the edges 100 and 200 become 200 and 400 in the calibrated columns. The energy
    // of 662 is a property of the ROI and is not derived from the edges.
    EXPECT_EQ((QStringList{text(*panel, 0, 0), text(*panel, 0, 1), text(*panel, 0, 2),
                           text(*panel, 0, 3), text(*panel, 0, 4)}),
              (QStringList{"100", "200", "200", "400", "662"}));
    EXPECT_EQ(text(*panel, 0, 5), DataProcess::printMeasurementError({150.25, 0.5}, "", false, 0));
    // Sigma was not set on this ROI, and a result without a value is shown as dashes.
    EXPECT_EQ(text(*panel, 0, 6), "---");
    EXPECT_EQ(text(*panel, 0, 7), "1.5");
    // The resolution is stored as a fraction and shown in percent: 0.0123 becomes 1.23 and its
    // error 0.0004 becomes 0.04.
    EXPECT_EQ(text(*panel, 0, 10),
              DataProcess::printMeasurementError({1.23, 0.04}, "", false, 0) + " %");
    const QTableWidgetItem *result = panel->table()->item(0, 5);
    // Result cells are grey and locked, while the energy cell in the same row stays editable.
    EXPECT_EQ(result->background().color(), QColor(242, 242, 242));
    EXPECT_FALSE(result->flags() & Qt::ItemIsEditable);
    EXPECT_TRUE(panel->table()->item(0, 4)->flags() & Qt::ItemIsEditable);
    auto psd = open(PSD);
    EXPECT_EQ(text(*psd, 0, 7), "N/A");
}

TEST_F(RoiPanel, EditRulesConvertStoreReorderAndAutosave) {
    // ROI energies are stored in keV whatever unit is displayed: 1332 is shown as 1.332 MeV, and
    // 0.662 typed in MeV is stored as 662.
    store.channelRecords[1].energyCalibration.unit = "MeV";
    RegionOfInterest a(300, 400);
    a.energy = 1332;
    list().append(a);
    auto panel = open(ENERGY);
    EXPECT_EQ(text(*panel, 0, 4), "1.332");
    type(*panel, 0, 4, "0.662");
    EXPECT_DOUBLE_EQ(list()[0].energy, 662.0);

    // A calibrated begin: the ADC begin is the inverse, rounded to 6 digits.
    store.SetCalibrationCoefficients(1, {0.0, 3.0, 0.0}, "keV");
    store.SetHistoCalibrationCoefficients(1, ENERGY, AXIS_X);
    // 1000 / 3 = 333.3333..., cut to six significant digits. The list holds the rounded 333.333 as
    // well, so table and store agree exactly.
    type(*panel, 0, 2, "1000");
    EXPECT_EQ(text(*panel, 0, 0), "333.333");
    EXPECT_DOUBLE_EQ(list()[0].lowEdge, 333.333);

    // A second ROI with the same begin and an end below it: accepted, after the first.
    RegionOfInterest b(333.333, 10);
    list().append(b);
    RegionOfInterest c(50, 60);
    list().append(c);
    // Rebuilds the rows without running the edit rules, so the list keeps its order a, b, c
    // although c begins at 50. Row 1 is therefore b, the ROI edited below; had the list been
    // sorted here, the edit would have hit a.
    panel->updateCells(false);
    QSignalSpy changed(panel.get(), &ROIWidget::RoiEdge_Changed);
    type(*panel, 1, 1, "5");
    EXPECT_EQ(changed.count(), 1);
    // The edit triggers the sort. Equal begins keep their relative order, so b, now ending at 5,
    // stays behind a at index 2.
    EXPECT_EQ(begins(list()), (QList<double>{50, 333.333, 333.333}));
    EXPECT_DOUBLE_EQ(list()[2].highEdge, 5.0);
    EXPECT_EQ(text(*panel, 0, 0), "50");
    EXPECT_EQ(begins(autosaved(1, ENERGY)), (QList<double>{50, 333.333, 333.333}));
}

TEST_F(RoiPanel, RebuildAfterARebinningRunsTheRulesOnEveryCell) {
    list().append(RegionOfInterest(500.123456, 400));
    list().append(RegionOfInterest(100, 200));
    auto panel = open(ENERGY);
    QSignalSpy changed(panel.get(), &ROIWidget::RoiEdge_Changed);
    // Passing true treats each cell as if it had been edited. The begin 500.123456 is rounded to
    // 500.123, the end 400 below it is accepted, and the rows are sorted so that 100 comes first.
    panel->updateCells(true);
    // A lower bound, because one rebuild may emit the signal several times.
    EXPECT_GE(changed.count(), 1);
    EXPECT_EQ(begins(list()), (QList<double>{100, 500.123}));
    // Calculated from the rounded begin: 2 x 500.123 = 1000.246, which is 1000.25 in six digits.
    EXPECT_EQ(text(*panel, 1, 2), "1000.25"); // the companion cell, calibrated
    EXPECT_EQ(begins(autosaved(1, ENERGY)), (QList<double>{100, 500.123}));
}

TEST_F(RoiPanel, SelectionCycleEchoesEdgesOfTheLastRowAndSavesAfterwards) {
    list().append(RegionOfInterest(10, 20));
    auto panel = open(ENERGY);
    QSignalSpy added(panel.get(), &ROIWidget::AddRoi_Clicked);
    QSignalSpy typed(panel.get(), &ROIWidget::RoiEdge_Typed);
    QSignalSpy done(panel.get(), &ROIWidget::roiSelectionDone);
    QTest::mouseClick(panel->addButton(), Qt::LeftButton);
    EXPECT_EQ(added.count(), 1);
    ASSERT_EQ(list().size(), 2);
    // The added ROI starts with its begin at 0, and a last row in that state is what
    // isLastRowEmpty() reports.
    EXPECT_EQ(list()[1].lowEdge, 0.0);
    EXPECT_TRUE(panel->isLastRowEmpty());
    EXPECT_TRUE(autosaved(1, ENERGY).isEmpty()); // nothing saved by the add

    // The panel consults this flag on edits: while it is set, edges are echoed through
    // RoiEdge_Typed and the autosave is held back.
    window.roiSelection = true;
    // The second argument selects the edge, 0 for the begin and 1 for the end, and comes back
    // unchanged in the echoed signal.
    panel->RoiEdge_Defined(500, 0);
    ASSERT_EQ(typed.count(), 1);
    EXPECT_EQ(typed[0], (QList<QVariant>{500.0, 0}));
    // Setting an item's text emits the table's change signal, so the panel handles it like a
    // user's edit. The list takes the 12 although the echo carries 500.
    panel->table()->item(0, 0)->setText("12"); // an earlier row: the last row's begin is echoed
    EXPECT_EQ(typed[1], (QList<QVariant>{500.0, 0}));
    EXPECT_EQ(done.count(), 0);
    panel->RoiEdge_Defined(600, 1);
    EXPECT_EQ(typed[2], (QList<QVariant>{600.0, 1}));
    // Defining the end completes the selection; defining the begin did not.
    EXPECT_EQ(done.count(), 1);
    EXPECT_TRUE(autosaved(1, ENERGY).isEmpty()); // not while selecting
    window.roiSelection = false;
    // The first edit after the selection writes the whole list, including the 12 entered in row 0
    // while saving was held back.
    panel->table()->item(1, 1)->setText("650");
    EXPECT_EQ(begins(autosaved(1, ENERGY)), (QList<double>{12, 500}));
}

TEST_F(RoiPanel, ReadOnlyModeGreysEveryCellUntilDeleteAll) {
    list().append(RegionOfInterest(10, 20));
    auto panel = open(ENERGY);
    // A click on a disabled button has no effect, so the button must be enabled for the click
    // further down to work.
    panel->setDeleteAllButtonEnablement(true); // as the window's refresh does
    panel->setReadonlyMode(true);
    EXPECT_FALSE(panel->table()->item(0, 0)->flags() & Qt::ItemIsEditable);
    EXPECT_EQ(panel->table()->item(0, 0)->background().color(), QColor(242, 242, 242));
    EXPECT_FALSE(panel->addButton()->isEnabled());
    EXPECT_FALSE(panel->loadButton()->isEnabled());
    EXPECT_FALSE(panel->fitModeButton(2)->isEnabled());
    EXPECT_TRUE(panel->saveButton()->isEnabled());
    EXPECT_TRUE(panel->exportButton()->isEnabled());
    // Read-only mode outranks this request: the button stays disabled until the mode ends.
    panel->setAddButtonEnablement(true);
    EXPECT_FALSE(panel->addButton()->isEnabled());
    // Deleting all ROIs is still possible in read-only mode and also ends it, which makes adding
    // available again.
    QTest::mouseClick(panel->deleteAllButton(), Qt::LeftButton);
    EXPECT_EQ(panel->table()->rowCount(), 0);
    EXPECT_TRUE(list().isEmpty());
    EXPECT_FALSE(panel->isReadonlyMode());
    EXPECT_TRUE(panel->addButton()->isEnabled());
}

TEST_F(RoiPanel, OpeningResetsTheFitModeAndTogglesSetIt) {
    store.roiFitModes[ENERGY] = 2;
    auto panel = open(ENERGY);
    // Opening a panel overwrites the stored mode, here 2, with the default of the plot type: 0 for
    // ENERGY, 3 for TIME_DISTRIBUTION. A mode set before opening is lost.
    EXPECT_EQ(store.RoiFitMode(ENERGY), 0);
    EXPECT_TRUE(panel->fitModeButton(0)->isChecked());
    // isHidden() is used because the panel is not shown: isVisible() would be false for every
    // button, whereas isHidden() tells which ones were hidden explicitly.
    EXPECT_TRUE(panel->fitModeButton(3)->isHidden());
    QSignalSpy changed(panel.get(), &ROIWidget::FitMode_Changed);
    QTest::mouseClick(panel->fitModeButton(1), Qt::LeftButton);
    EXPECT_EQ(store.RoiFitMode(ENERGY), 1);
    EXPECT_EQ(changed.count(), 1);
    auto time = open(TIME_DISTRIBUTION);
    EXPECT_EQ(store.RoiFitMode(TIME_DISTRIBUTION), 3);
    EXPECT_TRUE(time->fitModeButton(0)->isHidden());
    EXPECT_FALSE(time->fitModeButton(2)->isHidden());
}

TEST_F(RoiPanel, ExportReplacesTheChosenChannelsRois) {
    RegionOfInterest roi(10, 20);
    roi.energy = 662;
    roi.centroid = 15;
    list().append(roi);
    list(3).append(RegionOfInterest(1, 2));
    list(3).append(RegionOfInterest(3, 4));
    ChannelQComboBox selector;
    for (int ch = 0; ch < 4; ++ch)
        selector.insertItem(ch, config.GetChannel(ch)->GetName(), 0);
    selector.setCurrentIndex(1);
    window.source = &selector;
    auto panel = open(ENERGY);
    // The answer is registered before the click, since the dialog opens and closes within it.
    // Rejecting with an item selected shows that the selection alone changes nothing.
    answerNextDialog<ExportROIDialog>([](ExportROIDialog &dialog) {
        dialog.list()->item(2)->setSelected(true);
        dialog.reject();
    });
    QTest::mouseClick(panel->exportButton(), Qt::LeftButton);
    EXPECT_EQ(list(3).size(), 2); // cancelled: unchanged
    QStringList offered;
    answerNextDialog<ExportROIDialog>([&](ExportROIDialog &dialog) {
        for (int i = 0; i < dialog.list()->count(); ++i)
            offered << dialog.list()->item(i)->text();
        dialog.list()->item(2)->setSelected(true); // ch3@A
        dialog.accept();
    });
    QTest::mouseClick(panel->exportButton(), Qt::LeftButton);
    // The source channel 1 is left out of the offered list, so item 2 is channel 3 and not channel
    // 2.
    EXPECT_EQ(offered, (QStringList{"ch0@A", "ch2@A", "ch3@A"}));
    // The two former ROIs of channel 3 are replaced, not extended. Edges and energy are copied,
    // but the centroid of 15 belongs to the source spectrum's fit and arrives as 0.
    ASSERT_EQ(list(3).size(), 1);
    EXPECT_EQ(list(3)[0].lowEdge, 10.0);
    EXPECT_EQ(list(3)[0].energy, 662.0);
    EXPECT_EQ(list(3)[0].centroid, 0.0);
}

TEST_F(RoiPanel, ChannelFileSavedAndLoadedThroughTheDialogs) {
    list().append(RegionOfInterest(10, 20));
    auto panel = open(ENERGY);
    const QString file = project.file("one");
    QString title;
    QStringList proposed;
    answerFileDialog(file, &title, &proposed);
    // Action 3 saves and action 1 loads the channel's file. The name is given without a suffix,
    // and saving appends ".croi".
    panel->fileActions()[3]->trigger();
    EXPECT_EQ(title, "Save ROI");
    ASSERT_EQ(proposed.size(), 1);
    EXPECT_TRUE(proposed[0].endsWith("ch1@A_E"));
    ASSERT_TRUE(QFile::exists(file + ".croi"));

    // Empties the list so that the ROI found after loading can only come from the file.
    panel->Delete_RoiAll();
    answerFileDialog(QString()); // cancelled: nothing changes
    panel->fileActions()[1]->trigger();
    EXPECT_TRUE(list().isEmpty());

    QSignalSpy loaded(panel.get(), &ROIWidget::ROIs_Loaded);
    answerFileDialog(file + ".croi", &title);
    panel->fileActions()[1]->trigger();
    EXPECT_EQ(title, "Load ROI");
    EXPECT_EQ(loaded.count(), 1);
    EXPECT_EQ(begins(list()), (QList<double>{10}));
    EXPECT_EQ(text(*panel, 0, 1), "20");
    // Loading also refreshes the autosave, which Delete_RoiAll() would otherwise have left without
    // this ROI.
    EXPECT_EQ(begins(autosaved(1, ENERGY)), (QList<double>{10}));
}

TEST_F(RoiPanel, FailedAutosaveIsAnErrorPopup) {
    list().append(RegionOfInterest(10, 20));
    auto panel = open(ENERGY);
    // The folder is removed after the panel is open, and earlier reports are dropped so that the
    // popup found below stems from this edit.
    project.removeHiddenFolder();
    reports.clear();
    panel->table()->item(0, 1)->setText("25");
    // The edit stays in the list even though it could not be saved.
    EXPECT_EQ(list()[0].highEdge, 25.0);
    EXPECT_TRUE(reports.contains("POPUP:ERROR::Folder doesn't exist\n"));
}

TEST_F(RoiPanel, TableAndListOutOfStepAreNeverIndexedPastEither) {
    list().append(RegionOfInterest(10, 20));
    list().append(RegionOfInterest(30, 40));
    auto panel = open(ENERGY);
    // Leaves two table rows for one ROI; the appends further down create the opposite case, three
    // ROIs for two rows.
    list().removeLast(); // another window on the same plot
    panel->fillROIResults();
    panel->table()->item(1, 0)->setText("35"); // a row without a ROI: ignored
    EXPECT_EQ(list().size(), 1);
    list().append(RegionOfInterest(50, 60));
    list().append(RegionOfInterest(70, 80));
    panel->fillROIResults(); // ROIs without a row: skipped
    // fillROIResults() writes into existing rows and adds none; new rows need updateCells().
    EXPECT_EQ(panel->table()->rowCount(), 2);
}

} // namespace
