/*
 * Judges one remote key and value pair without keeping any state. accepts() first turns away
 * unknown keys and control characters, then applies the one rule that belongs to the key. Only the
 * configuration file rule looks at the disk, and it needs an open project.
 */
#include "automation/RemoteParameterRules.h"

#include <QFileInfo>

namespace remoteparameters {

namespace {

const QString runIdKey = QStringLiteral("runId");
const QString autoIncrementRunIdKey = QStringLiteral("autoIncrementRunId");
const QString timedRunEnabledKey = QStringLiteral("timedRunEnabled");
const QString timedRunDurationKey = QStringLiteral("timedRunDuration");
const QString loadConfigFileKey = QStringLiteral("loadConfigFile");

bool is(const QString &key, const QString &name) {
    return key.compare(name, Qt::CaseInsensitive) == 0;
}

// A CR or LF would end the report line early and forge the next one.
bool hasControlCharacter(const QString &text) {
    // Everything below 0x20 counts, tab included, and so does DEL (0x7F).
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return true;
    }
    return false;
}

bool hasFolderSeparator(const QString &text) {
    return text.contains(QLatin1Char('/')) || text.contains(QLatin1Char('\\'));
}

bool isTruthValue(const QString &value) {
    return is(value, QStringLiteral("TRUE")) || is(value, QStringLiteral("FALSE"));
}

bool isInt(const QString &value) {
    bool ok = false;
    // Only the flag matters: "0x10" fails in base 10, and so does 3000000000, which is beyond the
    // range of int.
    value.toInt(&ok, 10);
    return ok;
}

// A plain name of an entry directly inside the project's "CONFIG" folder.
bool isConfigEntry(const QString &name, const QDir *projectFolder) {
    // "." and ".." exist in every folder and would pass the check below, and a separator would let
    // the name reach beyond a direct entry.
    if (projectFolder == nullptr || name.isEmpty() || name == QLatin1String(".") ||
        name == QLatin1String("..") || hasFolderSeparator(name))
        return false;
    const QDir config(QDir(projectFolder->absolutePath()).filePath(QStringLiteral("CONFIG")));
    return config.exists() && QFileInfo::exists(config.filePath(name));
}

} // namespace

const QStringList &allowedKeys() {
    // Built at the first call from the key constants above. A call from another file's static
    // initialisation could come before those constants are set.
    static const QStringList keys{runIdKey, autoIncrementRunIdKey, timedRunEnabledKey,
                                  timedRunDurationKey, loadConfigFileKey};
    return keys;
}

bool isLoadConfigFileKey(const QString &key) {
    return is(key, loadConfigFileKey);
}

bool accepts(const QString &key, const QString &value, const QDir *projectFolder) {
    if (!allowedKeys().contains(key, Qt::CaseInsensitive) || hasControlCharacter(key) ||
        hasControlCharacter(value))
        return false;
    // The run id becomes part of file names.
    if (is(key, runIdKey))
        return !hasFolderSeparator(value);
    if (is(key, autoIncrementRunIdKey) || is(key, timedRunEnabledKey))
        return isTruthValue(value);
    if (is(key, timedRunDurationKey))
        return isInt(value);
    // Only loadConfigFile is left here. A key added to allowedKeys() without its own branch above
    // would be judged as the name of a CONFIG entry.
    return isConfigEntry(value, projectFolder);
}

} // namespace remoteparameters
