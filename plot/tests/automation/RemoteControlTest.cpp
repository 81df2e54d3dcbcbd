/*
 * Switches the remote control on and off the way its action would and checks the server that
 * results. Settings come from environment variables, which the tests change before calling
 * triggered(); the server is then inspected through remote.server(), and a failure to listen
 * through the popup line in `reports`. The environment belongs to the whole process, so the
 * fixture clears it after each test.
 */
#include "HubFixture.h"

#include "automation/HttpServer.h"
#include "automation/RemoteControl.h"

#include <velktest/FreePort.h>

#include <QTcpServer>

namespace {

const QString listenFailure = QStringLiteral("POPUP:ERROR:services.handlers.popupoutputhandler."
                                             "error.server.listen:Failed to start http server");

// `remote` is constructed before the constructor body sets the port, so these tests rely on the
// settings being read when the switch is triggered, not earlier.
class RemoteControlSwitch : public HubFixture {
protected:
    RemoteControlSwitch() { qputenv("MEROVIX_HTTP_PORT", QByteArray::number(port)); }
    // Clears the variables that single tests set as well, so a failed test leaves nothing behind
    // for the next.
    ~RemoteControlSwitch() override {
        qunsetenv("MEROVIX_HTTP_PORT");
        qunsetenv("MEROVIX_HTTP_ADDRESS");
        qunsetenv("MEROVIX_REMOTE_CONTROL");
    }

    const quint16 port = velktest::reservedPort();
    QObject window;
    RemoteControl remote{&window, hub};
};

TEST_F(RemoteControlSwitch, ServesOnLoopbackWhileChecked) {
    remote.triggered(true);
    ASSERT_NE(remote.server(), nullptr);
    EXPECT_TRUE(remote.server()->isListening());
    EXPECT_EQ(remote.server()->serverAddress(), QHostAddress(QHostAddress::LocalHost));
    EXPECT_EQ(remote.server()->serverPort(), port);
    EXPECT_EQ(remote.server()->parent(), &window);
    remote.triggered(false);
    EXPECT_EQ(remote.server(), nullptr);
    EXPECT_TRUE(reports.isEmpty());
}

TEST_F(RemoteControlSwitch, RetriggeringReplacesTheServer) {
    remote.triggered(true);
    // A QPointer becomes null when its object is destroyed. Finding it null straight after the
    // second call shows that the old server is deleted at once, which also frees the port for the
    // new one.
    QPointer<HttpServer> first = remote.server();
    remote.triggered(true);
    EXPECT_TRUE(first.isNull());
    ASSERT_NE(remote.server(), nullptr);
    EXPECT_TRUE(remote.server()->isListening());
}

// A failed listen leaves a server object that does not listen, so server() is not null and
// isListening() has to be asked.
TEST_F(RemoteControlSwitch, TakenPortWritesThePopupAndKeepsTheIdleServer) {
    QTcpServer other;
    ASSERT_TRUE(other.listen(QHostAddress::LocalHost, port));
    remote.triggered(true);
    ASSERT_NE(remote.server(), nullptr);
    EXPECT_FALSE(remote.server()->isListening());
    EXPECT_EQ(reports, QStringList{listenFailure});
    other.close();
    // With the port free again, triggering once more is enough to recover.
    remote.triggered(true); // retried
    EXPECT_TRUE(remote.server()->isListening());
}

// Each setting is unusable in its own way: "80a" is not a number, 65536 is one more than a 16-bit
// port can hold, and "localhost:1" is not an IP address.
TEST_F(RemoteControlSwitch, UnusableSettingsFailLikeATakenPort) {
    const std::pair<const char *, const char *> settings[] = {
        {"MEROVIX_HTTP_PORT", "80a"},
        {"MEROVIX_HTTP_PORT", "65536"},
        {"MEROVIX_HTTP_ADDRESS", "localhost:1"}};
    for (const auto &[name, value] : settings) {
        // Restores a good port first, so in the address case only the address can be at fault; in
        // the port cases the next line overwrites it.
        qputenv("MEROVIX_HTTP_PORT", QByteArray::number(port));
        qputenv(name, value);
        reports.clear();
        remote.triggered(true);
        EXPECT_FALSE(remote.server()->isListening()) << name << "=" << value;
        EXPECT_EQ(reports, QStringList{listenFailure}) << name << "=" << value;
        EXPECT_GT(log.count(QStringLiteral("%1 is not").arg(QString::fromLatin1(name))), 0);
        qunsetenv("MEROVIX_HTTP_ADDRESS");
    }
}

TEST_F(RemoteControlSwitch, WiderAddressComesFromTheSetting) {
    qputenv("MEROVIX_HTTP_ADDRESS", "0.0.0.0");
    remote.triggered(true);
    EXPECT_EQ(remote.server()->serverAddress(), QHostAddress(QHostAddress::AnyIPv4));
}

// Without the setting the action stays off and no server appears. With "1" the action must be
// checked and also emit triggered(), which setChecked() alone does not do, or the server would
// never start.
TEST_F(RemoteControlSwitch, StartSettingChecksTheAction) {
    QAction *action = RemoteControl::createAction(&window);
    EXPECT_TRUE(action->isCheckable());
    EXPECT_FALSE(action->isChecked());
    EXPECT_EQ(action->text(), QStringLiteral("Remote\ncontrol"));
    QObject::connect(action, &QAction::triggered,
                     [this](bool checked) { remote.triggered(checked); });
    RemoteControl::applyStartSetting(action);
    EXPECT_EQ(remote.server(), nullptr);
    qputenv("MEROVIX_REMOTE_CONTROL", "1");
    RemoteControl::applyStartSetting(action);
    EXPECT_TRUE(action->isChecked());
    ASSERT_NE(remote.server(), nullptr);
    EXPECT_TRUE(remote.server()->isListening());
}

} // namespace
