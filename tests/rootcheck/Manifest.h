#pragma once

// What the programs that write files for check.mjs share: numbers as JSON
// arrays and the manifest of one kind, "<folder>/<kind>.json".

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

namespace rootcheck {

template <typename Values> QJsonArray numbers(const Values &values) {
    QJsonArray a;
    for (double v : values)
        a.append(v);
    return a;
}

inline bool saveManifest(const QString &folder, const QString &kind, const QJsonObject &entry) {
    QFile out(folder + QStringLiteral("/") + kind + QStringLiteral(".json"));
    return out.open(QIODevice::WriteOnly) && out.write(QJsonDocument(QJsonArray{entry}).toJson()) > 0;
}

} // namespace rootcheck
