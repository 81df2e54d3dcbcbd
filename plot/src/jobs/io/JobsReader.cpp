/*
 * Pulls a job file through one forward-only XML stream and appends a JobItem for each step it
 * recognises. Control goes from read to the main job, then loops over the children of each group,
 * where readJob picks a method by element name and groups recurse. Each of those methods must
 * leave the stream at the end of its own element, or the loop above it loses its place. Errors are
 * kept in the stream itself, so the methods return nothing and read checks once at the end.
 */
#include "jobs/io/JobsReader.h"

#include "common/InputLimits.h"
#include "jobs/JobItem.h"
#include "jobs/JobType.h"
#include "jobs/creators/CmdSetParametersJobCreator.h"
#include "jobs/creators/CmdStartJobCreator.h"
#include "jobs/creators/CmdStopJobCreator.h"
#include "jobs/creators/RepeatJobCreator.h"
#include "jobs/creators/SequentialJobCreator.h"
#include "jobs/creators/SleepJobCreator.h"
#include "jobs/io/JobsXMLElements.h"

#include <QCoreApplication>

#include <memory>

namespace E = JobsXMLElements;

namespace {
// Missing or not an integer reads as 0.
int intAttribute(const QXmlStreamAttributes &attributes, QLatin1String name) {
    return attributes.value(name).toInt();
}
} // namespace

JobsReader::JobsReader(QIODevice *device) : mXml(device) {}

bool JobsReader::read(JobItem *root, bool nameOnly) {
    if (!mXml.readNextStartElement()) {
        mXml.raiseError(QCoreApplication::translate("JobsReader", "MerovixJobXML element not found."));
    } else if (mXml.name() != E::document || !mXml.attributes().hasAttribute(E::version) ||
               mXml.attributes().value(E::version) != E::versionValue) {
        mXml.raiseError(QCoreApplication::translate(
            "JobsReader", "File is not an MerovixJobXML version 0.0 file."));
    } else {
        readMainJob(root, nameOnly);
    }
    // Syntax errors met deep inside the steps surface here too. With nameOnly the main job's
    // element is still walked to its end, so broken XML inside it fails the read as well.
    return !mXml.error();
}

QString JobsReader::errorString() const {
    return QCoreApplication::translate("JobsReader", "%1\nLine %2, column %3")
        .arg(mXml.errorString())
        .arg(mXml.lineNumber())
        .arg(mXml.columnNumber());
}

void JobsReader::readMainJob(JobItem *root, bool nameOnly) {
    if (!mXml.readNextStartElement())
        mXml.raiseError(QCoreApplication::translate("JobsReader", "Main job not found."));
    else if (mXml.name() != E::Job::name)
        mXml.raiseError(QCoreApplication::translate("JobsReader", "Main job must be a Job."));
    else
        readSequentialJob(root, true, nameOnly);
}

void JobsReader::readJobs(JobItem *target) {
    // Ends at the closing tag of the group or at an error; a raised error thus unwinds all
    // enclosing loops without further checks.
    while (mXml.readNextStartElement())
        readJob(target);
}

void JobsReader::readNestedJobs(JobItem *target) {
    // The main job's steps are read with mDepth at 1, so the main job itself counts as the first
    // level. The check comes before the recursion, while the stack is still shallow.
    if (mDepth >= inputlimits::kXmlDepth) {
        mXml.raiseError(QCoreApplication::translate("JobsReader", "Jobs nested deeper than %1 levels.")
                            .arg(inputlimits::kXmlDepth));
        return;
    }
    ++mDepth;
    readJobs(target);
    // Siblings must not add up: two groups side by side in the main job are both read with mDepth
    // at 2.
    --mDepth;
}

void JobsReader::readJob(JobItem *target) {
    const auto name = mXml.name();
    if (name == E::Job::name)
        readSequentialJob(target, false, false);
    else if (name == E::Repeat::name)
        readRepeatJob(target);
    else if (name == E::Sleep::name)
        readSleepJob(target);
    else if (name == E::CmdStart::name)
        readCmdStartJob(target);
    else if (name == E::CmdStop::name)
        readCmdStopJob(target);
    else if (name == E::CmdSetParameter::name)
        readCmdSetParameter(target);
    else if (name == E::CmdSetParameters::name)
        readCmdSetParameters(target);
    else
        mXml.skipCurrentElement();
}

