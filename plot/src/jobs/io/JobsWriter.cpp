/*
 * Walks a job tree depth first and writes an element for each item whose creator type it knows.
 * Groups and plain steps call writeJobs between their start and end tags, which comes back to
 * writeJob for each child, so the nesting of the tree becomes the nesting of the XML. Names and
 * value formats have to stay in step with JobsReader, which parses them back.
 */
#include "jobs/io/JobsWriter.h"

#include "jobs/JobItem.h"
#include "jobs/JobType.h"
#include "jobs/creators/CmdSetParametersJobCreator.h"
#include "jobs/creators/CmdStartJobCreator.h"
#include "jobs/creators/CmdStopJobCreator.h"
#include "jobs/creators/RepeatJobCreator.h"
#include "jobs/creators/SequentialJobCreator.h"
#include "jobs/creators/SleepJobCreator.h"
#include "jobs/io/JobsXMLElements.h"

#include <QtDebug>

namespace E = JobsXMLElements;

JobsWriter::JobsWriter(QIODevice *device) : mXml(device) {}

bool JobsWriter::write(const JobItem *root) {
    mXml.setAutoFormatting(true);
    mXml.setAutoFormattingIndent(4);
    mXml.writeStartDocument(QStringLiteral("1.0"));
    mXml.writeStartElement(E::document);
    mXml.writeAttribute(E::version, E::versionValue);
    // JobsReader accepts nothing but a Job element here, so the root must hold a
    // SequentialJobCreator for the file to be readable again.
    writeJob(root);
    mXml.writeEndElement();
    mXml.writeEndDocument();
    // The stream remembers a failed device write from anywhere in the walk, so the methods below
    // need no result of their own.
    return !mXml.hasError();
}

void JobsWriter::writeJob(const JobItem *item) {
    // The creator's dynamic type decides the element. A null creator fails each cast and ends at
    // the warning; such an item is left out together with its children.
    const AbstractJobCreator *creator = item->creator();
    if (dynamic_cast<const SequentialJobCreator *>(creator))
        writeSequentialJob(item);
    else if (dynamic_cast<const RepeatJobCreator *>(creator))
        writeRepeatJob(item);
    else if (dynamic_cast<const SleepJobCreator *>(creator))
        writeSleepJob(item);
    else if (dynamic_cast<const CmdStartJobCreator *>(creator))
        writeCmdStartJob(item);
    else if (dynamic_cast<const CmdStopJobCreator *>(creator))
        writeCmdStopJob(item);
    else if (dynamic_cast<const CmdSetParametersJobCreator *>(creator))
        writeCmdSetParameters(item);
    else
        qWarning("Unsupported JobItem type.");
}

void JobsWriter::writeJobs(const JobItem *item) {
    for (const JobItem *child : item->children())
        writeJob(child);
}

void JobsWriter::writeSequentialJob(const JobItem *item) {
    mXml.writeStartElement(E::Job::name);
    mXml.writeAttribute(E::Job::nameAttribute, item->data(JobDataRole).toString());
    writeJobs(item);
    mXml.writeEndElement();
}

void JobsWriter::writeRepeatJob(const JobItem *item) {
    mXml.writeStartElement(E::Repeat::name);
    mXml.writeAttribute(E::Repeat::n, QString::number(item->data(JobDataRole).toInt()));
    writeJobs(item);
    mXml.writeEndElement();
}

void JobsWriter::writeSleepJob(const JobItem *item) {
    mXml.writeStartElement(E::Sleep::name);
    // The raw milliseconds are stored, not the display text: 1500, not "Sleep 1.5 s".
    mXml.writeAttribute(E::Sleep::msec, QString::number(item->data(JobDataRole).toInt()));
    writeJobs(item);
    mXml.writeEndElement();
}

void JobsWriter::writeCmdStartJob(const JobItem *item) {
    mXml.writeStartElement(E::CmdStart::name);
    // Written for false as well, so that on reading the creator's default does not decide.
    mXml.writeAttribute(E::CmdStart::waitEndOfRun, item->data(JobDataRole).toBool()
                                                       ? QStringLiteral("true")
                                                       : QStringLiteral("false"));
    writeJobs(item);
    mXml.writeEndElement();
}

void JobsWriter::writeCmdStopJob(const JobItem *item) {
    mXml.writeStartElement(E::CmdStop::name);
    writeJobs(item);
    mXml.writeEndElement();
}

void JobsWriter::writeCmdSetParameters(const JobItem *item) {
    // The unchecked cast relies on writeJob, the one caller, having tested the type.
    const auto *creator = static_cast<const CmdSetParametersJobCreator *>(item->creator());
    const auto roles = creator->getNotNullValuesRoles();
    // Attributes can be added only while the start tag is still open, so this must directly follow
    // writeStartElement.
    auto writePair = [this, creator](int role) {
        mXml.writeAttribute(E::CmdSetParameter::key, parametersInfo().value(role).key);
        mXml.writeAttribute(E::CmdSetParameter::value, creator->data(role).toString());
    };
    // One set parameter takes the short CmdSetParameter form. Two give a CmdSetParameters element
    // with two Parameter children, and none gives an empty one, which reads back as a step without
    // pairs.
    if (roles.size() == 1) {
        mXml.writeStartElement(E::CmdSetParameter::name);
        writePair(roles.first());
        mXml.writeEndElement();
        return;
    }
    mXml.writeStartElement(E::CmdSetParameters::name);
    for (int role : roles) {
        mXml.writeStartElement(E::CmdSetParameters::parameter);
        writePair(role);
        mXml.writeEndElement();
    }
    mXml.writeEndElement();
}
