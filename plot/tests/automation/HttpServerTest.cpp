/*
 * Sends raw bytes over loopback to a real HttpServer and checks the answers, the effect on the
 * command hub and the log. A request passes from a RawClient through the server to the hub, which
 * triggers an action, writes a controller line or refuses. The tests then stand in for the run and
 * the controller by calling hub methods such as OnStartConfirmed() and SetNextParam(), and read
 * the outcome on the waiting connection. Call listen() before client(), which expects an open
 * port. That a connection hears nothing is checked with receivedByProbe(), not with a pause.
 */
#include "HttpFixture.h"

#include "automation/HttpClientConnection.h"
#include "common/Logger.h"

#include <QDir>
#include <QRegularExpression>

#include <chrono>

namespace {

QString s(const char *text) {
    return QString::fromUtf8(text);
}

// What shows that a request was routed. Answer means a complete response without help from the
// test; the other three leave the request waiting for an outcome that the test never gives.
enum class Effect { Answer, Start, Stop, Line };

// One row of the routing table. The test reads `answer` only for Effect::Answer and `line` only
// for Effect::Line, so the other rows leave them empty.
struct RouteCase {
    const char *name;
    QByteArray request;
    Effect effect;
    QByteArray answer; // Effect::Answer
    const char *line;  // Effect::Line: the controller line of the set
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RouteCase. Without it a failure would print the raw bytes of the struct.
void PrintTo(const RouteCase &c, std::ostream *os) {
    *os << c.name;
}

class HttpRouting : public HttpFixture, public ::testing::WithParamInterface<RouteCase> {};

// Sends one request on a fresh connection and waits for the effect its row names. Exact comparison
// of the bytes also pins the header order and the Content-Length of each answer.
TEST_P(HttpRouting, RoutesTheRawTarget) {
    const RouteCase &c = GetParam();
    listen();
    auto peer = client();
    peer->send(c.request);
    switch (c.effect) {
    case Effect::Answer:
        EXPECT_EQ(peer->receive(c.answer.size()), c.answer);
        break;
    case Effect::Start:
        EXPECT_TRUE(QTest::qWaitFor([&] { return starts == 1; }, 5000));
        break;
    case Effect::Stop:
        EXPECT_TRUE(QTest::qWaitFor([&] { return stops == 1; }, 5000));
        break;
    case Effect::Line:
        EXPECT_TRUE(reported(s(c.line))) << reports.join(QLatin1Char('|')).toStdString();
        break;
    }
    // A command must have taken effect without yet being answered, so an early "Success" would
    // fail here.
    if (c.effect != Effect::Answer) {
        EXPECT_TRUE(peer->receivedByProbe(port).isEmpty()); // the hub's outcome is still to come
    }
}

// Neighbouring rows mark the borders of a rule. The prefix is case-sensitive ("/MEROVIX" is not
// found) but the command is not ("//START/" starts). A missing Host is refused in HTTP/1.1 and
// accepted in HTTP/1.0. "%5c" counts as a backslash and is forbidden, while "%20" reaches the
// controller undecoded. "runId=5&runId=6" gives the line for 6. The names become test name
// suffixes, so they must be unique and hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Targets, HttpRouting,
    ::testing::Values(
        RouteCase{"Welcome", get("/merovix"), Effect::Answer, answers::welcome, ""},
        RouteCase{"AnyMethod", "FOO /merovix HTTP/1.1\r\nHost: x\r\n\r\n", Effect::Answer,
                  answers::welcome, ""},
        RouteCase{"PostWithBody",
                  "POST /merovix HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc",
                  Effect::Answer, answers::welcome, ""},
        RouteCase{"HostWithoutBlank", "GET /merovix HTTP/1.1\r\nHost:x\r\n\r\n", Effect::Answer,
                  answers::welcome, ""},
        RouteCase{"HostInLowerCase", "GET /merovix HTTP/1.1\r\nhost: x\r\n\r\n", Effect::Answer,
                  answers::welcome, ""},
        RouteCase{"NoHostInHttp10", "GET /merovix HTTP/1.0\r\n\r\n", Effect::Answer,
                  answers::welcome, ""},
        RouteCase{"NoHost", "GET /merovix/stop HTTP/1.1\r\n\r\n", Effect::Answer,
                  answers::badRequest, ""},
        RouteCase{"TwoHosts", "GET /merovix HTTP/1.0\r\nHost: a\r\nHost: b\r\n\r\n",
                  Effect::Answer, answers::badRequest, ""},
        RouteCase{"FoldedLine", "GET /merovix HTTP/1.1\r\nHost: a\r\nX-A: b\r\n c\r\n\r\n",
                  Effect::Answer, answers::badRequest, ""},
        RouteCase{"FoldedWithTab", "GET /merovix/start HTTP/1.1\r\nHost: a\r\n\tb\r\n\r\n",
                  Effect::Answer, answers::badRequest, ""},
        RouteCase{"TrailingSlash", get("/merovix/"), Effect::Answer, answers::welcome, ""},
        RouteCase{"Slashes", get("/merovix//"), Effect::Answer, answers::welcome, ""},
        RouteCase{"QueryAfterSlash", get("/merovix/?runId=5"), Effect::Answer, answers::notFound,
                  ""},
        RouteCase{"OtherPath", get("/other"), Effect::Answer, answers::notFound, ""},
        RouteCase{"PrefixCase", get("/MEROVIX"), Effect::Answer, answers::notFound, ""},
        RouteCase{"UnknownCommand", get("/merovix/pause"), Effect::Answer, answers::notFound, ""},
        RouteCase{"PrefixThenText", get("/merovixfoo"), Effect::Answer, answers::notFound, ""},
        RouteCase{"EmptyQuery", get("/merovix?"), Effect::Answer, answers::forbidden, ""},
        RouteCase{"ThreePieces", get("/merovix?a=b=c"), Effect::Answer, answers::forbidden, ""},
        RouteCase{"EscapedBackslashRunId", get("/merovix?runId=a%5cb"), Effect::Answer,
                  answers::forbidden, ""},
        RouteCase{"Start", get("/merovix/start"), Effect::Start, {}, ""},
        RouteCase{"StartSlashes", get("/merovix//START/"), Effect::Start, {}, ""},
        RouteCase{"Stop", get("/merovix/Stop"), Effect::Stop, {}, ""},
        RouteCase{
            "LaterPairWins", get("/merovix?runId=5&runId=6"), Effect::Line, {}, "SET:::runId:6"},
        RouteCase{"EmptyValue", get("/merovix?runId="), Effect::Line, {}, "SET:::runId:"},
        RouteCase{
            "NoOtherEscape", get("/merovix?runId=a%20b"), Effect::Line, {}, "SET:::runId:a%20b"}),
    [](const auto &info) { return std::string(info.param.name); });

// A request the parser gives up on. Unlike the badRequest rows above, which get a 400, these get
// no bytes back, so the warning is the only trace of the reason.
struct MalformedCase {
    const char *name;
    QByteArray request;
    const char *warning;
};

// Prints the case by name, which matters here because one request holds more than 9000 bytes.
void PrintTo(const MalformedCase &c, std::ostream *os) {
    *os << c.name;
}

class HttpMalformed : public HttpFixture, public ::testing::WithParamInterface<MalformedCase> {};

// The log is polled separately from the close, so the test does not depend on which of the two is
// seen first.
TEST_P(HttpMalformed, DropsTheConnectionUnansweredWithAWarning) {
    listen();
    auto peer = client();
    peer->send(GetParam().request);
    EXPECT_TRUE(peer->droppedUnanswered());
    EXPECT_TRUE(QTest::qWaitFor([&] { return log.count(s(GetParam().warning)) > 0; }, 2000))
        << log.lines().join(QLatin1Char('\n')).toStdString();
}

// The limits are met from both sides of the blank line: 9000 header bytes are over 8192, and a
// declared length of 70000 is over 65536 although no body byte is ever sent. BodyOverLimit also
// lacks a Host, so the size check has to win over the 400 for that. In BareLineFeeds the Host line
// has no "\r\n" of its own and is rejected as a header.
INSTANTIATE_TEST_SUITE_P(
    Requests, HttpMalformed,
    ::testing::Values(
        MalformedCase{"FourParts", "GET /merovix HTTP/1.1 extra\r\n\r\n",
                      "Request line doesn't consist of 3 parts: GET /merovix HTTP/1.1 extra"},
        MalformedCase{"HeaderWithoutColon",
                      "GET /merovix HTTP/1.1\r\nHost: a\r\nBad Header\r\n\r\n",
                      "Could not parse header: Bad Header"},
        MalformedCase{"NegativeContentLength",
                      "GET /merovix HTTP/1.1\r\nHost: a\r\nContent-Length: -1\r\n\r\n",
                      "Could not parse Content-Length: Content-Length: -1"},
        MalformedCase{"HeaderOverLimit",
                      "GET /merovix HTTP/1.1\r\nX: " + QByteArray(9000, 'a') + "\r\n\r\n",
                      "Header section higher than 8192 bytes"},
        MalformedCase{"BareLineFeeds", "GET /merovix HTTP/1.1\r\nHost: x\n\n",
                      "Could not parse header: Host: x"},
        MalformedCase{"BodyOverLimit", "POST /merovix HTTP/1.1\r\nContent-Length: 70000\r\n\r\n",
                      "Body size higher than 65536 bytes"}),
    [](const auto &info) { return std::string(info.param.name); });

// The declared length is 5: "ab" brings 2 bytes and must leave the request open, and "cde" brings
// the remaining 3. The probe between the two sends shows that the server does not answer on the
// header alone.
TEST_F(HttpFixture, BodyInTwoPiecesIsRoutedAtItsLastByte) {
    listen();
    auto peer = client();
    peer->send("POST /merovix HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nab");
    EXPECT_TRUE(peer->receivedByProbe(port).isEmpty());
    peer->send("cde");
    EXPECT_EQ(peer->receive(answers::welcome.size()), answers::welcome);
}

// The parser may take the request line before the rest has come.
TEST_F(HttpFixture, HeaderInPiecesIsReadWhole) {
    // The probe after each piece makes the server take that piece by itself; sent back to back,
    // the pieces could arrive as one read and prove nothing.
    listen();
    auto peer = client();
    peer->send("GET /merovix HTTP/1.1\r\n");
    EXPECT_TRUE(peer->receivedByProbe(port).isEmpty());
    peer->send("Host: x\r\n");
    EXPECT_TRUE(peer->receivedByProbe(port).isEmpty());
    peer->send("\r\n");
    EXPECT_EQ(peer->receive(answers::welcome.size()), answers::welcome);

    // The same split with a bad line in the last piece: the error must still be found after the
    // request line and Host came in earlier.
    auto bad = client();
    bad->send("GET /merovix HTTP/1.1\r\nHost: a\r\n");
    EXPECT_TRUE(bad->receivedByProbe(port).isEmpty());
    bad->send("Bad Header\r\n\r\n");
    EXPECT_TRUE(bad->droppedUnanswered());
    // Exactly one warning, so the bad line is not parsed and reported again.
    EXPECT_EQ(log.count(s("Could not parse header: Bad Header")), 1);
}

// Four requests travel in one write, and the expected bytes are the four answers joined, so a
// swapped, missing or extra-long answer fails. The third has no Host: its 400 must not end the
// connection, or the last welcome would not come.
TEST_F(HttpFixture, PipelinedRequestsAreAnsweredInOrder) {
    listen();
    auto peer = client();
    peer->send(get("/merovix") + get("/nowhere") + "GET /merovix HTTP/1.1\r\n\r\n" +
               get("/merovix"));
    const QByteArray all =
        answers::welcome + answers::notFound + answers::badRequest + answers::welcome;
    EXPECT_EQ(peer->receive(all.size()), all);
}

// A start waits for the run to confirm it, and the welcome request behind it could be answered at
// once. Answering it early would hand the client the wrong response for its first request.
TEST_F(HttpFixture, RequestBehindAWaitingOneIsReadAfterItsAnswer) {
    listen();
    auto peer = client();
    peer->send(get("/merovix/start") + get("/merovix"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return starts == 1; }, 5000));
    EXPECT_TRUE(peer->receivedByProbe(port).isEmpty());
    // Confirming the start releases its answer and must also resume reading: the second request is
    // already with the server, and no new bytes will come to trigger it.
    hub.OnStartConfirmed();
    const QByteArray both = answers::success + answers::welcome;
    EXPECT_EQ(peer->receive(both.size()), both);
}

