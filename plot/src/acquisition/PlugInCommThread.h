#pragma once

// The live data connection to the acquisition server. The constructor opens
// the data port (the first free one from 57240); run() accepts the one data
// connection that the server opens back to it during the subscription, only
// from the server's address; subscribeAll() and unsubscribeAll() are the
// control exchanges with the server's dispatcher, made from the GUI thread
// on fresh control connections, each bounded in time.
//
// The accepted descriptor is written once into the main window's integer,
// before the server confirms the subscription; the GUI thread reads it later.

#include <QString>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <vector>

class PlugInCommThread : public QThread {
    Q_OBJECT

public:
    static constexpr uint16_t kFirstDataPort = 57240;
    static constexpr uint16_t kLastDataPort = 65535;

    PlugInCommThread(int &dataSocket, QObject *parent, const QString &serverAddress,
                     uint16_t dispatcherPort);
    // Ends a wait for the data connection, joins the thread, closes the sockets.
    ~PlugInCommThread() override;

    // 1 when the control connection is open, 0 on failure (logged).
    int ConnectToServer();
    // True when the server confirmed the subscription.
    bool subscribeAll();

    uint16_t dataPort() const { return dataPort_; }
    uint8_t clientId() const { return clientId_; }

signals:
    void closeQApp();

public slots:
    // Emits closeQApp at the end, confirmed or not: the shutdown asked for it.
    void unsubscribeAll();

protected:
    void run() override;

private:
    void openDataPort();
    void closeListenSocket();
    void closeControlSocket();
    // The bytes of one reply piece; false after logging why (the exchange
    // names the request in the messages).
    bool receive(uint8_t *bytes, size_t size, const QString &exchange, bool firstPiece);
    bool sendRequest(const std::vector<uint8_t> &request, const QString &exchange);
    // The request and its reply with their checks; checkId: the reply must
    // carry our own identifier.
    bool exchange(const std::vector<uint8_t> &request, uint16_t command, const QString &name,
                  bool checkId);

    int &dataSocket_;
    uint16_t dataPort_ = kFirstDataPort;
    int listenSocket_ = -1;
    const uint16_t dispatcherPort_;
    const QString serverAddress_;
    uint8_t clientId_;
    int controlSocket_ = -1;
    std::atomic<bool> stopRequested_{false};
};
