/*
 * Maps each job type to a new creator and to its label. The two switches are separate, so a new
 * type needs a case in both.
 */
#include "jobs/creators/JobCreatorFactory.h"

#include "jobs/creators/CmdSetParametersJobCreator.h"
#include "jobs/creators/CmdStartJobCreator.h"
#include "jobs/creators/CmdStopJobCreator.h"
#include "jobs/creators/RepeatJobCreator.h"
#include "jobs/creators/SequentialJobCreator.h"
#include "jobs/creators/SleepJobCreator.h"

// The caller owns the returned object until it passes it on, for instance to a JobItem.
AbstractJobCreator *jobCreatorFactory(JobType type) {
    switch (type) {
    case JobType::Repeat: return new RepeatJobCreator;
    case JobType::Sleep: return new SleepJobCreator;
    case JobType::Sequential: return new SequentialJobCreator;
    case JobType::CmdStart: return new CmdStartJobCreator;
    case JobType::CmdStop: return new CmdStopJobCreator;
    case JobType::CmdSetParameters: return new CmdSetParametersJobCreator;
    }
    // Reached only for a value outside the listed cases; callers must check for null.
    return nullptr;
}

QString jobTypeLabel(JobType type) {
    switch (type) {
    case JobType::Repeat: return QStringLiteral("Repeat");
    case JobType::Sleep: return QStringLiteral("Sleep");
    case JobType::Sequential: return QStringLiteral("Job group");
    case JobType::CmdStart: return QStringLiteral("Start");
    case JobType::CmdStop: return QStringLiteral("Stop");
    case JobType::CmdSetParameters: return QStringLiteral("Set parameters");
    }
    return {};
}
