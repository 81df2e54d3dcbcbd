#pragma once

#include "windows/StatisticsModel.h"

struct ChannelData;

// One row per DPP channel of the configuration, twelve columns: the name,
// then eleven counters of Statistics (input, throughput, pile-up,
// saturation, three cut rejections, time selection, output, two particle
// classes). Virtual channels have no row.
class StatisticsTableModel : public StatisticsModel {
    Q_OBJECT
public:
    static constexpr int COLUMN_COUNT = 12;

    explicit StatisticsTableModel(QObject *parent) : StatisticsModel(parent, COLUMN_COUNT) {}

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    static const EvtAndRate &counterOf(const ChannelData &channel, int column);
};
