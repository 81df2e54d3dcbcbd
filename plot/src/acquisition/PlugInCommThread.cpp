/*
 * Handles both directions of contact with the acquisition server: a listening port to which the
 * server connects back, and short control connections for requests. The constructor binds the
 * port, so its number is known when subscribeAll() sends it, while run() waits for the connection
 * on the thread itself. exchange() sends one request and checks the reply piece by piece. The
 * identifier from the subscription reply stays in clientId_ for unsubscribeAll(), and
 * stopRequested_ lets the destructor end the wait in run().
 */
#include "acquisition/PlugInCommThread.h"

#include "common/Logger.h"
#include "dispatcher/DispatcherControl.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace dc = velk::dispatcher;

namespace {

// Also the bound on connecting and sending in ConnectToServer(), which divides it by 1000: 5000
// gives 5 s, but a value below 1000 would give 0, which the socket option takes as no bound.
constexpr int kReplyWaitMs = 5000;
// The rest of a reply, once its first bytes are there.
constexpr int kReplyRestMs = 5000;
// How often the accept wait looks at the stop flag.
constexpr int kStopPollMs = 100;

void logAt(LoggerSeverity severity, int line, const QString &message) {
    Logger::LogString(severity, line, QStringLiteral(__FILE__), message);
}
// Macros, so that __LINE__ is the line of the call; inside logAt it would be the same for every
// message.
#define LOG_ERROR(message) logAt(LoggerSeverity::ERROR, __LINE__, message)
#define LOG_INFO(message) logAt(LoggerSeverity::INFO, __LINE__, message)

QString dotted(const in_addr &address) {
    // Zeroed, so a failed conversion yields an empty string.
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address, text, sizeof text);
    return QString::fromLatin1(text);
}

// Where the data port listens: loopback for a loopback server, else the
// local address the server is reached from (any address when unknown).
in_addr dataPortAddress(const QString &serverAddress) {
    in_addr local{};
    local.s_addr = htonl(INADDR_LOOPBACK);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(9);
    // An address that does not parse is treated like a loopback server, whose first byte is 127:
    // the data port then listens on loopback only.
    if (::inet_pton(AF_INET, serverAddress.toLatin1().constData(), &server.sin_addr) != 1 ||
        (ntohl(server.sin_addr.s_addr) >> 24) == 127)
        return local;
    local.s_addr = htonl(INADDR_ANY);
    const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return local;
    sockaddr_in mine{};
    socklen_t length = sizeof mine;
    // Connecting a datagram socket sends no packet. It only makes the kernel choose a route and
    // with it a local address, which getsockname() then reads; if either call fails, the "any"
    // address stays.
    if (::connect(probe, reinterpret_cast<sockaddr *>(&server), sizeof server) == 0 &&
        ::getsockname(probe, reinterpret_cast<sockaddr *>(&mine), &length) == 0)
        local = mine.sin_addr;
    ::close(probe);
    return local;
}

enum class Wait { Ready, TimedOut, Failed };

Wait waitReadable(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    // A fixed deadline, so a signal does not restart the full wait: interrupted after 40 of 100
    // ms, the next poll gets about 60.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        const int n = ::poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
        // An error or a hang-up also counts as ready; the accept or recv that follows reports it.
        if (n > 0)
            return Wait::Ready;
        if (n == 0)
            return Wait::TimedOut;
        if (errno != EINTR)
            return Wait::Failed;
    }
}

} // namespace

PlugInCommThread::PlugInCommThread(int &dataSocket, QObject *parent, const QString &serverAddress,
                                   uint16_t dispatcherPort)
    : QThread(parent), dataSocket_(dataSocket), dispatcherPort_(dispatcherPort),
      serverAddress_(serverAddress), clientId_(dc::kNewClient) {
    setObjectName(QStringLiteral("PlugInCommThread"));
    // A failure here does not throw. It leaves listenSocket_ at -1, and run() then reports the
    // failure and emits closeQApp.
    openDataPort();
}

