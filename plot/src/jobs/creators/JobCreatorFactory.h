#pragma once

#include "jobs/JobType.h"

#include <QString>

class AbstractJobCreator;

// A new creator of the kind with its defaults; null for an unknown kind.
AbstractJobCreator *jobCreatorFactory(JobType type);
// The label offered when choosing a new step.
QString jobTypeLabel(JobType type);
