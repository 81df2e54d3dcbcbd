#pragma once

#include "jobs/CommandHub.h"

#include <QList>
#include <QVariant>

class JobState;
class QState;

// The settings of one job step; owned by its JobItem. create() turns them
// into the step's running state.
class AbstractJobCreator {
public:
    virtual ~AbstractJobCreator() = default;
    virtual QVariant data(int role) const = 0;
    virtual bool setData(const QVariant &value, int role) = 0;
    // The children's states become children of the returned state, which
    // belongs to parent (may be null when the caller reparents it).
    virtual JobState *create(CommandHub *hub, const QList<JobState *> &children,
                             QState *parent) const = 0;
    virtual AbstractJobCreator *clone() const = 0;
    // -1: any number of children; 0: a leaf.
    virtual int nSupportedChildren() const { return -1; }
};
