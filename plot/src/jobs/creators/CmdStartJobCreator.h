#pragma once

#include "jobs/creators/AbstractJobCreator.h"

// Starts a run; with waitEndOfRun the step lasts until the run's analysis
// has ended.
class CmdStartJobCreator : public AbstractJobCreator {
public:
    QVariant data(int role) const override;
    bool setData(const QVariant &value, int role) override;
    JobState *create(CommandHub *hub, const QList<JobState *> &children,
                     QState *parent) const override;
    AbstractJobCreator *clone() const override;
    int nSupportedChildren() const override { return 0; }

private:
    bool waitEndOfRun = false;
};