// Both refusals are decided from the state in `control` before an action is triggered, so no hub
// method has to be called to get the answer.
TEST_F(HttpFixture, RefusalAnswersBeforeTheCallReturns) {
    listen();
    control.config.SetOutputPath(scratch.path()); // exists: a start would overwrite
    auto overwrite = client();
    overwrite->send(get("/merovix/start"));
    EXPECT_EQ(overwrite->receive(answers::cannotOverwrite.size()), answers::cannotOverwrite);
    // With no run being acquired, a stop has nothing to act on and is answered with 403.
    control.acquiring = false;
    auto stop = client();
    stop->send(get("/merovix/stop"));
    EXPECT_EQ(stop->receive(answers::forbidden.size()), answers::forbidden);
    // The sum is zero only if neither action was triggered.
    EXPECT_EQ(starts + stops, 0);
}

// Every waiting request hears the outcome of its own command only; a refusal
// goes to its requester only, and an idle connection hears nothing.
TEST_F(HttpFixture, EachWaitingConnectionGetsItsOwnOutcome) {
    // Three commands are left waiting together and then finished one at a time, with a check after
    // each step that the others stay silent.
    listen();
    auto start = client();
    auto set = client();
    auto stop = client();
    auto idle = client();
    start->send(get("/merovix/start"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return starts == 1; }, 5000));
    set->send(get("/merovix?runId=1&timedRunDuration=2"));
    // Only the first of the two parameters is written at this point; the next one waits for
    // SetNextParam().
    ASSERT_TRUE(QTest::qWaitFor([&] { return reports.size() == 1; }, 5000));
    stop->send(get("/merovix/stop"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return stops == 1; }, 5000));
    auto refused = client();
    // The slash makes the run id unacceptable. This refusal comes while three other requests wait,
    // and must not reach them.
    refused->send(get("/merovix?runId=a/b"));
    EXPECT_EQ(refused->receive(answers::forbidden.size()), answers::forbidden);

    hub.OnStartConfirmed();
    EXPECT_EQ(start->receive(answers::success.size()), answers::success);
    // The set has two parameters, so it takes two calls: after the first it is still unfinished,
    // and the second brings Success.
    hub.SetNextParam();
    EXPECT_TRUE(set->receivedByProbe(port).isEmpty());
    hub.SetNextParam();
    EXPECT_EQ(set->receive(answers::success.size()), answers::success);
    EXPECT_TRUE(stop->receivedByProbe(port).isEmpty());
    hub.OnRunClosed(true);
    EXPECT_EQ(stop->receive(answers::success.size()), answers::success);
    // RawClient keeps all it has received, so equality with a single Success rules out a second
    // answer from the set or the stop.
    EXPECT_EQ(start->receivedByProbe(port), answers::success); // nothing more
    EXPECT_TRUE(idle->receivedByProbe(port).isEmpty());
}

