/*
 * Drives the energy calibration dialog through its widgets and compares three places that must
 * agree: the table on screen, the point list in the channel's store record and the autosave on
 * disk. An edit in the table reaches the record and the autosave, and the used points are fitted
 * again. The fit result goes to the coefficient cells, the statistics box and the fit graph.
 * Pop-ups and file dialogs are answered or recorded by test helpers, and a fake histogram window
 * stands in for the spectrum.
 */
#include "CellTyping.h"
#include "DialogAnswer.h"
#include "FakeHistoWindow.h"
#include "StoreFixture.h"
#include "TestProject.h"

#include "widgets/CalibFitWindow.h"
#include "widgets/CalibrationDialog.h"
#include "widgets/CellQCheckBox.h"
#include "canvas/RootCanvas.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>

#include <cmath>
#include <memory>

namespace {

CalibrationPoint point(double adc, double energy, bool used = true) {
    CalibrationPoint p;
    p.SetPoint(adc, energy);
    p.SetUsed(used);
    return p;
}

class Calibration : public StoreFixture {
protected:
    Calibration() {
        build();
        for (unsigned ch = 0; ch < 8; ++ch)
            selector.insertItem(int(ch), config.GetChannel(ch)->GetName(), 0);
        selector.setCurrentIndex(1);
        window.channel = 1;
        dialog.createFitCanvas(&selector);
    }

    // What the energy window does on entering its calibration state.
    void open(const QVector<CalibrationPoint> &stored) {
        // The record is filled first and the same list is then handed to the dialog, which writes
        // rounded values and edits back to the record of the channel set by setCurrentCh.
        // fitPoints comes last because it needs the points.
        points() = stored;
        dialog.setParentHistoWindow(&window);
        dialog.setCurrentCh(1);
        dialog.setTitle(selector.currentText());
        dialog.resetButtonEnablements();
        dialog.show();
        dialog.setCoefficients(store.channelRecords[1].energyCalibration);
        dialog.setPoints(points());
        dialog.fitPoints();
    }
    // A reference to the record itself, so a test sees the dialog's edits without fetching them
    // again.
    QVector<CalibrationPoint> &points() { return store.channelRecords[1].calibrationPoints; }
    const CalibrationDialog::Form &ui() const { return dialog.form(); }
    // The marker tells a missing item from one with empty text.
    QString cell(int row, int column) const {
        const QTableWidgetItem *item = ui().tableWidget_points->item(row, column);
        return item ? item->text() : QString("<none>");
    }
    // C2, C1, C0 as shown.
    QStringList boxLines() const {
        QStringList texts;
        for (const velk::root::Latex *line : dialog.statsBox().lines)
            texts << QString::fromStdString(line->text);
        return texts;
    }
    // The row holds C2, C1, C0 from left to right, the reverse of the order in the statistics box
    // and in getCalibrationCoeff.
    QStringList coefficients() const {
        QStringList texts;
        for (int c = 0; c < 3; ++c)
            texts << ui().tableWidget_coeffs->item(0, c)->text();
        return texts;
    }
    // Looked up by row at each call, so after a removal it gives the box that is now in that row.
    QCheckBox *use(int row) const {
        return qobject_cast<CellQCheckBox *>(ui().tableWidget_points->cellWidget(row, 2))
            ->checkBox();
    }
    QPushButton *ok() const { return ui().buttonBox->button(QDialogButtonBox::Ok); }
    // Reads the autosave through the store's own loader, which fills points(). The list in memory
    // is set aside and put back, so the test can go on. It is cleared in between so that a load
    // that brings nothing shows as an empty list and not as the old points.
    QVector<CalibrationPoint> autosaved() {
        const QVector<CalibrationPoint> kept = points();
        points().clear();
        store.LoadCalibrationPoints(QString(), -1);
        QVector<CalibrationPoint> read = points();
        points() = kept;
        return read;
    }

