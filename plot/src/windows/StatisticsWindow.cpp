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
#include <QRegularExpression>
#include <QStyle>
#include <QStyledItemDelegate>

#include <algorithm>

namespace {

// The header's height for its texts wrapped at word boundaries within
// their columns.
int wrappedHeaderHeight(const QHeaderView &header) {
    const QFontMetrics metrics(header.font());
    const int margin = header.style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, &header);
    int text = metrics.height();
    for (int section = 0; section < header.count(); ++section) {
        const QString title = header.model()->headerData(section, header.orientation()).toString();
        const QRect room(0, 0, std::max(1, header.sectionSize(section) - 2 * margin), 1 << 16);
        const QRect wrapped = metrics.boundingRect(room, Qt::AlignCenter | Qt::TextWordWrap, title);
        text = std::max(text, wrapped.height());
    }
    return text + 2 * margin + 2;
}

// A rate may wrap before its uncertainty as well as at its blanks.
QString withBreakBeforeUncertainty(QString text) {
    return text.replace(QChar(0x00B1), QStringLiteral("\u200B\u00B1"));
}

class WrappingDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        option->text = withBreakBeforeUncertainty(option->text);
    }
};

// The widest part of a text that wrapping cannot break.
int widestPiece(const QFontMetrics &metrics, const QString &text) {
    static const QRegularExpression breaks(QStringLiteral("[ \u200B]"));
    int widest = 0;
    const QStringList pieces = withBreakBeforeUncertainty(text).split(breaks, Qt::SkipEmptyParts);
    for (const QString &piece : pieces)
        widest = std::max(widest, metrics.horizontalAdvance(piece));
    return widest;
}

// Every column at least as wide as its widest unbreakable piece of header or
// cell, the names as they need, the numbers sharing the rest of the width
// (half a screen holds the twelve columns so); texts wrap within them
// instead of being cut: a rate, its uncertainty and its unit one above the
// other, a header over two or three lines. Too narrow a window scrolls.
void fitColumns(QTableView *view) {
    const QAbstractItemModel *model = view->model();
    QHeaderView *header = view->horizontalHeader();
    const int columns = model->columnCount();
    if (columns == 0)
        return;
    const QFontMetrics cellMetrics(view->font());
    const QFontMetrics headerMetrics(header->font());
    const int cellMargin =
        2 * (view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1);
    const int titleMargin = header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
    const int headerMargin = 2 * titleMargin + 2;
    // The sorted column's header shows the sort mark beside its title.
    const int markRoom =
        2 * header->style()->pixelMetric(QStyle::PM_HeaderMarkSize, nullptr, header) + titleMargin;
    std::vector<int> widths(static_cast<std::size_t>(columns));
    int total = 0;
    for (int c = 0; c < columns; ++c) {
        const QString title = model->headerData(c, Qt::Horizontal).toString();
        int width = widestPiece(headerMetrics, title) + headerMargin +
                    (c == header->sortIndicatorSection() ? markRoom : 0);
        for (int r = 0; r < model->rowCount(); ++r) {
            if (view->isRowHidden(r))
                continue;
            const QString text = model->index(r, c).data().toString();
            width = std::max(width, widestPiece(cellMetrics, text) + cellMargin);
        }
        widths[static_cast<std::size_t>(c)] = width;
        total += width;
    }
    // The numbers' columns rise to one common width where the rest allows,
    // the narrowest first, so that they look alike.
    const int room = view->viewport()->width() - widths[0];
    std::vector<int> numbers(widths.begin() + 1, widths.end());
    std::sort(numbers.begin(), numbers.end());
    int level = 0;
    int below = 0;
    for (std::size_t k = 0; k < numbers.size(); ++k) {
        below += numbers[k];
        const int even = (room - (total - widths[0] - below)) / static_cast<int>(k + 1);
        if (even >= numbers[k])
            level = even;
    }
    for (int c = 0; c < columns; ++c) {
        const int needed = widths[static_cast<std::size_t>(c)];
        header->resizeSection(c, c == 0 ? needed : std::max(needed, level));
    }
    header->setFixedHeight(wrappedHeaderHeight(*header));
    view->resizeRowsToContents();
}

void setUpView(QTableView *view, QSortFilterProxyModel *proxy) {
    proxy->setSortRole(Qt::UserRole);
    view->setModel(proxy);
    view->setSortingEnabled(true);
    view->sortByColumn(0, Qt::AscendingOrder);
    view->verticalHeader()->hide();
    // A little smaller than the window's text: twelve columns of rates with
    // their uncertainties fit half a screen.
    QFont font = view->font();
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * 0.9);
    else
        font.setPixelSize(std::max(1, font.pixelSize() * 9 / 10));
    view->setFont(font);
    view->horizontalHeader()->setFont(font);
    view->setItemDelegate(new WrappingDelegate(view));
    view->setWordWrap(true);
    view->setTextElideMode(Qt::ElideNone);
    QHeaderView *header = view->horizontalHeader();
    // The header paints its texts with these flags: wrap is one of them.
    header->setDefaultAlignment(Qt::Alignment(QFlag(Qt::AlignCenter | Qt::TextWordWrap)));
    header->setTextElideMode(Qt::ElideNone);
    header->setSectionResizeMode(QHeaderView::Fixed);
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
    fitTables();
    // Columns, rows and header take their final sizes once the window is laid out.
    QTimer::singleShot(0, this, &StatisticsWindow::fitTables);
}

StatisticsWindow::~StatisticsWindow() = default;

void StatisticsWindow::upgradeSource() {
    channels->announceAll(false);
    boards->announceAll(false);
    hideDisabledChannels();
    fitTables();
}

void StatisticsWindow::fitTables() {
    fitColumns(ui->tableViewBoards);
    fitColumns(ui->tableView);
    adjustTableViewHeight();
}

void StatisticsWindow::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    fitTables();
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
    fitTables();
}

void StatisticsWindow::statType_clicked(int type) {
    channels->mode = type;
    boards->mode = type;
    channels->announceAll(true);
    boards->announceAll(true);
    fitTables();
}

void StatisticsWindow::closeEvent(QCloseEvent *event) {
    event->accept();
    emit closed(slotIndex);
}
