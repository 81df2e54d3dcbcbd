/*
 * Declares a job step without any stored settings; it holds no fields, so clones are alike and no
 * child steps are supported.
 */
#pragma once

#include "jobs/creators/AbstractJobCreator.h"

// Stops the running run.
class CmdStopJobCreator : public AbstractJobCreator {
public:
    QVariant data(int role) const override;
    bool setData(const QVariant &value, int role) override;
    JobState *create(CommandHub *hub, const QList<JobState *> &children,
                     QState *parent) const override;
    AbstractJobCreator *clone() const override;
    int nSupportedChildren() const override { return 0; }
};
