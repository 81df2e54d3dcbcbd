#pragma once

#include <QXmlStreamReader>

class AbstractJobCreator;
class JobItem;
class QIODevice;

// Reads a job file into a root item that holds a sequential group.
class JobsReader {
public:
    explicit JobsReader(QIODevice *device);

    // With nameOnly only the main job's name is read. On failure the partly
    // built tree stays in root.
    bool read(JobItem *root, bool nameOnly);
    QString errorString() const;

private:
    void readMainJob(JobItem *root, bool nameOnly);
    void readJobs(JobItem *target);
    void readJob(JobItem *target);
    void readSequentialJob(JobItem *parent, bool isMain, bool nameOnly);
    void readRepeatJob(JobItem *target);
    void readSleepJob(JobItem *target);
    void readCmdStartJob(JobItem *target);
    void readCmdStopJob(JobItem *target);
    void readCmdSetParameters(JobItem *target);
    void readCmdSetParameter(JobItem *target);
    // Appends a new step; null (element skipped) when the target refuses it.
    JobItem *appendStep(JobItem *target, AbstractJobCreator *creator);
    // Reads the steps of a group one level deeper; a file nested deeper than
    // the limit is refused, as each level costs stack.
    void readNestedJobs(JobItem *target);

    QXmlStreamReader mXml;
    int mDepth = 0;
};
