#pragma once

#include "jobs/creators/AbstractJobCreator.h"

#include <QString>

// A named group whose children run one after another; the root of every
// job tree holds one, its name being the job's name.
class SequentialJobCreator : public AbstractJobCreator {
public:
    QVariant data(int role) const override;
    bool setData(const QVariant &value, int role) override;
    JobState *create(CommandHub *hub, const QList<JobState *> &children,
                     QState *parent) const override;
    AbstractJobCreator *clone() const override;

private:
    QString name{QLatin1String("")};
};
