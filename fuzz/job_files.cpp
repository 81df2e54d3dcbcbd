// Fuzz target: the job-file reader on one file (the whole tree, then the main job's
// name alone), and the writer on what it read.
#include "jobs/JobItem.h"
#include "jobs/creators/SequentialJobCreator.h"
#include "jobs/io/JobsReader.h"
#include "jobs/io/JobsWriter.h"

#include <QBuffer>
#include <QByteArray>

#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<int>(size));
    for (const bool nameOnly : {false, true}) {
        QBuffer in(&bytes);
        in.open(QIODevice::ReadOnly);
        const auto root = std::make_unique<JobItem>(new SequentialJobCreator);
        JobsReader reader(&in);
        // A failed read leaves the partly built tree: it is written all the same.
        (void)reader.read(root.get(), nameOnly);
        (void)reader.errorString();
        QByteArray written;
        QBuffer out(&written);
        out.open(QIODevice::WriteOnly);
        JobsWriter writer(&out);
        (void)writer.write(root.get());
    }
    return 0;
}
