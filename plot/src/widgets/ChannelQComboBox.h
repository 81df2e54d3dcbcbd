#pragma once

#include "common/Enumerations.h"

#include <QComboBox>
#include <QString>
#include <QVariant>

// A combo box whose rows are the channels listed at this moment: enabled
// channels of active boards, narrowed by plot type (PSD types: PSD boards
// only; time-of-flight types: board channels that are no time reference).
// A row is not a channel number: the static walks convert between rows and
// absolute channel indices with the same rule that decided which rows
// exist, reading the configuration on every call (nothing is cached). The
// plain walks belong to combos filled with the plain or board insert, the
// typed ones to combos filled with the typed insert.
//
// The operations hide QComboBox's of the same names; they take effect on an
// object used as a ChannelQComboBox.
class ChannelQComboBox : public QComboBox {
public:
    explicit ChannelQComboBox(QWidget *parent = nullptr);

    // A row without any rule (the main window's virtual and empty rows).
    void insertItem(int index, const QString &text);
    // Only for an enabled channel of an active board (board -1: a virtual channel).
    void insertItem(int channel, const QString &text, int board);
    void insertItem(int channel, const QString &text, int board, plotType_t type);

    static int chidx_from_chidxActive(int row);
    static int chidx_from_chidxActive(int row, plotType_t type);
    static int chidxActive_from_chidx(int channel);
    static int chidxActive_from_chidx(int channel, plotType_t type);
    // Index among all boards of the activeBoard-th active board.
    static int bdidx_from_bdidxActive(int activeBoard);

    int currentIndex() const;
    int currentIndex(plotType_t type) const;
    void setCurrentIndex(int channel);
    // Nothing selected on an empty combo.
    void setCurrentIndex(int channel, plotType_t type);
    // Nothing for a disabled channel or an inactive board (board -1: always).
    void setItemData(int channel, int board, const QVariant &value, int role);
};
