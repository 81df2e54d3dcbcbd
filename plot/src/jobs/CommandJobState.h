#pragma once

#include "jobs/CommandHub.h"

#include <QStringList>

#include <functional>

class JobState;
class QState;

// What a command step does with the hub: the call made on entry, the hub
// signals that fail it (by name, e.g. "Forbidden"), the one that completes
// it, and the log line for its failures ("%1" is the signal's name).
struct CommandStep {
    std::function<void(CommandHub *)> call;
    QStringList failures;
    QString completion;
    QString logFormat;
};

JobState *createCommandJobState(CommandHub *hub, const CommandStep &step, QState *parent);