PlugInCommThread::~PlugInCommThread() {
    stopRequested_ = true;
    // The thread is joined before the sockets are closed, so run() cannot poll a descriptor that
    // is closed or already reused.
    wait();
    closeListenSocket();
    // This is the caller's own integer, held by reference, so it must outlive this object; -1
    // tells its holder that the connection is gone.
    if (dataSocket_ >= 0) {
        ::close(dataSocket_);
        dataSocket_ = -1;
    }
}

void PlugInCommThread::openDataPort() {
    listenSocket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenSocket_ < 0) {
        LOG_ERROR(QString("'socket' failed with error %1. Aborting PlugInCommThread").arg(errno));
        return;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr = dataPortAddress(serverAddress_);
    // Only a port in use moves the search on. With 57240 and 57241 taken, the third bind succeeds
    // and dataPort_ ends as 57242, the number that is later sent to the server.
    for (;;) {
        address.sin_port = htons(dataPort_);
        if (::bind(listenSocket_, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0)
            break;
        if (errno != EADDRINUSE) {
            // Logged before the socket is closed, because close() may overwrite errno.
            LOG_ERROR(QString("'bind' failed with error %1. Aborting PlugInCommThread").arg(errno));
            closeListenSocket();
            return;
        }
        // Tested before the increment: 65535 would wrap to 0 in 16 bits, and binding port 0 lets
        // the kernel pick any port.
        if (dataPort_ == kLastDataPort) {
            LOG_ERROR(QString("'bind' failed. Found no available ports from %1 up to %2. "
                              "Aborting PlugInCommThread")
                          .arg(kFirstDataPort)
                          .arg(kLastDataPort));
            closeListenSocket();
            return;
        }
        ++dataPort_;
    }
    // From here the kernel can complete an incoming connection by itself, even before run()
    // reaches the accept.
    if (::listen(listenSocket_, 1) != 0) {
        LOG_ERROR(QString("'listen' failed with error %1. Aborting PlugInCommThread").arg(errno));
        closeListenSocket();
    }
}

void PlugInCommThread::closeListenSocket() {
    if (listenSocket_ >= 0)
        ::close(listenSocket_);
    listenSocket_ = -1;
}

void PlugInCommThread::run() {
    // The accept waits in slices so that the destructor can end it.
    int error = EBADF;
    // Without a listening socket the loop below is not entered; -1 here and the preset EBADF then
    // lead to the failure branch.
    int accepted = -1;
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    while (listenSocket_ >= 0 && !stopRequested_) {
        // Each slice lasts 100 ms at most, which is about how long the destructor has to wait for
        // the stop flag to be seen.
        const Wait ready = waitReadable(listenSocket_, kStopPollMs);
        if (ready == Wait::TimedOut)
            continue;
        if (ready == Wait::Ready)
            accepted = ::accept4(listenSocket_, reinterpret_cast<sockaddr *>(&peer), &length,
                                 SOCK_CLOEXEC);
        // Saved at once, before later calls can change it. It serves a failed wait as well as a
        // failed accept and is not used after a success.
        error = errno;
        break;
    }
    // A requested stop without a connection ends quietly, with no signal. A connection accepted
    // just before the stop is still stored below, because the destructor closes it through
    // dataSocket_.
    if (stopRequested_ && accepted < 0)
        return;
    dataSocket_ = accepted;
    if (accepted < 0) {
        LOG_ERROR(QString("'accept' failed with error %1. Aborting PlugInCommThread").arg(error));
        closeListenSocket();
        emit closeQApp();
        return;
    }
    const QString peerAddress = dotted(peer.sin_addr);
    const unsigned peerPort = ntohs(peer.sin_port);
    // Compared as text, so serverAddress_ must be the plain dotted form that inet_ntop writes; a
    // host name would not match.
    if (peerAddress == serverAddress_) {
        LOG_INFO(QString("Data acquisition socket correctly created: accept succeded from "
                         "ip=%1 port=%2")
                     .arg(peerAddress)
                     .arg(peerPort));
        return;
    }
    LOG_ERROR(QString("Can only accept incoming requests from server ip=%1. Received from "
                      "ip=%2 port=%3. Aborting PlugInCommThread")
                  .arg(serverAddress_, peerAddress)
                  .arg(peerPort));
    closeListenSocket();
    emit closeQApp();
}

int PlugInCommThread::ConnectToServer() {
    // Overwrites the descriptor, so a previous control connection must have been closed; both
    // callers do so after their exchange.
    controlSocket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (controlSocket_ < 0) {
        LOG_ERROR(QString("'socket' failed with error %1. Aborting subscription").arg(errno));
        return 0;
    }
    // A server that never answers the connection attempt must not hold the
    // GUI thread for the kernel's minutes.
    timeval bound{kReplyWaitMs / 1000, 0};
    ::setsockopt(controlSocket_, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(dispatcherPort_);
    const bool converted =
        ::inet_pton(AF_INET, serverAddress_.toLatin1().constData(), &server.sin_addr) == 1;
    // inet_pton returns 0 for malformed text without setting errno, so a value is set here for the
    // message below.
    if (!converted)
        errno = EINVAL;
    // On Linux the send timeout bounds connect() too; when it expires, the call fails with
    // EINPROGRESS, and that is the number logged.
    if (converted &&
        ::connect(controlSocket_, reinterpret_cast<sockaddr *>(&server), sizeof server) == 0) {
        LOG_INFO(QString("Connected to subscription socket: address %1, port %2")
                     .arg(dotted(server.sin_addr))
                     .arg(dispatcherPort_));
        return 1;
    }
    LOG_ERROR(QString("'connect' failed with error %1. Aborting subscription").arg(errno));
    if (::close(controlSocket_) != 0)
        LOG_ERROR(QString("'closesocket' failed with error %1. Aborting subscription").arg(errno));
    controlSocket_ = -1;
    return 0;
}

void PlugInCommThread::closeControlSocket() {
    if (controlSocket_ >= 0)
        ::close(controlSocket_);
    controlSocket_ = -1;
}

bool PlugInCommThread::sendRequest(const std::vector<uint8_t> &request, const QString &exchange) {
    // MSG_NOSIGNAL turns a connection closed by the server into an EPIPE error instead of a signal
    // that would end the process. A partial send is not resumed but counts as a failure.
    const ssize_t sent = ::send(controlSocket_, request.data(), request.size(), MSG_NOSIGNAL);
    if (sent == static_cast<ssize_t>(request.size()))
        return true;
    if (sent < 0)
        LOG_ERROR(QString("'send' failed with error %1. Aborting %2").arg(errno).arg(exchange));
    else
        LOG_ERROR(QString("'send' failed with incomplete packet sent: %1 of %2 bytes. Aborting %3")
                      .arg(sent)
                      .arg(request.size())
                      .arg(exchange));
    return false;
}

bool PlugInCommThread::receive(uint8_t *bytes, size_t size, const QString &exchange,
                               bool firstPiece) {
    // Only the start of a reply waits here, for the server to answer at all; later pieces go
    // straight to the loop.
    if (firstPiece) {
        const Wait ready = waitReadable(controlSocket_, kReplyWaitMs);
        if (ready == Wait::Failed) {
            LOG_ERROR(QString("'select' failed with error %1. Aborting %2").arg(errno).arg(exchange));
            return false;
        }
        if (ready == Wait::TimedOut) {
            LOG_ERROR(QString("'select' failed for expired timeout. Aborting %1").arg(exchange));
            return false;
        }
    }
    size_t got = 0;
    while (got < size) {
        // TCP may split a reply at any byte: if 5 of 12 bytes arrive, the next round asks for the
        // other 7 behind them. The time limit starts anew each round, and a failed wait is left
        // for recv() to report.
        if (waitReadable(controlSocket_, kReplyRestMs) == Wait::TimedOut) {
            LOG_ERROR(QString("'recv' failed for expired timeout. Aborting %1").arg(exchange));
            return false;
        }
        const ssize_t n = ::recv(controlSocket_, bytes + got, size - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            LOG_ERROR(QString("'recv' failed with error %1. Aborting %2").arg(errno).arg(exchange));
            return false;
        }
        // Zero means that the server closed the connection. Without this exit the loop would spin,
        // since a closed socket stays readable and got no longer grows.
        if (n == 0) {
            LOG_ERROR(QString("'recv' failed due to connection gracefully closed. Aborting %1")
                          .arg(exchange));
            return false;
        }
        got += static_cast<size_t>(n);
    }
    return true;
}

bool PlugInCommThread::exchange(const std::vector<uint8_t> &request, uint16_t command,
                                const QString &name, bool checkId) {
    if (!sendRequest(request, name))
        return false;
    uint8_t headerBytes[dc::kHeaderSize];
    if (!receive(headerBytes, sizeof headerBytes, name, true))
        return false;
    const dc::ControlHeader header = dc::decodeHeader(headerBytes);
    // Logs and returns false, so each check can refuse the reply in one statement.
    const auto wrong = [&name](const char *field, unsigned value) {
        LOG_ERROR(QString("Received wrong '%1' = %2. Aborting %3").arg(field).arg(value).arg(name));
        return false;
    };
    if (!checkId)
        clientId_ = header.clientId;
    // The prologue word carries two values, the marker above the low eight bits and the reply
    // version in them: 0x12 and 0x34 would make 0x1234.
    if (header.prologue != (dc::kPrologue << 8 | dc::kReplyVersion))
        return wrong("Prologue", header.prologue);
    if (checkId && header.clientId != clientId_) {
        LOG_ERROR(QString("Received wrong 'ID': %1 instead of %2. Aborting %3")
                      .arg(header.clientId)
                      .arg(clientId_)
                      .arg(name));
        return false;
    }
    if (header.command != command)
        return wrong("command", header.command);
    if (header.parameterCount != 1)
        return wrong("npar", header.parameterCount);
    if (header.length != dc::kReplySize)
        return wrong("packLen", header.length);
    // The header has just been checked for one parameter and the fixed reply length, so a buffer
    // for one parameter head and its two-byte value is enough.
    uint8_t parameterBytes[dc::kParameterHeadSize + 2];
    if (!receive(parameterBytes, sizeof parameterBytes, name, false))
        return false;
    const dc::ControlParameter parameter = dc::decodeParameter(parameterBytes);
    if (parameter.type != dc::kResultParameter)
        return wrong("type", parameter.type);
    if (parameter.count != 1)
        return wrong("len", parameter.count);
    // Zero is the server's confirmation; any other result refuses the request.
    if (parameter.value != 0)
        return wrong("value", parameter.value);
    return true;
}

bool PlugInCommThread::subscribeAll() {
    const QString name = QStringLiteral("subscribeAll()");
    if (!ConnectToServer())
        return false;
    // dataPort_ tells the server where to connect back. The identifier is not compared, because
    // this reply is what assigns it.
    const bool confirmed = exchange(dc::subscribeRequest(clientId_, dataPort_), dc::kSubscribeAll,
                                    name, false);
    // Closed whether confirmed or not; unsubscribeAll() opens a connection of its own and needs
    // only clientId_ from here.
    closeControlSocket();
    if (confirmed)
        LOG_INFO(QString("Subscribed correctly to server dispatcher with ID = %1").arg(clientId_));
    return confirmed;
}

void PlugInCommThread::unsubscribeAll() {
    const QString name = QStringLiteral("unsubscribeAll()");
    // If the server cannot be reached, ConnectToServer() has logged why and closed its socket, so
    // only the signal at the end remains.
    if (ConnectToServer()) {
        const bool confirmed =
            exchange(dc::unsubscribeRequest(clientId_), dc::kUnsubscribeAll, name, true);
        closeControlSocket();
        if (confirmed)
            LOG_INFO(QStringLiteral("Unsubscribed correctly from server dispatcher. Closing "
                                    "application"));
    }
    emit closeQApp();
}
