/*
 * Answers the view's questions about the channel table cell by cell, straight from the
 * Configuration and Statistics singletons. A request passes from data through counterOf, which
 * maps the column to a counter, to the base class's valueOf and cellData, or to blankCellData
 * where the column does not apply. The column numbers tie counterOf, the two column predicates,
 * the tooltips and the header names together, so a moved column has to move in all of them.
 */
#include "windows/StatisticsTableModel.h"

#include "analysis/Statistics.h"
#include "dpp/Configuration.h"

#include <QStringList>

namespace {

bool isInputColumn(int column) { return column == 1 || column == 2; }
bool isPsdColumn(int column) { return column == 6 || column == 10 || column == 11; }

} // namespace

int StatisticsTableModel::rowCount(const QModelIndex &parent) const {
    if (parent.isValid())
        return 0;
    return static_cast<int>(Configuration::i()->GetNumberOfDPPChannels());
}

// Column 0 holds the name and must not come here: like any number outside 1 to 10 it would yield
// the PARTICLE_ABOVE counter.
const EvtAndRate &StatisticsTableModel::counterOf(const ChannelData &channel, int column) {
    switch (column) {
    case 1:
        return channel.nEvtIcr;
    case 2:
        return channel.throughput;
    case 3:
        return channel.rejEvt[REJ_PILEUP];
    case 4:
        return channel.rejEvt[REJ_SATURATION];
    case 5:
        return channel.cutEvt[CUT_ENERGY];
    case 6:
        return channel.cutEvt[CUT_PSD];
    case 7:
        return channel.cutEvt[CUT_TIME];
    case 8:
        return channel.singlesEvt;
    case 9:
        return channel.outEvt;
    case 10:
        return channel.particleEvt[PARTICLE_BELOW];
    default:
        return channel.particleEvt[PARTICLE_ABOVE];
    }
}

QVariant StatisticsTableModel::data(const QModelIndex &index, int role) const {
    const Configuration &config = *Configuration::i();
    const DPPChannel *channel = config.GetDPPChannel(static_cast<unsigned>(index.row()));
    const Statistics &stats = *Statistics::i();
    // The row count comes from the configuration, not from Statistics, so a row may lack its entry
    // in stats.channels and then shows nothing.
    if (!index.isValid() || channel == nullptr ||
        static_cast<std::size_t>(index.row()) >= stats.channels.size())
        return {};
    const int column = index.column();
    if (column == 0)
        return nameCellData(channel->GetName(), index.row(), role);
    if (role == Qt::ToolTipRole && column == 10)
        return channel->particleBelowLabel;
    if (role == Qt::ToolTipRole && column == 11)
        return channel->particleAboveLabel;

    const ValueError value = valueOf(counterOf(stats.channels[index.row()], column));
    const bool blank = (isInputColumn(column) && config.runningMode == IMPORTED_LIST) ||
                       (isPsdColumn(column) && !channel->hasPSD());
    // Answered before the blank test, so a darkened cell still sorts by its number.
    if (role == Qt::UserRole)
        return value.value;
    if (blank)
        return blankCellData(role);
    return cellData(value, unitOf(QStringLiteral("cnt"), QStringLiteral("cps")), false, role);
}

QVariant StatisticsTableModel::headerData(int section, Qt::Orientation orientation,
                                          int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= COLUMN_COUNT)
        return {};
    const bool counters = mode == STAT_COUNTERS;
    if (section == 1)
        return counters ? tr("Input") : tr("ICR");
    if (section == 9)
        return counters ? tr("Output") : tr("OCR");
    // QT_TR_NOOP only marks the texts for translation; tr looks them up at each call, in the
    // language then installed.
    static const char *const names[COLUMN_COUNT] = {
        QT_TR_NOOP("Channel"),    QT_TR_NOOP("Input"),          QT_TR_NOOP("Throughput"),
        QT_TR_NOOP("Pileup"),     QT_TR_NOOP("Saturation"),     QT_TR_NOOP("ECUT REJ"),
        QT_TR_NOOP("PSDCUT REJ"), QT_TR_NOOP("TCUT REJ"),       QT_TR_NOOP("Time selection"),
        QT_TR_NOOP("Output"),     QT_TR_NOOP("Particle (below thr.)"),
        QT_TR_NOOP("Particle (above thr.)")};
    return tr(names[section]);
}
