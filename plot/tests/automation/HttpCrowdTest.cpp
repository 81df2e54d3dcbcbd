// The connection table under a crowd of connections: an answer that is owed
// always arrives whole, a connection whose request is being read or served
// is never closed to make room, a newcomer is refused while no connection
// has been idle for a while (a request also takes the place of a connection
// that has sent nothing), and a controller gets through once the crowd lets
// up.
#include "HttpFixture.h"

#include <chrono>
#include <vector>

namespace {

using namespace std::chrono_literals;

QString s(const char *text) {
    return QString::fromUtf8(text);
}

class HttpCrowd : public HttpFixture {
protected:
    // `count` peers that connect and send nothing. The server's event loop
    // does not run meanwhile: they wait in the listening socket's queue.
    std::vector<std::unique_ptr<RawClient>> crowd(int count) {
        std::vector<std::unique_ptr<RawClient>> peers;
        for (int i = 0; i < count; ++i)
            peers.push_back(client());
        return peers;
    }
    static int closedOf(const std::vector<std::unique_ptr<RawClient>> &peers) {
        int closed = 0;
        for (const auto &peer : peers)
            closed += peer->socket.state() == QAbstractSocket::UnconnectedState;
        return closed;
    }
    int admitted() { return log.count(s("New http connection from 127.0.0.1")); }
};

// The remote stop whose run closes while connections pile up: the answer is
// written before any of them is taken, and arrives whole. The crowd gets the
// free places and is refused past them, unread; nobody is evicted.
TEST_F(HttpCrowd, AnAnswerOwedWhileConnectionsPileUpArrivesWhole) {
    HttpLimits limits;
    limits.connections = 4;
    limits.idleBeforeEviction = 10s; // nobody here is idle that long
    listen(limits);
    auto keepAlive = client();
    keepAlive->send(get("/merovix"));
    ASSERT_EQ(keepAlive->receive(answers::welcome.size()), answers::welcome);
    auto stop = client();
    stop->send(get("/merovix/stop"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return stops == 1; }, 5000));

    const auto peers = crowd(40);
    hub.OnRunClosed(false); // the run's outputs failed
    EXPECT_EQ(stop->receive(answers::internalError.size()), answers::internalError);
    ASSERT_TRUE(QTest::qWaitFor([&] { return closedOf(peers) == 38; }, 5000))
        << closedOf(peers) << " of the crowd closed";
    EXPECT_EQ(admitted(), 4);
    EXPECT_EQ(log.count(s("Too many http connections: closed")), 0);
    EXPECT_EQ(log.count(s("Too many busy http connections: new ones are refused until one has "
                          "been idle for 10000 ms")),
              1);

    // Both stay open and serve on.
    for (RawClient *peer : {stop.get(), keepAlive.get()}) {
        peer->send(get("/merovix"));
        EXPECT_EQ(peer->receive(peer->collect().size() + answers::welcome.size()).right(
                      answers::welcome.size()),
                  answers::welcome);
    }
}