// Aborts the later command first: the load gets its 500 while the start goes on waiting, and the
// start gets its own only from OnStartAborted().
TEST_F(HttpFixture, AbortsAnswerTheirOwnRequest) {
    listen();
    // The file must exist in the project's CONFIG folder for the load command to name something
    // real.
    openProject({s("x.xml")});
    auto start = client();
    auto set = client();
    start->send(get("/merovix/start"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return starts == 1; }, 5000));
    set->send(get("/merovix?loadConfigFile=x.xml"));
    ASSERT_TRUE(reported(s("LOADCONFIGFILE:x.xml")));
    hub.OnLoadConfigAborted();
    EXPECT_EQ(set->receive(answers::internalError.size()), answers::internalError);
    EXPECT_TRUE(start->receivedByProbe(port).isEmpty());
    hub.OnStartAborted();
    EXPECT_EQ(start->receive(answers::internalError.size()), answers::internalError);
}

// The run does close here, but with `false`, and that turns the answer from Success into a 500.
TEST_F(HttpFixture, StopOfARunWhoseOutputsFailedIsNoSuccess) {
    listen();
    auto stop = client();
    stop->send(get("/merovix/stop"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return stops == 1; }, 5000));
    hub.OnRunClosed(false);
    EXPECT_EQ(stop->receive(answers::internalError.size()), answers::internalError);
}

