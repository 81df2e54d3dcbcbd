// The server as ordinary HTTP clients see it: curl and Python's http.client.
#include "HttpFixture.h"

#include <QProcess>
#include <QStandardPaths>

namespace {

class HttpClientPrograms : public HttpFixture {
protected:
    // Starts program; the event loop keeps serving while it runs.
    void start(const char *program, const QStringList &arguments) {
        const QString path = QStandardPaths::findExecutable(QString::fromLatin1(program));
        if (path.isEmpty())
            GTEST_SKIP() << program << " is not installed";
        process.start(path, arguments);
        ASSERT_TRUE(process.waitForStarted(5000));
    }
    QByteArray output() {
        // Waiting this way runs the event loop, which the server in this same process needs to
        // answer. A blocking wait for the program would stall both.
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 10000));
        return process.readAllStandardOutput();
    }
    QString url(const char *target) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(QString::fromLatin1(target));
    }

    QProcess process;
};

TEST_F(HttpClientPrograms, CurlGetsTheWelcomePageByteForByte) {
    listen();
    start("curl", {QStringLiteral("-s"), QStringLiteral("-i"), QStringLiteral("--max-time"),
                   QStringLiteral("10"), url("/merovix")});
    // The -i option puts the status line and headers before the body, so the whole response is
    // compared.
    EXPECT_EQ(output(), answers::welcome);
}

TEST_F(HttpClientPrograms, CurlStartIsAnsweredOnceTheStartIsConfirmed) {
    listen();
    start("curl", {QStringLiteral("-s"), QStringLiteral("--max-time"), QStringLiteral("10"),
                   url("/merovix/start")});
    // The request must have reached the hub before the start is confirmed. Until then curl waits;
    // without -i its output is the body alone.
    ASSERT_TRUE(QTest::qWaitFor([&] { return starts == 1; }, 5000));
    hub.OnStartConfirmed();
    EXPECT_EQ(output(), QByteArray("Success"));
}

TEST_F(HttpClientPrograms, PythonSetIsAnsweredAtCommitComplete) {
    listen();
    start("python3",
          {QStringLiteral("-c"),
           QStringLiteral(
               "import http.client, sys\n"
               "c = http.client.HTTPConnection('127.0.0.1', int(sys.argv[1]), timeout=10)\n"
               "c.request('GET', '/merovix?runId=7')\n"
               "r = c.getresponse()\n"
               "print(r.status, r.read().decode())\n"),
           QString::number(port)});
    // The commit is signalled only after the line went out, because SetNextParam() does nothing
    // while no set is pending.
    ASSERT_TRUE(reported(QStringLiteral("SET:::runId:7")));
    hub.SetNextParam();
    // The script prints status and body parted by a space, and print adds the line feed.
    EXPECT_EQ(output(), QByteArray("200 Success\n"));
}

} // namespace
