// The data reader against a fake dispatcher: the subscription and
// unsubscription with their checks and log lines, the data port search and
// the one accepted data connection.
#include "acquisition/PlugInCommThread.h"
#include "common/Logger.h"
#include "dispatcher/DispatcherControl.h"

#include "velktest/FakeDispatcher.h"
#include "velktest/TempDir.h"

#include <QFile>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

namespace {

using Answer = velktest::FakeDispatcher::Answer;
namespace dc = velk::dispatcher;

// Two connections are involved: the test thread calls subscribeAll() and unsubscribeAll() over the
// control connection to the fake dispatcher, while the started thread waits for the server's data
// connection and puts its socket into dataSocket. Log lines are checked through the file that the
// logger writes.
class PlugInCommThreadTest : public ::testing::Test {
protected:
    PlugInCommThreadTest() : logger(QString::fromStdString(dir.file("log.txt"))) {}

    // Starts the thread at once, so it is ready to accept when the server answers the subscription
    // by connecting back. Tests that need only the control connection build the object themselves
    // and leave it unstarted.
    std::unique_ptr<PlugInCommThread> reader(const QString &address = "127.0.0.1") {
        auto thread =
            std::make_unique<PlugInCommThread>(dataSocket, nullptr, address, dispatcher.port());
        thread->start();
        return thread;
    }
    QString log() const {
        QFile file(QString::fromStdString(dir.file("log.txt")));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    // The reply of the server with one byte changed.
    static std::vector<uint8_t> replyWith(uint8_t id, uint16_t command, size_t at, uint8_t value) {
        const auto reply = dc::successReply(id, command);
        std::vector<uint8_t> bytes(reply.begin(), reply.end());
        bytes[at] = value;
        return bytes;
    }

    // Declared before the logger, whose file lies in this folder; members are built in this order
    // and destroyed in reverse.
    velktest::TempDir dir;
    Logger logger;
    velktest::FakeDispatcher dispatcher;
    int dataSocket = -1;
};

TEST_F(PlugInCommThreadTest, SubscribesTakesTheServersConnectionAndUnsubscribes) {
    auto thread = reader();
    // The subscription goes first because it tells the server the data port; only then can the
    // accept succeed and the thread end.
    ASSERT_TRUE(thread->subscribeAll());
    EXPECT_EQ(thread->clientId(), 7);
    ASSERT_TRUE(thread->wait(5000));
    EXPECT_GE(dataSocket, 0);
    ASSERT_EQ(dispatcher.requests().size(), 1u);
    // 255 is the identifier sent before the server has assigned one. The fake then gives 7, which
    // the unsubscription has to carry.
    EXPECT_EQ(dispatcher.requests()[0], dc::subscribeRequest(255, thread->dataPort()));

    QSignalSpy closed(thread.get(), &PlugInCommThread::closeQApp);
    thread->unsubscribeAll();
    EXPECT_EQ(closed.count(), 1);
    EXPECT_EQ(dispatcher.requests().back(), dc::unsubscribeRequest(7));
    const QString text = log();
    EXPECT_TRUE(text.contains("Data acquisition socket correctly created: accept succeded from "
                              "ip=127.0.0.1"));
    EXPECT_TRUE(text.contains("Subscribed correctly to server dispatcher with ID = 7"));
    EXPECT_TRUE(text.contains("Unsubscribed correctly from server dispatcher. Closing application"));
}

TEST_F(PlugInCommThreadTest, FaultySubscribeRepliesFailWithTheirMessage) {
    struct Case {
        Answer answer;
        std::vector<uint8_t> bytes;
        const char *message;
        uint8_t clientId;
    };
    // Each custom row changes one byte of a good reply, so exactly one check fails. The fields are
    // two bytes, high byte first, and the low one is replaced: D2 at offset 1 makes the prologue
    // B5D2, which is 46546. The refused row gets no reply at all, so the identifier stays 255.
    const Case cases[] = {
        // The identifier is taken before the checks.
        {Answer::Custom, replyWith(9, 3, 1, 0xD2), "Received wrong 'Prologue' = 46546", 9},
        {Answer::Custom, replyWith(7, 4, 8, 4), "Received wrong 'command' = 4", 7},
        {Answer::Custom, replyWith(7, 3, 9, 2), "Received wrong 'npar' = 2", 7},
        {Answer::Custom, replyWith(7, 3, 6, 17), "Received wrong 'packLen' = 17", 7},
        {Answer::Custom, replyWith(7, 3, 11, 5), "Received wrong 'type' = 5", 7},
        {Answer::Custom, replyWith(7, 3, 13, 2), "Received wrong 'len' = 2", 7},
        {Answer::Custom, replyWith(7, 3, 15, 1), "Received wrong 'value' = 1", 7},
        {Answer::Refuse, {},
         "'recv' failed due to connection gracefully closed. Aborting subscribeAll()", 255},
    };
    for (const Case &c : cases) {
        dispatcher.answerSubscribe(c.answer, c.bytes);
        int socket = -1;
        PlugInCommThread thread(socket, nullptr, "127.0.0.1", dispatcher.port());
        EXPECT_FALSE(thread.subscribeAll()) << c.message;
        EXPECT_EQ(thread.clientId(), c.clientId) << c.message;
        // The refused row's text already includes the aborting part, so the ending is added for
        // the custom rows only.
        EXPECT_TRUE(log().contains(QString(c.message) + (c.answer == Answer::Custom
                                                             ? ". Aborting subscribeAll()"
                                                             : "")))
            << c.message;
    }
}

TEST_F(PlugInCommThreadTest, AnUnsubscribeReplyForAnotherClientStillClosesTheApplication) {
    auto thread = reader();
    ASSERT_TRUE(thread->subscribeAll());
    // The reply names client 8 while this one subscribed as 7. Closing must not depend on a good
    // reply, or the application would stay open.
    dispatcher.answerUnsubscribe(Answer::Custom, replyWith(8, 4, 2, 8));
    QSignalSpy closed(thread.get(), &PlugInCommThread::closeQApp);
    thread->unsubscribeAll();
    EXPECT_EQ(closed.count(), 1);
    EXPECT_TRUE(log().contains("Received wrong 'ID': 8 instead of 7. Aborting unsubscribeAll()"));
    EXPECT_FALSE(log().contains("Unsubscribed correctly"));
}

TEST_F(PlugInCommThreadTest, NoServerOrAHostNameFailsTheControlConnection) {
    for (const char *address : {"127.0.0.1", "localhost"}) {
        int socket = -1;
        // The listener's port with nothing behind it after the dispatcher is gone.
        auto gone = std::make_unique<velktest::FakeDispatcher>();
        // The port is noted while the listener still exists; after the reset nobody answers there
        // and the connection is refused.
        const uint16_t port = gone->port();
        gone.reset();
        PlugInCommThread thread(socket, nullptr, address, port);
        EXPECT_FALSE(thread.subscribeAll());
    }
    // Both rounds write to the same log file, hence two failures in total.
    EXPECT_EQ(log().count("'connect' failed with error"), 2);
}

TEST_F(PlugInCommThreadTest, AConnectionFromAnotherAddressClosesTheApplication) {
    dispatcher.connectBackFrom("127.0.0.2");
    auto thread = reader();
    // The spy is in place before the subscription, and the server connects back only after that,
    // so the signal cannot be missed.
    QSignalSpy closed(thread.get(), &PlugInCommThread::closeQApp);
    thread->subscribeAll();
    ASSERT_TRUE(thread->wait(5000));
    EXPECT_EQ(closed.count(), 1);
    EXPECT_TRUE(log().contains("Can only accept incoming requests from server ip=127.0.0.1. "
                               "Received from ip=127.0.0.2"));
}

// Neither thread is started: the port is already taken in the constructor. The first object has to
// stay alive to keep its port occupied. The first port may itself be in use on the machine, so
// only a lower bound is checked.
TEST_F(PlugInCommThreadTest, ATakenDataPortMovesToTheNextFreeOne) {
    int other = -1;
    PlugInCommThread first(other, nullptr, "127.0.0.1", dispatcher.port());
    PlugInCommThread second(dataSocket, nullptr, "127.0.0.1", dispatcher.port());
    EXPECT_GE(first.dataPort(), PlugInCommThread::kFirstDataPort);
    EXPECT_GT(second.dataPort(), first.dataPort());
}

// The connection succeeds but no reply comes, so only the time limit on the reply can end the
// call.
TEST_F(PlugInCommThreadTest, AServerThatNeverAnswersFailsAfterTheWait) {
    dispatcher.answerSubscribe(Answer::Silent);
    int socket = -1;
    PlugInCommThread thread(socket, nullptr, "127.0.0.1", dispatcher.port());
    EXPECT_FALSE(thread.subscribeAll());
    EXPECT_TRUE(log().contains("'select' failed for expired timeout. Aborting subscribeAll()"));
}

// Nobody subscribes, so no server ever connects and the accept cannot finish by itself. The
// destructor has to wake it and join the thread, leaving the socket at -1.
TEST_F(PlugInCommThreadTest, DestructionEndsAnAcceptThatStillWaits) {
    auto thread = reader();
    ASSERT_TRUE(thread->isRunning());
    thread.reset(); // must return, not hang
    EXPECT_EQ(dataSocket, -1);
}

} // namespace