// The older set has written runId and still has timedRunDuration to go when the newer one arrives.
// It is answered with a 500 instead of waiting for good, and the single SetNextParam() afterwards
// completes the newer, one-parameter set.
TEST_F(HttpFixture, NewerSetAnswersTheReplacedOne) {
    listen();
    auto older = client();
    auto newer = client();
    older->send(get("/merovix?runId=1&timedRunDuration=2"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return reports.size() == 1; }, 5000));
    newer->send(get("/merovix?runId=3"));
    EXPECT_EQ(older->receive(answers::internalError.size()), answers::internalError);
    ASSERT_TRUE(reported(s("SET:::runId:3")));
    EXPECT_TRUE(newer->receivedByProbe(port).isEmpty());
    hub.SetNextParam();
    EXPECT_EQ(newer->receive(answers::success.size()), answers::success);
}

// Counts the entries of /proc/self/fd, so it works only where that exists, as on Linux.
// QDir::System is needed because the links of sockets point to no real file and would be left out.
// Listing the folder may itself use a descriptor, so compare two counts and do not read one as
// exact.
int openDescriptors() {
    return static_cast<int>(QDir(QStringLiteral("/proc/self/fd"))
                                .entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)
                                .size());
}

// Closes connections in four ways (eviction, idle time-out, too many queued bytes, malformed
// request) and then checks that no descriptor is left over. The limits are short to keep the test
// quick, but eviction at 100 ms must stay well below the time-out at 1000 ms, or the idle peers
// would be gone before a newcomer could push one out.
TEST_F(HttpFixture, BoundsFreeEverySocket) {
    HttpLimits limits;
    limits.idleTimeout = std::chrono::milliseconds(1000);
    limits.idleBeforeEviction = std::chrono::milliseconds(100);
    limits.queuedBytes = 1024;
    listen(limits);
    // Taken with the server already listening, so its own socket is in both counts. Client and
    // server live in this process, and a leak at either end shows.
    const int before = openDescriptors();
    {
        // The inner scope destroys the clients before the final count; their sockets would
        // otherwise count as left over.
        std::vector<std::unique_ptr<RawClient>> idle;
        for (int i = 0; i < limits.connections; ++i)
            idle.push_back(client());
        // A client can be connected before the server has accepted it, so wait until the table
        // really holds all 16.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return server->findChildren<HttpClientConnection *>().size() == 16; }, 5000));
        // A full table still lets a controller in: the one idle longest goes.
        int attempts = 0;
        // The newcomer may be refused until a peer has been idle for 100 ms, hence the helper that
        // tries again.
        EXPECT_NE(letInForWelcome(attempts), nullptr);
        EXPECT_TRUE(idle.front()->droppedUnanswered());
        EXPECT_EQ(log.count(s("Too many http connections: closed the one idle longest, from "
                              "127.0.0.1")),
                  1);
        for (auto &peer : idle)
            EXPECT_TRUE(peer->droppedUnanswered()); // the idle time-out
        EXPECT_TRUE(log.count(s("No complete http request within 1000 ms")) > 0);

        // The start keeps the connection waiting, so the 2048 bytes after it can only be queued,
        // and they exceed the 1024 allowed.
        auto flooding = client();
        flooding->send(get("/merovix/start") + QByteArray(2048, 'x'));
        EXPECT_TRUE(flooding->droppedUnanswered());
        EXPECT_TRUE(log.count(s("More than 1024 bytes behind a waiting http request")) > 0);
        std::vector<std::unique_ptr<RawClient>> bad;
        for (int i = 0; i < 10; ++i) {
            bad.push_back(client());
            bad.back()->send("GET / HTTP/1.1 x\r\n\r\n");
        }
        for (auto &peer : bad)
            EXPECT_TRUE(peer->droppedUnanswered());
    }
    // Polled because sockets may be released only after the event loop has run again.
    EXPECT_TRUE(QTest::qWaitFor([&] { return openDescriptors() == before; }, 5000))
        << openDescriptors() << " descriptors open, " << before << " before";
    // Still serving.
    auto peer = client();
    peer->send(get("/merovix"));
    EXPECT_EQ(peer->receive(answers::welcome.size()), answers::welcome);
}