JobItem *JobsReader::appendStep(JobItem *target, AbstractJobCreator *creator) {
    // The item belongs to the unique_ptr until the target accepts it, so a refused one is
    // destroyed here; after acceptance the returned pointer is only borrowed.
    auto item = std::make_unique<JobItem>(creator);
    if (!target->appendChild(item.get())) {
        mXml.skipCurrentElement();
        return nullptr;
    }
    return item.release();
}

void JobsReader::readSequentialJob(JobItem *parent, bool isMain, bool nameOnly) {
    // The attributes belong to the stream's current element, so they are read before appendStep,
    // which may skip past it. A missing name becomes a null string.
    const QString name = mXml.attributes().hasAttribute(E::Job::nameAttribute)
                             ? mXml.attributes().value(E::Job::nameAttribute).toString()
                             : QString();
    JobItem *target = isMain ? parent : appendStep(parent, new SequentialJobCreator);
    // appendStep has already skipped the refused element. Skipping again would swallow the
    // remaining steps of the enclosing group.
    if (!target)
        return;
    target->setData(name, JobDataRole);
    if (nameOnly)
        mXml.skipCurrentElement();
    else
        readNestedJobs(target);
}

void JobsReader::readRepeatJob(JobItem *target) {
    auto *creator = new RepeatJobCreator;
    creator->setData(intAttribute(mXml.attributes(), E::Repeat::n), JobDataRole);
    if (JobItem *item = appendStep(target, creator))
        readNestedJobs(item);
}

void JobsReader::readSleepJob(JobItem *target) {
    auto *creator = new SleepJobCreator;
    creator->setData(intAttribute(mXml.attributes(), E::Sleep::msec), JobDataRole);
    // A sleep has no steps of its own, so whatever its element contains is skipped to reach the
    // next sibling.
    if (appendStep(target, creator))
        mXml.skipCurrentElement();
}

void JobsReader::readCmdStartJob(JobItem *target) {
    auto *creator = new CmdStartJobCreator;
    const QString wait = mXml.attributes().value(E::CmdStart::waitEndOfRun).toString();
    // Without the attribute, or with an empty one, the creator keeps its default. Otherwise just
    // "true" in any letter case turns waiting on: "TRUE" does, "1" does not.
    if (!wait.isEmpty())
        creator->setData(wait.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0,
                         JobDataRole);
    if (appendStep(target, creator))
        mXml.skipCurrentElement();
}

void JobsReader::readCmdStopJob(JobItem *target) {
    if (appendStep(target, new CmdStopJobCreator))
        mXml.skipCurrentElement();
}

namespace {
// A pair without a value attribute leaves its parameter unset.
void addPair(const QXmlStreamAttributes &attributes, QList<QPair<QString, QString>> &pairs) {
    // An empty value attribute still counts as given and passes on an empty string; a missing key
    // gives an empty key.
    if (attributes.hasAttribute(E::CmdSetParameter::value))
        pairs.append({attributes.value(E::CmdSetParameter::key).toString(),
                      attributes.value(E::CmdSetParameter::value).toString()});
}
} // namespace

void JobsReader::readCmdSetParameters(JobItem *target) {
    QList<QPair<QString, QString>> pairs;
    while (mXml.readNextStartElement()) {
        if (mXml.name() == E::CmdSetParameters::parameter)
            addPair(mXml.attributes(), pairs);
        // Moves to the end of this child, known or not, so that the loop sees direct children and
        // nothing nested in them.
        mXml.skipCurrentElement();
    }
    // After an error the list may be cut short, so no step is made from it.
    if (mXml.error())
        return;
    auto *creator = new CmdSetParametersJobCreator;
    setCmdSetParameterCreatorData(*creator, pairs);
    // appendStep cannot be used here: the loop has already consumed this element's closing tag,
    // and its skip on refusal would eat the siblings that follow.
    auto item = std::make_unique<JobItem>(creator);
    if (target->appendChild(item.get()))
        item.release();
}

void JobsReader::readCmdSetParameter(JobItem *target) {
    QList<QPair<QString, QString>> pairs;
    // The short form carries its single pair on the step's own element, which is why the
    // attributes are taken before appendStep moves on.
    addPair(mXml.attributes(), pairs);
    auto *creator = new CmdSetParametersJobCreator;
    setCmdSetParameterCreatorData(*creator, pairs);
    if (appendStep(target, creator))
        mXml.skipCurrentElement();
}
