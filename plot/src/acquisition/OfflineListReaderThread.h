#pragma once

#include "acquisition/ListReaderThread.h"

#include <QDir>
#include <QStringList>

// The list reader of a recorded run's own lists: at construction (GUI
// thread) it finds the run's list folder of the replay's filter level,
// tells the format and layout from the names there and opens the files or
// builds the ROOT chains. Throws LocalizedException when the folder, the
// lists or a file cannot be had.
class OfflineListReaderThread : public ListReaderThread {
    Q_OBJECT

public:
    OfflineListReaderThread(QObject *parent, EventBuffer &buffer);

    // The name patterns of one list (option 0) or of per-channel lists
    // (option 1) at the configured level; empty for any other option.
    static QStringList listFilenameFilter(listOutputOption_t option, listOutputType_t type);

protected:
    void loadROOTlist() override;
    void loadFilelist() override;

private:
    // Entries of the list folder matching the option's patterns (names
    // compared ignoring case), parts in number order.
    QStringList listEntries(listOutputOption_t option, listOutputType_t type) const;
    // Per-channel lists: the entries grouped into channel slots, each in
    // reading order; throws when there are more lists than slots.
    std::vector<QStringList> channelGroups(listOutputType_t type, std::size_t slots) const;
    std::unique_ptr<QFile> openListFile(const QString &name, bool text) const;

    QDir listFolder;
};