// Peers that connect and close at will: a few of their lines a second reach
// the log, and the rest are counted in summaries that the next line (here a
// probe) brings out once their second has passed.
TEST_F(HttpFixture, AFloodOfConnectionsIsSummarisedNotLoggedOneByOne) {
    HttpLimits limits;
    limits.connections = 256; // every peer admitted: this is about the log
    listen(limits);
    constexpr int kPeers = 200;
    const auto started = std::chrono::steady_clock::now();
    // Each peer is destroyed at the end of its pass, so connections open and close in quick turn
    // while processEvents() lets the server see them.
    for (int i = 0; i < kPeers; ++i) {
        auto peer = client();
        ASSERT_TRUE(peer->connected);
        QCoreApplication::processEvents();
    }
    // Adds the lines logged in full to the numbers at the end of the summaries. With 10 full lines
    // and summaries of 120 and 70, the result is 200, so no connection goes uncounted.
    auto counted = [&](const char *line, const char *summary) {
        qsizetype n = log.count(s(line));
        const QRegularExpression held(QRegularExpression::escape(s(summary)) + QStringLiteral("(\\d+)"));
        for (auto m = held.globalMatch(log.lines().join(QLatin1Char('\n'))); m.hasNext();)
            n += m.next().captured(1).toLongLong();
        return n;
    };
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            // Logged anew on every poll: a single probe could come before the second is over and
            // bring out no summary.
            Logger::LogString(LoggerSeverity::INFO, __LINE__, QStringLiteral(__FILE__), s("probe"));
            return counted("New http connection from 127.0.0.1", "New http connection: ") == kPeers;
        },
        5000));
    // The cast drops the fraction, and the 2 added below leaves room for partly used windows at
    // both ends. A run of 1.4 s counts as 1 and allows 5 * (1 + 2) = 15 lines.
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
    EXPECT_LE(log.count(s("New http connection from 127.0.0.1")), 5 * (seconds.count() + 2));
}

