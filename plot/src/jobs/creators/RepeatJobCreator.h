#pragma once

#include "jobs/creators/AbstractJobCreator.h"

// Runs its children n times; a negative n repeats for ever.
class RepeatJobCreator : public AbstractJobCreator {
public:
    QVariant data(int role) const override;
    bool setData(const QVariant &value, int role) override;
    JobState *create(CommandHub *hub, const QList<JobState *> &children,
                     QState *parent) const override;
    AbstractJobCreator *clone() const override;

private:
    int n = 1;
};
