/*
 * Serves the statistics table of the boards from two singletons, Configuration for the labels and
 * Statistics for the byte counters, matched by row number. It keeps no data of its own, so each
 * call shows their current state.
 */
#include "windows/StatisticsBoardsTableModel.h"

#include "analysis/Statistics.h"
#include "dpp/DPPBoard.h"
#include "dpp/Configuration.h"

int StatisticsBoardsTableModel::rowCount(const QModelIndex &parent) const {
    if (parent.isValid())
        return 0;
    return static_cast<int>(Configuration::i()->GetNumberOfBoards());
}

QVariant StatisticsBoardsTableModel::data(const QModelIndex &index, int role) const {
    const Configuration &config = *Configuration::i();
    const DPPBoard *board = config.GetBoard(static_cast<unsigned>(index.row()));
    const Statistics &stats = *Statistics::i();
    // The rows follow the configuration, so the statistics may hold fewer boards than the table
    // has rows; such a row stays empty.
    if (!index.isValid() || board == nullptr ||
        static_cast<std::size_t>(index.row()) >= stats.boards.size())
        return {};
    if (index.column() == 0)
        return nameCellData(board->label, index.row(), role);
    // Counted from the run's first report: the server's counter runs on
    // across runs.
    const EvtAndRate &bytes = stats.boards[index.row()].dataThroughput;
    const ValueError value = valueOf(bytes, bytes.first);
    // Answered before the test for an imported list, so this role gives the plain number even
    // where the visible cell is blank.
    if (role == Qt::UserRole)
        return value.value;
    if (config.runningMode == IMPORTED_LIST)
        return blankCellData(role);
    return cellData(value, unitOf(QStringLiteral("B"), QStringLiteral("B/s")), true, role);
}

QVariant StatisticsBoardsTableModel::headerData(int section, Qt::Orientation orientation,
                                                int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    if (section == 0)
        return tr("Board");
    if (section == 1)
        return tr("Readout");
    return {};
}
