#include "windows/StatisticsWindow.h"

#include "analysis/Statistics.h"
#include "common/CQTime.h"
#include "dpp/Channel.h"
#include "dpp/Configuration.h"
#include "windows/HiddenRowsProxyModel.h"
#include "windows/StatisticsBoardsTableModel.h"
#include "windows/StatisticsTableModel.h"

#include "ui_StatisticsWindow.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QHeaderView>
#include <QSortFilterProxyModel>

namespace {

void setUpView(QTableView *view, QSortFilterProxyModel *proxy) {
    proxy->setSortRole(Qt::UserRole);
    view->setModel(proxy);
    view->setSortingEnabled(true);
    view->sortByColumn(0, Qt::AscendingOrder);
    view->verticalHeader()->hide();
    view->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    view->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
}

} // namespace

StatisticsWindow::StatisticsWindow(QWidget *parent, int idx)
    : QWidget(parent), ui(std::make_unique<Ui::StatisticsWindow>()), slotIndex(idx),
      boards(new StatisticsBoardsTableModel(this)), channels(new StatisticsTableModel(this)),
      boardsProxy(new QSortFilterProxyModel(this)), channelsProxy(new HiddenRowsProxyModel(this)),
      modeButtons(new QButtonGroup(this)) {
    ui->setupUi(this);
    boardsProxy->setSourceModel(boards);
    channelsProxy->setSourceModel(channels);
    setUpView(ui->tableViewBoards, boardsProxy);
    setUpView(ui->tableView, channelsProxy);

    connect(&refreshTimer, &QTimer::timeout, this, &StatisticsWindow::updateStatistics);
    refreshTimer.start(500);

    modeButtons->addButton(ui->radioButton, STAT_COUNTERS);
    modeButtons->addButton(ui->radioButton_2, STAT_INSTANT_RATES);
    modeButtons->addButton(ui->radioButton_3, STAT_INTEGRAL_RATES);
    connect(modeButtons, &QButtonGroup::idClicked, this, &StatisticsWindow::statType_clicked);
    ui->radioButton_2->click();

    hideDisabledChannels();
    adjustTableViewHeight();
    // Rows and header take their final heights once the window is laid out.
    QTimer::singleShot(0, this, &StatisticsWindow::adjustTableViewHeight);
}

StatisticsWindow::~StatisticsWindow() = default;

void StatisticsWindow::upgradeSource() {
    channels->announceAll(false);
    boards->announceAll(false);
    hideDisabledChannels();
    adjustTableViewHeight();
}

void StatisticsWindow::hideDisabledChannels() {
    const Configuration &config = *Configuration::i();
    QVector<bool> hidden(static_cast<int>(config.GetTotalNumberOfChannels()), false);
    for (unsigned ch = 0; ch < config.GetTotalNumberOfChannels(); ++ch)
        hidden[static_cast<int>(ch)] = !config.GetChannel(ch)->enabled;
    channelsProxy->setHiddenSourceRows(hidden);
}

void StatisticsWindow::adjustTableViewHeight() {
    QTableView *view = ui->tableViewBoards;
    view->resizeRowsToContents();
    int height = view->horizontalHeader()->height() + 2 * view->frameWidth();
    for (int row = 0; row < boardsProxy->rowCount(); ++row)
        height += view->rowHeight(row);
    view->setFixedHeight(height);
}

void StatisticsWindow::updateStatistics() {
    channels->announceAll(false);
    boards->announceAll(false);

    const Statistics &stats = *Statistics::i();
    const QDateTime &start = stats.runStartTime;
    const QDateTime &stop = stats.runStopTime;
    qint64 elapsedMs = 0;
    if (start.isValid()) {
        // A stop before the start (or none yet) means the run is going on.
        const bool running = !stop.isValid() || stop < start;
        elapsedMs = start.msecsTo(running ? clock() : stop);
    }
    CQTime realTime;
    realTime.setMSecs(static_cast<uint64_t>(qMax<qint64>(elapsedMs, 0)));
    ui->labelRealTime->setText(realTime.toString());
}

void StatisticsWindow::statType_clicked(int type) {
    channels->mode = type;
    boards->mode = type;
    channels->announceAll(true);
    boards->announceAll(true);
}

void StatisticsWindow::closeEvent(QCloseEvent *event) {
    event->accept();
    emit closed(slotIndex);
}
