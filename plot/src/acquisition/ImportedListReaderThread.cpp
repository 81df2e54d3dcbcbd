/*
 * Settles the format of one imported list file from the ending of its path, then opens it while
 * the object is being constructed. A CSV or binary file becomes an entry of parts, a ROOT file a
 * chain over its first tree, and the probe reads from these. Files that cannot be opened and files
 * with the wrong content are both logged and refused by exception, under different keys.
 */
#include "acquisition/ImportedListReaderThread.h"

#include "common/LocalizedException.h"
#include "common/Logger.h"
#include "common/RegularFile.h"
#include "dpp/Configuration.h"

namespace {

const QString kOpenKey = QStringLiteral("services.handlers.popupoutputhandler.error.list.open");
const QString kHeaderKey =
    QStringLiteral("services.handlers.popupoutputhandler.error.list.header");

[[noreturn]] void refuse(const QString &logText, const QString &message, const QString &key) {
    Logger::LogString(LoggerSeverity::ERROR, __LINE__, QStringLiteral(__FILE__), logText);
    throw LocalizedException(message, key);
}

} // namespace

ImportedListReaderThread::ImportedListReaderThread(QObject *parent, EventBuffer &buffer)
    : ListReaderThread(parent, buffer) {
    const Configuration &config = *Configuration::i();
    listOption = SINGLEFILE;
    for (listOutputType_t type : {LIST_CSV, LIST_BIN, LIST_ROOT}) {
        const QString suffix =
            QStringLiteral(".%1").arg(Configuration::nameOf(config.listOutputTypeNames, type));
        // Case is ignored, so an ending in capitals matches too. If no type matches, listType
        // keeps the value it had before the loop.
        if (config.importFilePath.endsWith(suffix, Qt::CaseInsensitive)) {
            listType = type;
            break;
        }
    }
    // Comes last because loadFilelist depends on listType. Called from this constructor's body,
    // virtual calls already reach the overrides of this class.
    loadList();
}

void ImportedListReaderThread::loadFilelist() {
    const QString path = Configuration::i()->importFilePath;
    auto file = std::make_unique<QFile>(path);
    QIODevice::OpenMode mode = QIODevice::ReadOnly;
    // Text mode translates line ends while reading, which suits CSV but would alter the bytes of a
    // binary list.
    if (listType == LIST_CSV)
        mode |= QIODevice::Text;
    if (!openRegularFile(*file, mode))
        refuse(QStringLiteral("Cannot open list file %1").arg(path),
               QStringLiteral("Error opening list file"), kOpenKey);
    parts.push_back(std::move(file));
}

void ImportedListReaderThread::loadROOTlist() {
    const QString path = Configuration::i()->importFilePath;
    std::unique_ptr<rootfile::RootFileReader> file;
    rootfile::RootStatus s = rootfile::RootFileReader::open(path.toStdString(), file);
    if (!s) {
        const QString why = QStringLiteral("Cannot read list file %1: %2")
                                .arg(path, QString::fromStdString(s.message));
        // Present and readable but not a ROOT file is not a list file.
        if (s.code == rootfile::RootError::Io || s.code == rootfile::RootError::NotFound)
            refuse(why, QStringLiteral("Error opening list file"), kOpenKey);
        refuse(why, QStringLiteral("File not compatible with Merovix list files"), kHeaderKey);
    }
    std::string treeName;
    s = rootfile::findFirstTree(*file, treeName);
    // This reader served only to find the tree's name; it is released before the chain is given
    // the same path.
    file.reset();
    if (s) {
        chain = std::make_unique<rootfile::RootChain>(treeName);
        s = chain->add(path.toStdString());
    }
    if (!s) {
        chain.reset();
        refuse(QStringLiteral("No list tree in %1: %2").arg(path, QString::fromStdString(s.message)),
               QStringLiteral("File not compatible with Merovix list files"), kHeaderKey);
    }
    // The names returned are those actually bound, which the check below relies on.
    const QStringList bound = bindBranches(*chain);
    // Without them every record would name board and channel 65535: a tree
    // of other data, not a list.
    for (const char *required : {"Board", "Channel", "Timestamp"}) {
        if (!bound.contains(QLatin1String(required))) {
            // chain is a member, so it is dropped before the throw and no unusable chain stays
            // behind.
            chain.reset();
            refuse(QStringLiteral("Tree of %1 has no branch %2").arg(path, QLatin1String(required)),
                   QStringLiteral("File not compatible with Merovix list files"), kHeaderKey);
        }
    }
}
