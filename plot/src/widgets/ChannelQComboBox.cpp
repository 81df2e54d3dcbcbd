/*
 * Fills a combo box with a filtered set of channels and converts between its rows and absolute
 * channel numbers. Both conversions walk the channels from 0 with one shared test and count those
 * that are not listed. A combo filled under one rule has to be read with the same rule. A change
 * in the configuration shifts the conversions at once, while the rows stay as they are until the
 * combo is refilled.
 */
#include "widgets/ChannelQComboBox.h"

#include "dpp/Channel.h"
#include "dpp/DPPBoard.h"
#include "dpp/Configuration.h"

#include <QIcon>

#include <algorithm>

#include <optional>

namespace {

// No plot type: only the enabled and active conditions.
using Listing = std::optional<plotType_t>;

unsigned channelCount() {
    const Configuration *config = Configuration::i();
    return config ? config->GetTotalNumberOfChannels() : 0;
}

// Reads the configuration without a null check, so callers establish first that it exists. Indices
// from the number of DPP channels upwards fail the typed cases and pass only the default one.
bool meetsTypeRule(const Channel &channel, int index, plotType_t type) {
    const bool dpp = index < static_cast<int>(Configuration::i()->GetNumberOfDPPChannels());
    switch (type) {
    case PSD:
    case ENERGY_PSD:
        return dpp && channel.hasPSD();
    case DELTA_T:
    case ENERGY_ENERGY:
    case TOF_ENERGY:
        return dpp && !channel.isDTimeReference();
    default:
        return true;
    }
}

bool isListed(int index, Listing type) {
    const Channel *channel =
        index < 0 ? nullptr : Configuration::i()->GetChannel(static_cast<unsigned>(index));
    if (channel == nullptr || !channel->enabled || !channel->isActive())
        return false;
    return !type || meetsTypeRule(*channel, index, *type);
}

// Starts at the row number and adds one for each unlisted channel passed. With channels 0 to 3 and
// only 1 unlisted, row 1 becomes 2: channel 0 is listed, channel 1 raises the result to 2, channel
// 2 is the second listed one and ends the walk.
int channelOfRow(int row, Listing type) {
    const int total = static_cast<int>(channelCount());
    int result = row;
    int listed = 0;
    for (int ch = 0; ch < total; ++ch) {
        if (isListed(ch, type))
            ++listed;
        else
            ++result;
        if (listed > row)
            break;
    }
    return result;
}

// The reverse walk: the channel number less the unlisted channels before it. With only channel 1
// unlisted, channel 2 gives row 1. An unlisted channel above 0 gives the row of the next listed
// one, so the result alone does not prove that the channel has a row.
int rowOfChannel(int channel, Listing type) {
    const int total = static_cast<int>(channelCount());
    if (total == 0)
        return channel;
    int result = channel;
    // Channel 0 always, then every channel above 0 and below `channel`;
    // those past the configuration are not listed.
    const int end = std::max(1, std::min(channel, total));
    for (int ch = 0; ch < end; ++ch) {
        if (!isListed(ch, type))
            --result;
    }
    // Numbers past the configuration all land just after the last listed row: with 4 channels, 1
    // of them unlisted, channel 6 gives 6 - 1 - 2 = 3.
    if (channel > total)
        result -= channel - total;
    return result;
}

bool boardAcceptsInsert(int channel, int board) {
    const Configuration *config = Configuration::i();
    const Channel *c =
        (config && channel >= 0) ? config->GetChannel(static_cast<unsigned>(channel)) : nullptr;
    if (c == nullptr || !c->enabled)
        return false;
    if (board < 0)
        return true;
    const DPPBoard *b = config->GetBoard(static_cast<unsigned>(board));
    return b != nullptr && b->active;
}

} // namespace

ChannelQComboBox::ChannelQComboBox(QWidget *parent) : QComboBox(parent) {}

void ChannelQComboBox::insertItem(int index, const QString &text) {
    QComboBox::insertItem(index, QIcon(), text);
}

void ChannelQComboBox::insertItem(int channel, const QString &text, int board) {
    // The channel number serves as the row position. Qt appends when the position is past the end,
    // so filling in ascending order keeps the rows in channel order even with gaps.
    if (boardAcceptsInsert(channel, board))
        QComboBox::insertItem(channel, QIcon(), text);
}

void ChannelQComboBox::insertItem(int channel, const QString &text, int board, plotType_t type) {
    if (!boardAcceptsInsert(channel, board))
        return;
    // The channel can be dereferenced here because the check above has already found it.
    if (!meetsTypeRule(*Configuration::i()->GetChannel(static_cast<unsigned>(channel)), channel,
                       type))
        return;
    QComboBox::insertItem(channel, QIcon(), text);
}

int ChannelQComboBox::chidx_from_chidxActive(int row) {
    return channelOfRow(row, std::nullopt);
}

int ChannelQComboBox::chidx_from_chidxActive(int row, plotType_t type) {
    return channelOfRow(row, type);
}

int ChannelQComboBox::chidxActive_from_chidx(int channel) {
    return rowOfChannel(channel, std::nullopt);
}

int ChannelQComboBox::chidxActive_from_chidx(int channel, plotType_t type) {
    return rowOfChannel(channel, type);
}

// Same walk as for channels: with boards active, inactive, active, active board 1 gives index 2.
int ChannelQComboBox::bdidx_from_bdidxActive(int activeBoard) {
    const Configuration *config = Configuration::i();
    const int boards = config ? static_cast<int>(config->GetNumberOfBoards()) : 0;
    int result = activeBoard;
    int active = 0;
    for (int b = 0; b < boards; ++b) {
        if (config->boards[b]->active)
            ++active;
        else
            ++result;
        if (active > activeBoard)
            break;
    }
    return result;
}

int ChannelQComboBox::currentIndex() const {
    return chidx_from_chidxActive(QComboBox::currentIndex());
}

int ChannelQComboBox::currentIndex(plotType_t type) const {
    return chidx_from_chidxActive(QComboBox::currentIndex(), type);
}

void ChannelQComboBox::setCurrentIndex(int channel) {
    QComboBox::setCurrentIndex(chidxActive_from_chidx(channel));
}

void ChannelQComboBox::setCurrentIndex(int channel, plotType_t type) {
    // Without rows there is nothing to convert to, and -1 clears the selection.
    QComboBox::setCurrentIndex(count() > 0 ? chidxActive_from_chidx(channel, type) : -1);
}

void ChannelQComboBox::setItemData(int channel, int board, const QVariant &value, int role) {
    if (board != -1 && !boardAcceptsInsert(channel, board))
        return;
    // The row comes from the plain walk, so this fits combos filled without a plot type.
    QComboBox::setItemData(chidxActive_from_chidx(channel), value, role);
}
