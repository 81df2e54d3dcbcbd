/*
 * Drives the statistics window over a store with two boards and checks what its two tables show.
 * The tests write counters and rates straight into `stats`, and the window's models read them back
 * in the unit of the selected mode. The channels view sits behind a proxy that sorts and hides
 * rows, so tests that care about order ask for source rows instead of view rows. The real-time
 * label is tested with a clock that the test sets itself.
 */
#include "StoreFixture.h"

#include "analysis/Statistics.h"
#include "windows/StatisticsBoardsTableModel.h"
#include "windows/StatisticsTableModel.h"
#include "windows/StatisticsWindow.h"

#include "ui_StatisticsWindow.h"

#include <QApplication>
#include <QBrush>
#include <QHeaderView>
#include <QSignalSpy>
#include <QStyle>
#include <QTableView>

namespace {

// Board A: PHA channels 0-7; board B: PSD channels 8-15.
class StatisticsWindowTest : public StoreFixture {
protected:
    // The statistics object is registered before the store is built and cleared afterwards, so
    // that nothing from the build is left in the counters.
    StatisticsWindowTest() {
        Statistics::initialize_i(&stats);
        build();
        stats.clear();
        config.runningMode = ONLINE;
    }
    // Unregistered here because `stats` is a member and is destroyed right after this body.
    ~StatisticsWindowTest() override { Statistics::initialize_i(nullptr); }

    QString header(const QAbstractItemModel &model, int column) {
        return model.headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
    }
    QVariant cell(const QAbstractItemModel &model, int row, int column, int role) {
        return model.data(model.index(row, column), role);
    }
    // Source rows in the order the channels view shows them.
    QList<int> shownRows(const StatisticsWindow &window) {
        // The view's model is the proxy, whose rows move with sorting and hiding. Column 0 returns
        // the source row under Qt::UserRole, which equals the absolute channel number here.
        const QAbstractItemModel *proxy = window.form()->tableView->model();
        QList<int> rows;
        for (int r = 0; r < proxy->rowCount(); ++r)
            rows << proxy->index(r, 0).data(Qt::UserRole).toInt();
        return rows;
    }

