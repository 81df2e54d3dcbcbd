/*
 * Filters source rows by a list of flags, and re-runs the filter only when a different list is
 * set.
 */
#include "windows/HiddenRowsProxyModel.h"

void HiddenRowsProxyModel::setHiddenSourceRows(const QVector<bool> &hidden) {
    if (hidden == hiddenRows)
        return;
    hiddenRows = hidden;
    invalidateFilter();
}

bool HiddenRowsProxyModel::filterAcceptsRow(int sourceRow, const QModelIndex &) const {
    return sourceRow < 0 || sourceRow >= hiddenRows.size() || !hiddenRows[sourceRow];
}
