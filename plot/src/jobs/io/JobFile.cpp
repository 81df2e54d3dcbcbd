/*
 * Opens the file unless the caller already has, runs a JobsReader or JobsWriter on it and closes
 * it afterwards, whether or not that succeeded. The two name helpers take the same paths with a
 * temporary root item.
 */
#include "jobs/io/JobFile.h"

#include "common/RegularFile.h"
#include "jobs/JobItem.h"
#include "jobs/JobType.h"
#include "jobs/creators/SequentialJobCreator.h"
#include "jobs/io/JobsReader.h"
#include "jobs/io/JobsWriter.h"

JobFile::JobFile(const QString &path) : QFile(path) {}

bool JobFile::read(JobItem *root, bool nameOnly) {
    if (!(isOpen() && isReadable()) && !openRegularFile(*this))
        return false;
    JobsReader reader(this);
    const bool ok = reader.read(root, nameOnly);
    close();
    return ok;
}

bool JobFile::write(const JobItem *root) {
    if (!(isOpen() && isWritable()) && !open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    JobsWriter writer(this);
    // The buffered tail reaches the disk only here: a full disk shows now.
    const bool ok = writer.write(root) && flush();
    close();
    return ok;
}

QString JobFile::readJobName() {
    // The reader puts the name into the root through setData and does not replace its creator, so
    // the root must hold a sequential group beforehand.
    JobItem root(new SequentialJobCreator);
    if (!read(&root, true))
        return {};
    return root.data(JobDataRole).toString();
}

bool JobFile::init(const QString &name) {
    JobItem root(new SequentialJobCreator);
    root.setData(name, JobDataRole);
    return write(&root);
}
