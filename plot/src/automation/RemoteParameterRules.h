#pragma once

// The rules a remote parameter pair must pass before it goes to the
// controller. Keys are matched without regard to case.

#include <QDir>
#include <QString>
#include <QStringList>

namespace remoteparameters {

// "runId", "autoIncrementRunId", "timedRunEnabled", "timedRunDuration",
// "loadConfigFile", in this order.
const QStringList &allowedKeys();

bool isLoadConfigFileKey(const QString &key);

// projectFolder is null while no project is open.
bool accepts(const QString &key, const QString &value, const QDir *projectFolder);

} // namespace remoteparameters
