#pragma once

#include "analysis/EvtAndRate.h"
#include "analysis/ValueError.h"

#include <QAbstractTableModel>

#include <cstdint>

// Display modes of the statistics tables.
enum statisticsMode_t : int { STAT_COUNTERS = 0, STAT_INSTANT_RATES = 1, STAT_INTEGRAL_RATES = 2 };

// What the two statistics tables share: a display mode, the way a counter
// becomes a cell, and the announcement that every cell (and header) is to
// be asked again. The models format on demand; they hold no numbers.
class StatisticsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    StatisticsModel(QObject *parent, int columns) : QAbstractTableModel(parent), columns(columns) {}

    int columnCount(const QModelIndex &parent = QModelIndex()) const override {
        return parent.isValid() ? 0 : columns;
    }

    int mode = STAT_COUNTERS;

    void announceAll(bool headers);

protected:
    // The counter in the display mode: the count above `countOffset`
    // without error, or a rate with its error; nothing in other modes.
    ValueError valueOf(const EvtAndRate &counter, uint64_t countOffset = 0) const;
    // Right-aligned text of the value in `unit` (1000 or 1024 prefix steps,
    // no decimals) and the plain value as the sort key (Qt::UserRole).
    static QVariant cellData(const ValueError &value, const QString &unit, bool base1024,
                             int role);
    // The alignment and darkened background of a cell that shows nothing.
    static QVariant blankCellData(int role);
    // The first column: the row's name, sorted by row number.
    static QVariant nameCellData(const QString &name, int row, int role);
    // The unit of the display mode; none outside the three modes.
    QString unitOf(const QString &countUnit, const QString &rateUnit) const;

private:
    const int columns;
};
