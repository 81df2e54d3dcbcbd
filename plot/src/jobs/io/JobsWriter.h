/*
 * Streams a job tree as XML to a device: write puts the document frame around one recursive
 * writeJob.
 */
#pragma once

#include <QXmlStreamWriter>

class JobItem;
class QIODevice;

// Writes a job tree as a job file.
class JobsWriter {
public:
    // The device is not owned; it must be open for writing and outlive the writer.
    explicit JobsWriter(QIODevice *device);
    bool write(const JobItem *root);

private:
    void writeJob(const JobItem *item);
    void writeJobs(const JobItem *item);
    void writeSequentialJob(const JobItem *item);
    void writeRepeatJob(const JobItem *item);
    void writeSleepJob(const JobItem *item);
    void writeCmdStartJob(const JobItem *item);
    void writeCmdStopJob(const JobItem *item);
    void writeCmdSetParameters(const JobItem *item);

    QXmlStreamWriter mXml;
};