// The last allowed answer says "Connection: close" and arrives whole; the
// request after it is not answered, and the peer is left to hang up.
TEST_F(HttpFixture, LastAllowedAnswerSaysConnectionCloseAndArrivesWhole) {
    HttpLimits limits;
    limits.requestsPerConnection = 3;
    listen(limits);
    auto peer = client();
    // The fourth request is a stop because its effect would show in `stops` even if its answer
    // were lost.
    peer->send(get("/merovix") + get("/merovix") + get("/merovix") + get("/merovix/stop"));
    const QByteArray three = answers::welcome + answers::welcome + answers::welcomeLast;
    EXPECT_EQ(peer->receive(three.size()), three);
    EXPECT_TRUE(peer->closedByServer());
    // Asked again after the close, to show that nothing was cut off or added to the three answers.
    EXPECT_EQ(peer->receivedByProbe(port), three);
    EXPECT_EQ(stops, 0);
    EXPECT_TRUE(log.count(s("3 http requests answered: connection closed")) > 0);
}

// A request that cannot be parsed ends the connection, after the answers to
// the ones before it are out.
TEST_F(HttpFixture, AnswersBeforeAMalformedRequestArriveWhole) {
    listen();
    auto peer = client();
    // A good request follows the malformed one; it must stay unanswered, since the server cannot
    // go on reading after a parse failure.
    peer->send(get("/merovix") + "GET /merovix HTTP/1.1 extra\r\n\r\n" + get("/merovix"));
    EXPECT_EQ(peer->receive(answers::welcome.size()), answers::welcome);
    EXPECT_TRUE(peer->closedByServer());
    EXPECT_EQ(peer->receivedByProbe(port), answers::welcome);
}

// The server is destroyed while a start still waits. The peer sees a close without an answer, and
// the later confirmation must find no connection to write to.
TEST_F(HttpFixture, ClosingTheServerClosesItsConnections) {
    listen();
    auto peer = client();
    peer->send(get("/merovix/start"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return starts == 1; }, 5000));
    server.reset();
    EXPECT_TRUE(peer->droppedUnanswered());
    EXPECT_TRUE(log.count(s("Http server is being closed")) > 0);
    hub.OnStartConfirmed(); // no connection left to answer
}

TEST_F(HttpFixture, LogsWhereItListens) {
    listen();
    EXPECT_TRUE(log.count(s("Http server is listening on port %0").arg(port)) > 0);
    EXPECT_EQ(server->serverAddress(), QHostAddress(QHostAddress::LocalHost));
    // A second server on the same port: the constructor still yields an object, and the failure
    // shows through isListening() and the log.
    HttpServer taken(nullptr, &hub, QHostAddress::LocalHost, port);
    EXPECT_FALSE(taken.isListening());
    EXPECT_TRUE(log.count(s("Http server failed to listen on port %0").arg(port)) > 0);
    EXPECT_TRUE(log.count(s("The bound address is already in use")) > 0) << "why, on a line of its own";
}

} // namespace
