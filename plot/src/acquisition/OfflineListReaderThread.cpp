/*
 * Finds the recorded list files of one run and opens them for replay. The constructor descends to
 * the list folder, tells format and layout from the file names and then calls loadList().
 * loadFilelist() opens CSV or binary files and loadROOTlist() builds chains of trees; both go by
 * the listType and listOption that the constructor has set. Names reach them through listEntries()
 * in reading order, and channelGroups() depends on that order to cut the names into one group per
 * channel.
 */
#include "acquisition/OfflineListReaderThread.h"

#include "common/LocalizedException.h"
#include "common/Logger.h"
#include "dpp/Configuration.h"

#include <algorithm>

namespace {

const QString kOpenKey = QStringLiteral("services.handlers.popupoutputhandler.error.list.open");

// Names in reading order: ignoring case, digit runs compared as numbers, so
// a list's first file comes before its parts and part 2 before part 10.
bool readingOrderLess(const QString &a, const QString &b) {
    int i = 0;
    int j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            // Leading zeros aside, the longer digit run is the larger number.
            while (i + 1 < a.size() && a[i] == QLatin1Char('0') && a[i + 1].isDigit())
                ++i;
            // Stopping at the last digit keeps an all-zero run from vanishing: "000" is compared
            // as "0".
            while (j + 1 < b.size() && b[j] == QLatin1Char('0') && b[j + 1].isDigit())
                ++j;
            int ei = i;
            int ej = j;
            while (ei < a.size() && a[ei].isDigit())
                ++ei;
            while (ej < b.size() && b[ej].isDigit())
                ++ej;
            // "part2" against "part10": the runs "2" and "10" have lengths 1 and 2, so part 2
            // comes first without converting to a number, which a long run could overflow.
            if (ei - i != ej - j)
                return ei - i < ej - j;
            const int order = QStringView(a).mid(i, ei - i).compare(QStringView(b).mid(j, ej - j));
            if (order != 0)
                return order < 0;
            // Equal numbers may have runs of different length, as in "007" and "7", so the two
            // positions move on independently.
            i = ei;
            j = ej;
            continue;
        }
        const QChar ca = a[i].toLower();
        const QChar cb = b[j].toLower();
        // The dot of the extension sorts below the underscore, which puts "x.csv" before
        // "x_1.csv".
        if (ca != cb)
            return ca < cb;
        ++i;
        ++j;
    }
    // One name is used up here; the one with less left is the smaller. Equal remainders give false
    // both ways, as the strict ordering of std::sort requires.
    return a.size() - i < b.size() - j;
}

QString levelLetter() {
    const Configuration &config = *Configuration::i();
    return Configuration::nameOf(config.filterLevelLetters, config.offlineFilterLevel);
}

} // namespace

OfflineListReaderThread::OfflineListReaderThread(QObject *parent, EventBuffer &buffer)
    : ListReaderThread(parent, buffer) {
    const Configuration &config = *Configuration::i();
    listFolder = QDir(config.projectFolder ? config.projectFolder->absolutePath() : QString());
    // One slot per enabled channel. loadROOTlist() takes this size as the limit on channel lists,
    // so it has to be set before the lists are loaded.
    channelChains.resize(config.GetNoOfChActiveEnabled());
    const QString level = Configuration::nameOf(config.filterLevelNames, config.offlineFilterLevel);
    // A failed cd() leaves the folder unchanged and the next step starts from there. Each cd()
    // stands to the left of the "||", so an earlier success does not skip it.
    bool moved = listFolder.cd(QStringLiteral("DAQ"));
    moved = listFolder.cd(config.offlineRunName) || moved;
    moved = (!level.isEmpty() && listFolder.cd(level)) || moved;
    if (!moved)
        throw LocalizedException(QStringLiteral("Folder doesn't exist"), QString());

    bool found = false;
    // The first match wins: CSV before BIN before ROOT. Per-channel files must be tried before a
    // single list, because the single-list pattern "Data…_*" also matches the per-channel names
    // with "@" and would take them for parts of one list.
    for (listOutputType_t type : {LIST_CSV, LIST_BIN, LIST_ROOT}) {
        for (listOutputOption_t option : {NCHFILES, SINGLEFILE}) {
            if (!found && !listEntries(option, type).isEmpty()) {
                listType = type;
                listOption = option;
                found = true;
            }
        }
    }
    // Nothing to replay is refused here, not found empty while reading.
    if (!found)
        throw LocalizedException(QStringLiteral("Error opening list file"), kOpenKey);
    loadList();
}

QStringList OfflineListReaderThread::listFilenameFilter(listOutputOption_t option,
                                                        listOutputType_t type) {
    const QString extension =
        Configuration::nameOf(Configuration::i()->listOutputTypeNames, type).toLower();
    if (option == SINGLEFILE)
        return {QStringLiteral("Data%1_*.%2").arg(levelLetter(), extension),
                QStringLiteral("SData%1_*.%2").arg(levelLetter(), extension)};
    // With the letter F and the extension csv this gives "DataF_*@*_*.csv"; the "@" is what sets a
    // channel's file apart from a single list.
    if (option == NCHFILES)
        return {QStringLiteral("Data%1_*@*_*.%2").arg(levelLetter(), extension)};
    return {};
}