    // Members are destroyed in reverse order, so the dialog goes before the selector and the
    // window whose addresses it was given.
    TestProject project{config};
    ChannelQComboBox selector;
    FakeHistoWindow window;
    CalibrationDialog dialog;
};

TEST_F(Calibration, OpeningShowsTheStoredPointsRoundedToSixDigits) {
    // Connected before open(), because the lines are announced while the points are being set.
    QSignalSpy lines(&dialog, &CalibrationDialog::addCalibrationLine);
    open({point(1234.5678, 662), point(2000, 1332, false)});
    EXPECT_EQ(dialog.windowTitle(), "Calibrate: ch1@A");
    EXPECT_EQ(cell(0, 0), "1234.57");
    // Rounding also replaces the stored 1234.5678, so table and record hold the same number.
    EXPECT_DOUBLE_EQ(points()[0].AdcChannel(), 1234.57);
    EXPECT_FALSE(use(1)->isChecked());
    EXPECT_FALSE(points()[1].IsUsed());
    // A point that is not used still gets its line, here index 1 at channel 2000.
    EXPECT_EQ(lines.last(), (QList<QVariant>{1, 2000.0}));
    EXPECT_TRUE(ui().pushButton_RemoveAll->isEnabled());
    // Remove needs a selected row as well, while RemoveAll is enabled as soon as there are points.
    EXPECT_FALSE(ui().pushButton_Remove->isEnabled());
    EXPECT_EQ(autosaved().size(), 2);
}

TEST_F(Calibration, LinearAndQuadraticFitsFillTheCoefficientCells) {
    // E = 0.5 + 2 x + 0.001 x^2.
    auto energy = [](double x) { return 0.5 + 2 * x + 0.001 * x * x; };
    // The energies are 210.5, 1250.5 and 3000.5. They lie on a parabola, so a straight line cannot
    // meet all three; with 3 points and 2 parameters it leaves one degree of freedom.
    open({point(100, energy(100)), point(500, energy(500)), point(1000, energy(1000))});
    EXPECT_EQ(coefficients().at(0), "0.0000E+00"); // linear: C2 is 0
    // One degree of freedom left: the box gives the chi-square and errors.
    ASSERT_EQ(boxLines().size(), 3);
    EXPECT_TRUE(boxLines()[0].startsWith("#chi^{2} / ndf = ") && boxLines()[0].endsWith(" / 1"))
        << boxLines()[0].toStdString();
    EXPECT_TRUE(boxLines()[1].startsWith("C0 = ") && boxLines()[1].contains(" #pm "));
    // Index 1 selects the quadratic and fits again at once, which recovers the three terms used
    // above.
    ui().comboBox_Type->setCurrentIndex(1);
    EXPECT_EQ(coefficients(), (QStringList{"1.0000E-03", "2.0000E+00", "5.0000E-01"}));
    // Through all three points: none left, so neither.
    EXPECT_EQ(boxLines(),
              (QStringList{"no degrees of freedom", "C0 = 0.5", "C1 = 2", "C2 = 0.001"}));
    QString unit;
    const std::vector<double> c = dialog.getCalibrationCoeff(&unit);
    EXPECT_EQ(unit, "keV");
    EXPECT_DOUBLE_EQ(c[0], 0.5);
    EXPECT_DOUBLE_EQ(c[2], 0.001);
    ASSERT_NE(dialog.fitFunction(), nullptr);
    EXPECT_EQ(dialog.fitFunction()->GetName(), "pol2");
    EXPECT_EQ(dialog.statsBox().x1, 0.1);
    EXPECT_EQ(dialog.statsBox().y2, 0.9);
    EXPECT_EQ(dialog.fitGraph().GetN(), 3);
}

TEST_F(Calibration, OnePointFitsThroughTheOriginAndTooFewPointsLeaveTheCells) {
    open({point(1000, 662)});
    // A single point gets the origin as a second one. The line through (0, 0) and (1000, 662) has
    // the slope 0.662.
    EXPECT_EQ(dialog.fitGraph().GetN(), 2);
    // The fit's residue near 1e-20 is no offset: C0 is 0, in the cell and
    // in what goes to the controller.
    EXPECT_EQ(coefficients().at(1), "6.6200E-01");
    EXPECT_EQ(coefficients().at(2), "0.0000E+00");
    EXPECT_EQ(dialog.getCalibrationCoeff(nullptr)[0], 0.0);
    EXPECT_EQ(boxLines(), (QStringList{"no degrees of freedom", "C0 = 0", "C1 = 0.662"}));
    ui().comboBox_Type->setCurrentIndex(1); // two points for three parameters
    // Without enough points there is no fit function, and the cells keep the linear result instead
    // of being cleared.
    EXPECT_EQ(coefficients().at(1), "6.6200E-01");
    EXPECT_EQ(dialog.fitFunction(), nullptr);

    ui().comboBox_Type->setCurrentIndex(0);
    const QStringList before = coefficients();
    use(0)->click(); // no used point: the cells stay, the box goes
    EXPECT_FALSE(points()[0].IsUsed());
    EXPECT_EQ(coefficients(), before);
    EXPECT_EQ(dialog.statsBox().x2, 0.0);
    // Only the added origin is left in the graph.
    EXPECT_EQ(dialog.fitGraph().GetN(), 1);
    EXPECT_FALSE(autosaved()[0].IsUsed());
}

TEST_F(Calibration, AddedRowDisablesOkUntilItHasBothValues) {
    open({point(1000, 662)});
    // The row enters the stored list at once, incomplete as it is; the disabled Ok button keeps it
    // from being accepted until both cells are filled.
    QTest::mouseClick(ui().pushButton_Add, Qt::LeftButton);
    EXPECT_FALSE(ok()->isEnabled());
    EXPECT_FALSE(ui().pushButton_fromROIs->isEnabled());
    ASSERT_EQ(points().size(), 2);
    // The value goes to the new row, whose channel is still open. The energy is missing, so Ok
    // stays off.
    dialog.setXCoordinate(1500.25); // a click on the spectrum
    EXPECT_EQ(cell(1, 0), "1500.25");
    EXPECT_FALSE(ok()->isEnabled());
    typeIntoCell(dialog, *ui().tableWidget_points, 1, 1, "993");
    EXPECT_TRUE(ok()->isEnabled());
    EXPECT_TRUE(ui().pushButton_Add->isEnabled());
    const QVector<CalibrationPoint> saved = autosaved();
    ASSERT_EQ(saved.size(), 2);
    EXPECT_DOUBLE_EQ(saved[1].AdcChannel(), 1500.25);
    EXPECT_DOUBLE_EQ(saved[1].Energy(), 993.0);
}

TEST_F(Calibration, RemovingARowMovesTheLaterLinesAndBoxesUp) {
    open({point(100, 10), point(200, 20), point(300, 30)});
    QSignalSpy removed(&dialog, &CalibrationDialog::delCalibrationLine);
    ui().tableWidget_points->selectRow(1);
    ASSERT_TRUE(ui().pushButton_Remove->isEnabled());
    QTest::mouseClick(ui().pushButton_Remove, Qt::LeftButton);
    // takeFirst also empties the spy, so the count after RemoveAll covers that click alone: one
    // signal for each of the two remaining rows.
    EXPECT_EQ(removed.takeFirst(), (QList<QVariant>{1}));
    ASSERT_EQ(points().size(), 2);
    // A box that still carried its old index 2 would point past the end of the two remaining
    // points.
    use(1)->click(); // the old row 2's box edits point 1
    EXPECT_FALSE(points()[1].IsUsed());
    EXPECT_DOUBLE_EQ(points()[1].AdcChannel(), 300.0);
    EXPECT_TRUE(points()[0].IsUsed());

    QTest::mouseClick(ui().pushButton_RemoveAll, Qt::LeftButton);
    EXPECT_EQ(removed.size(), 2);
    EXPECT_TRUE(points().isEmpty());
    // C2 = 0, C1 = 1, C0 = 0 is the identity, E = x.
    EXPECT_EQ(coefficients(), (QStringList{"0.0000E+00", "1.0000E+00", "0.0000E+00"}));
    EXPECT_FALSE(ui().pushButton_RemoveAll->isEnabled());
    EXPECT_TRUE(autosaved().isEmpty());
}

TEST_F(Calibration, ExportAndImportThroughTheFileDialogs) {
    open({point(100, 10), point(200, 20)});
    const QString file = project.file("points");
    QString title;
    QStringList proposed;
    // The answer is arranged before the click, because the file dialog opens while the click is
    // being handled.
    answerFileDialog(file, &title, &proposed);
    QTest::mouseClick(ui().pushButton_Export, Qt::LeftButton);
    EXPECT_EQ(title, "Save Calibration Points");
    ASSERT_FALSE(proposed.isEmpty());
    EXPECT_TRUE(proposed[0].endsWith("ch1@A"));
    // The suffix is added to the chosen name.
    ASSERT_TRUE(QFile::exists(file + ".ccalpts"));

    dialog.setPoints({});
    // A single, different point takes the place of the exported ones, so a later import can be
    // told from leftovers.
    points() = {point(5, 6)};
    dialog.setPoints(points());
    answerFileDialog(QString()); // cancelled: the points stay
    QTest::mouseClick(ui().pushButton_Import, Qt::LeftButton);
    ASSERT_EQ(points().size(), 1);
    EXPECT_EQ(cell(0, 0), "5");

    answerFileDialog(file + ".ccalpts", &title);
    QTest::mouseClick(ui().pushButton_Import, Qt::LeftButton);
    EXPECT_EQ(title, "Load Calibration Points");
    // Import replaces the list, which gives two points and not three.
    ASSERT_EQ(points().size(), 2);
    EXPECT_EQ(cell(1, 1), "20");
    EXPECT_EQ(autosaved().size(), 2);
}

TEST_F(Calibration, FromRoisTakesTheFittedCentroidsAndEnergies) {
    for (int i = 0; i < 4000; ++i) {
        // Places the events between 490 and 510, centred near 500, without random numbers, so the
        // fit sees the same data on each run.
        const double x = 500 + 10 * std::sin(i * 0.7) * std::cos(i * 1.3);
        for (int level = RAW; level <= FILTERED; ++level)
            store.FillHistogram(1, ENERGY, filterLevel_t(level), x);
    }
    RegionOfInterest roi(450, 550);
    roi.energy = 662;
    store.AddROI(1, ENERGY, roi);
    open({});
    // Drops whatever open() reported, so that the check sees the message of the click.
    reports.clear();
    // The window has no frozen histogram yet, so the click warns and adds no point.
    QTest::mouseClick(ui().pushButton_fromROIs, Qt::LeftButton);
    EXPECT_TRUE(reports.startsWith("POPUP:WARNING:")) << reports.toStdString();
    EXPECT_TRUE(points().isEmpty());

    // Cloned after the fills, so that it holds the events to be fitted.
    std::unique_ptr<CTHisto> frozen(store.CloneHisto(1, ENERGY));
    window.frozen = frozen.get();
    // Index 1 is a unit a thousand times larger, so the region's 662 is entered as 0.662.
    ui().comboBox_Um->setCurrentIndex(1);
    QTest::mouseClick(ui().pushButton_fromROIs, Qt::LeftButton);
    ASSERT_EQ(points().size(), 1);
    EXPECT_NEAR(points()[0].AdcChannel(), 500.0, 2.0);
    EXPECT_EQ(cell(0, 1), "0.662");
    EXPECT_TRUE(ok()->isEnabled());
    EXPECT_EQ(autosaved().size(), 1);
}

TEST_F(Calibration, FitWindowFollowsViewFitAndAFailedAutosaveIsAPopup) {
    open({point(100, 10)});
    // Box and window follow each other: ticking opens the window, and closing the window clears
    // the tick.
    ui().checkBox_viewfit->setChecked(true);
    EXPECT_TRUE(dialog.fitWindow()->isVisible());
    dialog.fitWindow()->close();
    EXPECT_FALSE(ui().checkBox_viewfit->isChecked());
    EXPECT_FALSE(dialog.fitCanvas()->pad().primitives().empty());

    // Without this folder the autosave cannot be written. The new point must still be kept in
    // memory, with the error shown as a pop-up.
    project.removeHiddenFolder();
    reports.clear();
    QTest::mouseClick(ui().pushButton_Add, Qt::LeftButton);
    EXPECT_EQ(points().size(), 2);
    EXPECT_TRUE(reports.contains("POPUP:ERROR::Folder doesn't exist\n"));
}

} // namespace
