#include "StdInHarness.h"

#include <gtest/gtest.h>

#include <unistd.h>

QMap<QString, QList<QVariantList>> feedLines(const QByteArray &input) {
    int fds[2];
    if (::pipe(fds) != 0) {
        ADD_FAILURE() << "pipe failed";
        return {};
    }
    // Test inputs are far below the pipe's capacity, so this write never blocks.
    EXPECT_EQ(::write(fds[1], input.constData(), static_cast<size_t>(input.size())),
              static_cast<ssize_t>(input.size()));
    ::close(fds[1]);

    QMap<QString, QList<QVariantList>> emitted;
    {
        StdInThread reader(nullptr, fds[0]);
        SignalRecorder recorder(reader);
        reader.start();
        EXPECT_TRUE(reader.wait(5000)) << "reader did not end at the end of input";
        emitted = recorder.emitted();
    }
    ::close(fds[0]);
    return emitted;
}