QStringList OfflineListReaderThread::listEntries(listOutputOption_t option,
                                                 listOutputType_t type) const {
    // Name filters without QDir::CaseSensitive match ignoring case: the
    // writers name the files ".CSV" and ".BIN".
    QStringList names = listFolder.entryList(listFilenameFilter(option, type), QDir::Files);
    // A plain name order would put part 10 before part 2, and events would be replayed out of
    // sequence.
    std::sort(names.begin(), names.end(), readingOrderLess);
    return names;
}

std::vector<QStringList> OfflineListReaderThread::channelGroups(listOutputType_t type,
                                                                std::size_t channelLists) const {
    const QString typeName = Configuration::nameOf(Configuration::i()->listOutputTypeNames, type);
    // Takes the name by value, since remove() changes the string and the full name is still needed
    // for the group. The extension has to go because "x_1.csv" does not contain "x.csv", while
    // "x_1" contains "x".
    const auto baseName = [&](QString name) {
        return name.remove(QLatin1Char('.') + typeName, Qt::CaseInsensitive);
    };
    std::vector<QStringList> groups;
    QString groupBase;
    for (const QString &name : listEntries(NCHFILES, type)) {
        const QString base = baseName(name);
        // A name belongs to the current group while it contains the base of the group's first
        // file. "F_CH0@A_r", "F_CH0@A_r_1" and "F_CH1@A_r" give two groups, the first with two
        // parts. Groups are numbered by position, not by the channel number in the name.
        if (groups.empty() || !base.contains(groupBase)) {
            // Checked only when a new group is due, so further parts of the last channel still
            // fit. With two slots the third group throws; fewer groups than slots are accepted.
            if (groups.size() == channelLists)
                throw LocalizedException(QStringLiteral("Number of channel list files exceeds the "
                                                        "number of active channels in the setup"),
                                         QString());
            groups.emplace_back();
            groupBase = base;
        }
        groups.back().append(name);
    }
    return groups;
}

std::unique_ptr<QFile> OfflineListReaderThread::openListFile(const QString &name,
                                                              bool text) const {
    auto file = std::make_unique<QFile>(listFolder.absoluteFilePath(name));
    QIODevice::OpenMode mode = QIODevice::ReadOnly;
    // Text mode turns "\r\n" into "\n" while reading, which would corrupt the bytes of a binary
    // list.
    if (text)
        mode |= QIODevice::Text;
    if (!file->open(mode)) {
        Logger::LogString(LoggerSeverity::ERROR, __LINE__, QStringLiteral(__FILE__),
                          QStringLiteral("Cannot open list file %1").arg(file->fileName()));
        throw LocalizedException(QStringLiteral("Error opening list file"), kOpenKey);
    }
    return file;
}

void OfflineListReaderThread::loadFilelist() {
    const bool text = listType == LIST_CSV;
    if (listOption == SINGLEFILE) {
        for (const QString &name : listEntries(SINGLEFILE, listType))
            parts.push_back(openListFile(name, text));
    } else if (listOption == NCHFILES) {
        // channelGroups() throws rather than return more groups than channelParts has slots, so
        // the index below stays in range. Slots past the last group receive no file.
        const std::vector<QStringList> groups = channelGroups(listType, channelParts.size());
        for (std::size_t s = 0; s < groups.size(); ++s) {
            for (const QString &name : groups[s])
                channelParts[s].push_back(openListFile(name, text));
        }
    }
}

void OfflineListReaderThread::loadROOTlist() {
    // The tree is called "Data" without a level letter and, for example, "Data_F" with the letter
    // F.
    const std::string treeName = (QStringLiteral("Data") +
                                  (levelLetter().isEmpty() ? QString()
                                                           : QLatin1Char('_') + levelLetter()))
                                     .toStdString();
    // One unreadable file ends the whole load instead of being left out, so a replay does not
    // silently lack a part.
    const auto addFile = [&](rootfile::RootChain &c, const QString &name) {
        const rootfile::RootStatus s = c.add(listFolder.absoluteFilePath(name).toStdString());
        if (!s) {
            Logger::LogString(LoggerSeverity::ERROR, __LINE__, QStringLiteral(__FILE__),
                              QStringLiteral("Cannot read list tree of %1: %2")
                                  .arg(name, QString::fromStdString(s.message)));
            throw LocalizedException(QStringLiteral("Error opening list file"), kOpenKey);
        }
    };
    if (listOption == NCHFILES) {
        const std::vector<QStringList> groups = channelGroups(LIST_ROOT, channelChains.size());
        // Only slots that have a group get a chain here. Its files are added in reading order, and
        // the branches are bound once all of them are in.
        for (std::size_t s = 0; s < groups.size(); ++s) {
            channelChains[s] = std::make_unique<rootfile::RootChain>(treeName);
            for (const QString &name : groups[s])
                addFile(*channelChains[s], name);
            bindBranches(*channelChains[s]);
        }
    } else if (listOption == SINGLEFILE) {
        chain = std::make_unique<rootfile::RootChain>(treeName);
        for (const QString &name : listEntries(SINGLEFILE, LIST_ROOT))
            addFile(*chain, name);
        bindBranches(*chain);
    }
}
