#pragma once

#include <QFile>

class JobItem;

// A job file on disk.
class JobFile : public QFile {
public:
    explicit JobFile(const QString &path);

    bool read(JobItem *root, bool nameOnly);
    bool write(const JobItem *root);
    // The main job's name, or a null string when the file cannot be read.
    QString readJobName();
    // Writes a job with that name and no steps.
    bool init(const QString &name);
};
