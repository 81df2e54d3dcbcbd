/*
 * Turns counters into table cells for the statistics models that derive from it. A cell starts in
 * valueOf, which picks a count or a rate by the shared mode; unitOf picks the unit by the same
 * mode, and cellData shapes the pair for the role the view asks for. Nothing is cached, so after a
 * change of mode or numbers announceAll has to run for the views to ask again.
 */
#include "windows/StatisticsModel.h"

#include "analysis/DataProcess.h"

#include <QBrush>

void StatisticsModel::announceAll(bool headers) {
    const int rows = rowCount();
    const int columns = columnCount();
    if (headers && columns > 0)
        emit headerDataChanged(Qt::Horizontal, 0, columns - 1);
    // dataChanged needs valid corner indexes, and an empty table has none.
    if (rows > 0 && columns > 0)
        emit dataChanged(index(0, 0), index(rows - 1, columns - 1));
}

ValueError StatisticsModel::valueOf(const EvtAndRate &counter, uint64_t countOffset) const {
    switch (mode) {
    case STAT_COUNTERS:
        // The counts are unsigned: 5 with an offset of 8 would wrap to a huge number, so it gives
        // 0.
        return {counter.now > countOffset ? static_cast<double>(counter.now - countOffset) : 0.0,
                0.0};
    case STAT_INSTANT_RATES:
        return {counter.rate, counter.rateError};
    case STAT_INTEGRAL_RATES:
        return {counter.integral, counter.integralError};
    default:
        return {};
    }
}

QVariant StatisticsModel::cellData(const ValueError &value, const QString &unit, bool base1024,
                                   int role) {
    switch (role) {
    case Qt::DisplayRole:
        return DataProcess::printMeasurementError(value, unit, base1024, 0);
    case Qt::TextAlignmentRole:
        return int(Qt::AlignRight | Qt::AlignVCenter);
    case Qt::UserRole:
        return value.value;
    default:
        return {};
    }
}

QVariant StatisticsModel::blankCellData(int role) {
    switch (role) {
    case Qt::TextAlignmentRole:
        return int(Qt::AlignRight | Qt::AlignVCenter);
    case Qt::BackgroundRole:
        return QBrush(Qt::darkGray);
    default:
        return {};
    }
}

QVariant StatisticsModel::nameCellData(const QString &name, int row, int role) {
    switch (role) {
    case Qt::DisplayRole:
        return name;
    case Qt::TextAlignmentRole:
        return int(Qt::AlignRight | Qt::AlignVCenter);
    case Qt::UserRole:
        return row;
    default:
        return {};
    }
}

QString StatisticsModel::unitOf(const QString &countUnit, const QString &rateUnit) const {
    switch (mode) {
    case STAT_COUNTERS:
        return countUnit;
    case STAT_INSTANT_RATES:
    case STAT_INTEGRAL_RATES:
        return rateUnit;
    default:
        return QString();
    }
}
