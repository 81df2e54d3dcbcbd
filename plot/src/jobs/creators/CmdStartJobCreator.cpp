/*
 * Describes a start command with one boolean setting and builds its state. JobDataRole reads and
 * writes the setting, and other roles are refused for writing.
 */
#include "jobs/creators/CmdStartJobCreator.h"

#include "jobs/CommandJobState.h"
#include "jobs/JobType.h"

QVariant CmdStartJobCreator::data(int role) const {
    if (role == JobDataRole)
        return waitEndOfRun;
    if (role == Qt::DisplayRole)
        return QStringLiteral("Start");
    return {};
}

bool CmdStartJobCreator::setData(const QVariant &value, int role) {
    if (role != JobDataRole)
        return false;
    waitEndOfRun = value.toBool();
    return true;
}

JobState *CmdStartJobCreator::create(CommandHub *hub, const QList<JobState *> &,
                                     QState *parent) const {
    // The flag is read here, when the state is built, to choose between "EndOfRun" and "Success"
    // as the awaited name. Changing it later affects only states created afterwards.
    const CommandStep step{
        [](CommandHub *h) { QMetaObject::invokeMethod(h, "CmdStart"); },
        {QStringLiteral("Forbidden"), QStringLiteral("CannotOverwrite"), QStringLiteral("Abort")},
        waitEndOfRun ? QStringLiteral("EndOfRun") : QStringLiteral("Success"),
        QStringLiteral("CmdStart error: %1")};
    return createCommandJobState(hub, step, parent);
}

AbstractJobCreator *CmdStartJobCreator::clone() const { return new CmdStartJobCreator(*this); }
