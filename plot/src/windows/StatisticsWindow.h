#pragma once

#include <QDateTime>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

class HiddenRowsProxyModel;
class QButtonGroup;
class QSortFilterProxyModel;
class StatisticsBoardsTableModel;
class StatisticsTableModel;
namespace Ui {
class StatisticsWindow;
}

// The run's counters and rates in two tables, a row per board and a row per
// DPP channel, with the run's real time above. The numbers live in
// Statistics; the models format them when the views ask, and the views ask
// again every 500 ms. One of the main window's six plot slots.
class StatisticsWindow : public QWidget {
    Q_OBJECT
public:
    StatisticsWindow(QWidget *parent, int idx);
    ~StatisticsWindow() override;

    // After a channel's enable or a channel or board label changed.
    void upgradeSource();
    void hideDisabledChannels();
    // Every board visible without scrolling.
    void adjustTableViewHeight();

    // Where "now" comes from for a run that is going on (tests set a clock).
    void setClock(std::function<QDateTime()> now) { clock = std::move(now); }

    Ui::StatisticsWindow *form() const { return ui.get(); }
    StatisticsTableModel *channelsModel() const { return channels; }
    StatisticsBoardsTableModel *boardsModel() const { return boards; }

signals:
    void closed(int idx);

public slots:
    void updateStatistics();
    void statType_clicked(int type);

protected:
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // Columns as wide as their texts need and sharing the rest, header and
    // rows as high as their wrapped texts, every board shown.
    void fitTables();

    std::unique_ptr<Ui::StatisticsWindow> ui;
    const int slotIndex;
    StatisticsBoardsTableModel *boards;
    StatisticsTableModel *channels;
    QSortFilterProxyModel *boardsProxy;
    HiddenRowsProxyModel *channelsProxy;
    QButtonGroup *modeButtons;
    QTimer refreshTimer;
    std::function<QDateTime()> clock = &QDateTime::currentDateTime;
};