    Statistics stats{config};
};

TEST_F(StatisticsWindowTest, OpensOnInstantRatesAndSwitchesHeadersByMode) {
    StatisticsWindow window(nullptr, 3);
    const StatisticsTableModel &model = *window.channelsModel();
    EXPECT_EQ(model.mode, STAT_INSTANT_RATES);
    EXPECT_EQ(window.boardsModel()->mode, STAT_INSTANT_RATES);
    EXPECT_TRUE(window.form()->radioButton_2->isChecked());
    EXPECT_EQ(model.rowCount(), 16);
    EXPECT_EQ(model.columnCount(), 12);
    EXPECT_EQ(window.boardsModel()->rowCount(), 2);
    const QStringList rates = {"Channel",  "ICR",        "Throughput",     "Pileup",
                               "Saturation", "ECUT REJ", "PSDCUT REJ",     "TCUT REJ",
                               "Time selection", "OCR",  "Particle (below thr.)",
                               "Particle (above thr.)"};
    for (int c = 0; c < 12; ++c)
        EXPECT_EQ(header(model, c), rates[c]) << c;
    EXPECT_EQ(header(*window.boardsModel(), 0), "Board");
    EXPECT_EQ(header(*window.boardsModel(), 1), "Readout");
    EXPECT_FALSE(model.headerData(1, Qt::Vertical, Qt::DisplayRole).isValid());

    // The spy is created after the window is built, so the one signal counted comes from the
    // click.
    QSignalSpy headers(window.channelsModel(), &QAbstractItemModel::headerDataChanged);
    window.form()->radioButton->click();
    EXPECT_EQ(model.mode, STAT_COUNTERS);
    EXPECT_EQ(headers.count(), 1);
    EXPECT_EQ(header(model, 1), "Input");
    EXPECT_EQ(header(model, 9), "Output");
    window.form()->radioButton_3->click();
    EXPECT_EQ(header(model, 1), "ICR");
    EXPECT_EQ(window.boardsModel()->mode, STAT_INTEGRAL_RATES);
}

TEST_F(StatisticsWindowTest, CellsShowTheCounterOfTheModeWithItsUnit) {
    // Channel 9 is the second PSD channel: 9 - 8 = 1, hence the name ch1@B.
    ChannelData &psd = stats.channels[9];
    psd.outEvt.now = 12345;
    psd.outEvt.rate = 1500.0;
    psd.outEvt.rateError = 38.7;
    psd.outEvt.integral = 2.0;
    psd.outEvt.integralError = 1.41;
    psd.particleEvt[PARTICLE_ABOVE].now = 7;
    config.GetDPPChannel(9)->particleBelowLabel = "gamma";
    config.GetDPPChannel(9)->particleAboveLabel = "neutron";
    StatisticsWindow window(nullptr, 0);
    StatisticsTableModel &model = *window.channelsModel();

    EXPECT_EQ(cell(model, 9, 0, Qt::DisplayRole).toString(), "ch1@B");
    // 1500 is scaled to kilo, and the uncertainty keeps two significant digits, which sets the
    // decimals of both numbers: 38.7 becomes 0.039, so the rate is written as 1.500. With 1.41 the
    // same rule gives 2.0±1.4 below.
    EXPECT_EQ(cell(model, 9, 9, Qt::DisplayRole).toString(), QString::fromUtf8("1.500±0.039 kcps"));
    // The user role carries the plain number without scaling or unit.
    EXPECT_EQ(cell(model, 9, 9, Qt::UserRole).toDouble(), 1500.0);
    window.statType_clicked(STAT_INTEGRAL_RATES);
    EXPECT_EQ(cell(model, 9, 9, Qt::DisplayRole).toString(), QString::fromUtf8("2.0±1.4 cps"));
    window.statType_clicked(STAT_COUNTERS);
    EXPECT_EQ(cell(model, 9, 9, Qt::DisplayRole).toString(), "12 kcnt");
    EXPECT_EQ(cell(model, 9, 9, Qt::UserRole).toDouble(), 12345.0);
    EXPECT_EQ(cell(model, 9, 11, Qt::DisplayRole).toString(), "7 cnt");
    EXPECT_EQ(cell(model, 9, 0, Qt::UserRole).toInt(), 9);

    // Alignment everywhere, tool tips on the particle columns only.
    for (int c = 0; c < 12; ++c)
        EXPECT_EQ(cell(model, 9, c, Qt::TextAlignmentRole).toInt(),
                  int(Qt::AlignRight | Qt::AlignVCenter));
    EXPECT_EQ(cell(model, 9, 10, Qt::ToolTipRole).toString(), "gamma");
    EXPECT_EQ(cell(model, 9, 11, Qt::ToolTipRole).toString(), "neutron");
    EXPECT_FALSE(cell(model, 9, 9, Qt::ToolTipRole).isValid());
    EXPECT_FALSE(cell(model, 9, 9, Qt::BackgroundRole).isValid());
}

TEST_F(StatisticsWindowTest, CellsWithoutMeaningAreEmptyAndDarkGrey) {
    struct Case {
        runningMode_t mode;
        int row;
        // Columns expected to be empty for this row; row 2 is a PHA channel and row 10 a PSD
        // channel.
        QList<int> blankColumns;
    };
    const Case cases[] = {
        {ONLINE, 2, {6, 10, 11}},        // PHA: no PSD cut, no particle classes
        {ONLINE, 10, {}},                // PSD
        {IMPORTED_LIST, 2, {1, 2, 6, 10, 11}},
        {IMPORTED_LIST, 10, {1, 2}},
    };
    for (const Case &c : cases) {
        // Set before the window is constructed, and each case builds a new window, so nothing
        // carries over from the mode before.
        config.runningMode = c.mode;
        StatisticsWindow window(nullptr, 0);
        const StatisticsTableModel &model = *window.channelsModel();
        for (int column = 1; column < 12; ++column) {
            const bool blank = c.blankColumns.contains(column);
            EXPECT_EQ(cell(model, c.row, column, Qt::DisplayRole).isValid(), !blank)
                << c.mode << " row " << c.row << " column " << column;
            const QVariant background = cell(model, c.row, column, Qt::BackgroundRole);
            EXPECT_EQ(background.isValid(), blank) << column;
            if (blank) {
                EXPECT_EQ(background.value<QBrush>().color(), QColor(Qt::darkGray));
            }
        }
        // For an imported list the boards' readout column is blank in the same way.
        const bool readoutBlank = c.mode == IMPORTED_LIST;
        EXPECT_EQ(cell(*window.boardsModel(), 0, 1, Qt::DisplayRole).isValid(), !readoutBlank);
        EXPECT_EQ(cell(*window.boardsModel(), 0, 1, Qt::BackgroundRole).isValid(), readoutBlank);
    }
}

TEST_F(StatisticsWindowTest, BoardReadoutCountsFromTheRunsFirstReportIn1024Steps) {
    EvtAndRate &bytes = stats.boards[1].dataThroughput;
    // The count shown is now - first, so 1000 is taken off and 3 * 1024 * 1024 bytes remain, which
    // reads 3 MB.
    bytes.first = 1000;
    bytes.now = 1000 + 3 * 1024 * 1024;
    // 2048 / 1024 gives 2 kB/s, and an uncertainty of 0 leaves out the ± part.
    bytes.rate = 2048.0;
    bytes.rateError = 0.0;
    StatisticsWindow window(nullptr, 0);
    StatisticsBoardsTableModel &model = *window.boardsModel();
    EXPECT_EQ(cell(model, 1, 0, Qt::DisplayRole).toString(), "B");
    EXPECT_EQ(cell(model, 1, 0, Qt::UserRole).toInt(), 1);
    EXPECT_EQ(cell(model, 1, 1, Qt::DisplayRole).toString(), "2 kB/s");
    window.statType_clicked(STAT_COUNTERS);
    EXPECT_EQ(cell(model, 1, 1, Qt::DisplayRole).toString(), "3 MB");
    EXPECT_EQ(cell(model, 1, 1, Qt::UserRole).toDouble(), 3.0 * 1024 * 1024);
}

TEST_F(StatisticsWindowTest, SortsNumericallyAndHidesDisabledChannelsBySourceRow) {
    // The rates do not follow the channel order: 15, 11, 7 and 3 get 315, 311, 307 and 303. A sort
    // by text would put channel 8, with a rate of 8, above them.
    for (unsigned ch = 0; ch < 16; ++ch)
        stats.channels[ch].outEvt.rate = (ch % 4) * 100.0 + ch; // 0,101,202,303,4,...
    StatisticsWindow window(nullptr, 0);
    QList<int> inOrder;
    for (int r = 0; r < 16; ++r)
        inOrder << r;
    EXPECT_EQ(shownRows(window), inOrder);

    window.form()->tableView->sortByColumn(9, Qt::DescendingOrder);
    const QList<int> byRate = shownRows(window);
    EXPECT_EQ(byRate.mid(0, 4), (QList<int>{15, 11, 7, 3}));

    // Sorted by rate, the disabled channels are the rows that go.
    config.GetChannel(11)->enabled = false;
    config.GetChannel(0)->enabled = false;
    // Channel 11 is at view row 1 and channel 0 at the last row by now, so a filter that took view
    // rows for channels would drop the wrong ones.
    window.upgradeSource();
    QList<int> expected = byRate;
    expected.removeAll(11);
    expected.removeAll(0);
    EXPECT_EQ(shownRows(window), expected);

    config.GetChannel(11)->enabled = true;
    window.upgradeSource();
    EXPECT_TRUE(shownRows(window).contains(11));
    EXPECT_FALSE(shownRows(window).contains(0));
}

TEST_F(StatisticsWindowTest, RealTimeFollowsTheRun) {
    StatisticsWindow window(nullptr, 0);
    // Starting at 23:00 on the last day of January makes the two-hour step below cross midnight
    // into a new month, so the elapsed time has to come from full dates.
    const QDateTime start(QDate(2024, 1, 31), QTime(23, 0, 0));
    QDateTime now = start.addMSecs(1500);
    // The lambda captures `now` by reference, so later assignments move the window's clock.
    window.setClock([&] { return now; });
    QLabel *label = window.form()->labelRealTime;

    window.updateStatistics();
    EXPECT_EQ(label->text(), "0:00:00.000"); // no run yet

    stats.runStartTime = start; // live run, no stop yet
    window.updateStatistics();
    EXPECT_EQ(label->text(), "0:00:01.500");
    now = start.addSecs(2 * 3600 + 5);
    window.updateStatistics();
    EXPECT_EQ(label->text(), "2:00:05.000");

    // With a stop after the start, the shown length is 65 s whatever the clock says.
    stats.runStopTime = start.addSecs(65); // stopped: stays at the run's length
    now = start.addSecs(4000);
    window.updateStatistics();
    EXPECT_EQ(label->text(), "0:01:05.000");

    // The stop at 65 s precedes the start at 3600 s and is ignored, so the clock counts again:
    // 4000 - 3600 = 400 s, or 6:40.
    stats.runStartTime = start.addSecs(3600); // next run, the old stop lies before it
    window.updateStatistics();
    EXPECT_EQ(label->text(), "0:06:40.000");
}

TEST_F(StatisticsWindowTest, RefreshAnnouncesEveryCellAndClosingReportsTheSlot) {
    StatisticsWindow window(nullptr, 4);
    QSignalSpy cells(window.channelsModel(), &QAbstractItemModel::dataChanged);
    QSignalSpy boardCells(window.boardsModel(), &QAbstractItemModel::dataChanged);
    // Waiting runs the event loop, which the refresh timer needs; 1500 ms leaves room for a slow
    // machine.
    ASSERT_TRUE(cells.wait(1500)); // the 500 ms refresh
    // The arguments are the top left and bottom right index, so one signal covers 16 rows by 12
    // columns.
    const QModelIndex from = cells.first().at(0).toModelIndex();
    const QModelIndex to = cells.first().at(1).toModelIndex();
    EXPECT_EQ(from.row(), 0);
    EXPECT_EQ(from.column(), 0);
    EXPECT_EQ(to.row(), 15);
    EXPECT_EQ(to.column(), 11);
    EXPECT_GE(boardCells.count(), 1);

    QSignalSpy closed(&window, &StatisticsWindow::closed);
    window.close();
    ASSERT_EQ(closed.count(), 1);
    EXPECT_EQ(closed.first().at(0).toInt(), 4);
}

TEST_F(StatisticsWindowTest, BoardsViewShowsEveryBoardWithoutScrolling) {
    StatisticsWindow window(nullptr, 0);
    window.show();
    window.adjustTableViewHeight();
    QTableView *view = window.form()->tableViewBoards;
    EXPECT_EQ(view->height(), view->horizontalHeader()->height() + view->rowHeight(0) +
                                  view->rowHeight(1) + 2 * view->frameWidth());
    // Equal limits fix the height, so a layout cannot squeeze or stretch the view.
    EXPECT_EQ(view->minimumHeight(), view->maximumHeight());
}

// Half of a 1920-wide screen: every number, name and header is whole,
// wrapped within its column rather than cut, in counts and in rates.
TEST_F(StatisticsWindowTest, AtHalfAScreensWidthNoCellOrHeaderIsCut) {
    // The font of the screenshots, fixed: the default differs by platform.
    const QFont font = QApplication::font();
    // Set before the window is built so that its widgets take this font; the saved one is restored
    // at the end, since the application font is shared with other tests.
    QApplication::setFont(QFont("DejaVu Sans", 9));
    config.GetDPPChannel(8)->label = "PSD0";
    for (ChannelData &c : stats.channels) {
        for (EvtAndRate *e : {&c.nEvtIcr, &c.throughput, &c.rejEvt[REJ_PILEUP], &c.rejEvt[REJ_SATURATION],
                              &c.cutEvt[CUT_ENERGY], &c.cutEvt[CUT_PSD], &c.cutEvt[CUT_TIME], &c.singlesEvt,
                              &c.outEvt, &c.particleEvt[PARTICLE_BELOW], &c.particleEvt[PARTICLE_ABOVE]}) {
            e->now = 123456789;
            e->rate = e->integral = 1997.3;
            e->rateError = e->integralError = 11.2;
        }
    }
    StatisticsWindow window(nullptr, 0);
    window.resize(960, 640);
    window.show();
    QTableView *view = window.form()->tableView;
    const QHeaderView *header = view->horizontalHeader();
    // Item text is inset by the focus frame margin plus one pixel on each side, so the usable
    // width is smaller than the cell.
    const int textMargin = view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
    const int headerMargin = header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
    const QFontMetrics metrics(view->font());
    // Measures the text wrapped to `width` with practically unlimited height. A word wider than
    // the column cannot wrap and makes the result wider than `width`, which the checks below
    // catch.
    auto wrapped = [&](const QString &text, int width) {
        return metrics.boundingRect(QRect(0, 0, width, 1 << 16), Qt::AlignCenter | Qt::TextWordWrap, text);
    };
    for (QAbstractButton *mode : {window.form()->radioButton, window.form()->radioButton_2}) {
        mode->click();
        // Lets pending layout and resize events run before sizes are read.
        QCoreApplication::processEvents();
        const QAbstractItemModel &shown = *view->model();
        EXPECT_LE(header->length(), view->viewport()->width()) << "no scrolling sideways";
        for (int c = 0; c < shown.columnCount(); ++c) {
            const int width = header->sectionSize(c);
            const QRect title = wrapped(shown.headerData(c, Qt::Horizontal).toString(), width - 2 * headerMargin);
            EXPECT_LE(title.width(), width - 2 * headerMargin) << c;
            EXPECT_LE(title.height(), header->height() - 2 * headerMargin) << c;
            for (int r = 0; r < shown.rowCount(); ++r) {
                const QModelIndex index = shown.index(r, c);
                const QRect cell = view->visualRect(index);
                // A rate may wrap before its uncertainty too.
                const QString shownText = index.data().toString().replace(
                    QChar(0x00B1), QStringLiteral("\u200B\u00B1"));
                // The zero-width space inserted before ± gives the measurement a break point there
                // without adding width.
                const QRect text = wrapped(shownText, cell.width() - 2 * textMargin);
                EXPECT_LE(text.width(), cell.width() - 2 * textMargin) << r << ", " << c;
                EXPECT_LE(text.height(), cell.height()) << r << ", " << c;
            }
        }
    }
    QApplication::setFont(font);
}

} // namespace
