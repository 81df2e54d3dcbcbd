#pragma once

#include <QSortFilterProxyModel>
#include <QVector>

// A sorting proxy that leaves out the source rows it is told to hide, by
// source row, so the rows hidden stay the same whatever column the view is
// sorted by.
class HiddenRowsProxyModel : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit HiddenRowsProxyModel(QObject *parent) : QSortFilterProxyModel(parent) {}

    // Entry i hides source row i; rows past the end are shown.
    void setHiddenSourceRows(const QVector<bool> &hidden);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    QVector<bool> hiddenRows;
};
