/*
 * Describes a stop command that has no settings: it offers only a display text and builds a
 * command state that invokes CmdStop on the hub.
 */
#include "jobs/creators/CmdStopJobCreator.h"

#include "jobs/CommandJobState.h"

QVariant CmdStopJobCreator::data(int role) const {
    if (role == Qt::DisplayRole)
        return QStringLiteral("Stop");
    return {};
}

// With nothing to store, each write is refused whatever its role.
bool CmdStopJobCreator::setData(const QVariant &, int) { return false; }

// As a leaf step it ignores the children list.
JobState *CmdStopJobCreator::create(CommandHub *hub, const QList<JobState *> &,
                                    QState *parent) const {
    const CommandStep step{[](CommandHub *h) { QMetaObject::invokeMethod(h, "CmdStop"); },
                           {QStringLiteral("Forbidden"), QStringLiteral("Abort")},
                           QStringLiteral("Success"),
                           QStringLiteral("CmdStop error: %1")};
    return createCommandJobState(hub, step, parent);
}

AbstractJobCreator *CmdStopJobCreator::clone() const { return new CmdStopJobCreator(*this); }
