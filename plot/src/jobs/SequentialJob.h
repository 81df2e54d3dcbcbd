#pragma once

#include <QList>

class JobState;
class QState;

// A state running the given step states one after another; they become its
// children. Without steps it finishes on entry.
JobState *createSequencialJob(const QList<JobState *> &children, QState *parent);