// Places come only from connections idle for a while: a silent one before
// one that got its answers, and never one whose request is being read or
// served, however long it has been quiet. Refused newcomers are not read:
// their stops are not carried out.
TEST_F(HttpCrowd, OnlyIdleConnectionsMakeRoomAndTheSilentFirst) {
    HttpLimits limits;
    limits.connections = 4;
    limits.idleBeforeEviction = 150ms;
    listen(limits);
    auto answered = client();
    answered->send(get("/merovix"));
    ASSERT_EQ(answered->receive(answers::welcome.size()), answers::welcome);
    auto serving = client();
    serving->send(get("/merovix/stop"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return stops == 1; }, 5000));
    auto reading = client();
    reading->send("GET /merovix HTTP/1.1\r\nHost: x\r\n");
    auto silent = client();
    ASSERT_TRUE(QTest::qWaitFor([&] { return admitted() == 4; }, 5000));
    // Every one quiet for the idle time, the answered one the longest.
    const QDeadlineTimer quiet(limits.idleBeforeEviction + 50ms);
    ASSERT_TRUE(QTest::qWaitFor([&] { return quiet.hasExpired(); }, 5000));

    const auto stopTaken = [this](RawClient &) { return stops > 1; };
    int attempts = 0;
    auto first = letIn(get("/merovix/stop"), stopTaken, attempts);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(silent->droppedUnanswered());
    auto second = letInForWelcome(attempts);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(answered->closedByServer());
    EXPECT_EQ(log.count(s("Too many http connections: closed the one idle longest")), 2);
    EXPECT_EQ(stops, 2) << attempts << " attempts";

    // Two serving, one reading, and now one more serving: a newcomer is
    // refused unread for as long as they stay so.
    second->send(get("/merovix/start"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return starts == 1; }, 5000));
    QDeadlineTimer quietLongEnough(3 * limits.idleBeforeEviction);
    while (!quietLongEnough.hasExpired()) {
        auto newcomer = client();
        newcomer->send(get("/merovix/stop"));
        EXPECT_TRUE(newcomer->droppedUnanswered());
    }
    EXPECT_EQ(stops, 2);
    EXPECT_EQ(log.count(s("Too many http connections: closed")), 2);

    reading->send("\r\n");
    EXPECT_EQ(reading->receive(answers::welcome.size()), answers::welcome);
    hub.OnStartConfirmed();
    EXPECT_EQ(second->receive(answers::welcome.size() + answers::success.size()),
              answers::welcome + answers::success);
    hub.OnRunClosed(true);
    EXPECT_EQ(serving->receive(answers::success.size()), answers::success);
    EXPECT_EQ(first->receive(answers::success.size()), answers::success);
}

// A newcomer that has begun its request takes the place of a connection
// that has sent nothing, at once; a newcomer that has sent nothing does not.
TEST_F(HttpCrowd, ARequestTakesThePlaceOfAConnectionThatSentNothing) {
    HttpLimits limits;
    limits.connections = 4;
    limits.idleBeforeEviction = 10s; // nobody here is idle that long
    listen(limits);
    const auto silent = crowd(4);
    ASSERT_TRUE(QTest::qWaitFor([&] { return admitted() == 4; }, 5000));
    auto quietNewcomer = client();
    EXPECT_TRUE(quietNewcomer->droppedUnanswered());

    auto controller = client();
    controller->send(get("/merovix/stop"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return stops == 1; }, 5000));
    EXPECT_TRUE(silent.front()->droppedUnanswered()); // the one quiet longest
    EXPECT_EQ(closedOf(silent), 1);
    hub.OnRunClosed(true);
    EXPECT_EQ(controller->receive(answers::success.size()), answers::success);
}

// Connections that got their answers hold the table while they are young:
// requests that come meanwhile are refused unread. Once the crowd stops, a
// controller that tries again gets in within the idle time and its stop is
// answered.
TEST_F(HttpCrowd, AControllerGetsThroughOnceTheCrowdLetsUp) {
    HttpLimits limits;
    limits.connections = 4;
    limits.idleBeforeEviction = 500ms;
    listen(limits);
    std::vector<std::unique_ptr<RawClient>> holders;
    for (int i = 0; i < limits.connections; ++i) {
        holders.push_back(client());
        holders.back()->send(get("/merovix"));
        ASSERT_EQ(holders.back()->receive(answers::welcome.size()), answers::welcome);
    }
    const auto refused = crowd(40);
    for (const auto &peer : refused)
        peer->send(get("/merovix/stop"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return closedOf(refused) == 40; }, 5000));
    EXPECT_EQ(stops, 0);

    int attempts = 0;
    auto controller =
        letIn(get("/merovix/stop"), [this](RawClient &) { return stops == 1; }, attempts);
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(stops, 1);
    hub.OnRunClosed(true);
    EXPECT_EQ(controller->receive(answers::success.size()), answers::success);
    EXPECT_EQ(closedOf(holders), 1);
    EXPECT_EQ(log.count(s("new http connections were refused")), 1);
}

} // namespace
