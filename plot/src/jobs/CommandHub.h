#pragma once

#include <QObject>

// The jobs talk to the command hub by its signal and slot names only:
// signals Forbidden(), CannotOverwrite(), Success(), Abort(), EndOfRun();
// slots CmdStart(), CmdStop(), CmdSetParameters(QHash<QString, QString>).
// Any QObject with those members serves, the program's CommandsAPI as well
// as a test stand-in.
using CommandHub = QObject;
