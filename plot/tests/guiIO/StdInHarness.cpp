#include "StdInHarness.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <thread>

QMap<QString, QList<QVariantList>> feedLines(const QByteArray &input) {
    int fds[2];
    if (::pipe(fds) != 0) {
        ADD_FAILURE() << "pipe failed";
        return {};
    }
    // Written beside the reader: an input past the pipe's capacity waits for it.
    std::thread writer([&] {
        qsizetype done = 0;
        while (done < input.size()) {
            const ssize_t n = ::write(fds[1], input.constData() + done,
                                      static_cast<size_t>(input.size() - done));
            if (n <= 0)
                break;
            done += n;
        }
        EXPECT_EQ(done, input.size());
        ::close(fds[1]);
    });

    QMap<QString, QList<QVariantList>> emitted;
    {
        StdInThread reader(nullptr, fds[0]);
        SignalRecorder recorder(reader);
        reader.start();
        EXPECT_TRUE(reader.wait(20000)) << "reader did not end at the end of input";
        emitted = recorder.emitted();
    }
    ::close(fds[0]); // a reader that ended early: the writer's next write fails
    writer.join();
    return emitted;
}
