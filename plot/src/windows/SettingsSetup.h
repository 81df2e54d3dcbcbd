#pragma once

#include <QString>

class Configuration;

// Builds the boards, channels and virtual channel of `configuration` from a
// settings file and reads its run settings. False when the file has no board
// or breaks a rule; what was stored before the failure stays.
bool SetupFromSettingsFile(Configuration &configuration, const QString &path);
