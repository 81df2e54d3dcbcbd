#pragma once

#include "windows/StatisticsModel.h"

// One row per board of the configuration (active or not): the label and
// the bytes read from it, as the amount since the run began or as a rate.
class StatisticsBoardsTableModel : public StatisticsModel {
    Q_OBJECT
public:
    static constexpr int COLUMN_COUNT = 2;

    explicit StatisticsBoardsTableModel(QObject *parent) : StatisticsModel(parent, COLUMN_COUNT) {}

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
};
