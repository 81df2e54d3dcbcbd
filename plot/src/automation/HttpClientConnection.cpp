/*
 * Serves one remote-control connection as a small state machine driven by socket signals and
 * timers. readyRead feeds the reader and passes each complete request to processRequest, which
 * answers it directly or emits a command signal and leaves it waiting. hubOutcome later picks the
 * waiting request it concerns, and sendResponse writes the answer and resets the request so that
 * the next one can be read. A connection ends through finish(), which lets written answers go out
 * first, or through close(), which drops the socket at once.
 */
#include "automation/HttpClientConnection.h"

#include "common/Logger.h"

#include <QHostAddress>
#include <QMetaObject>
#include <QStringList>
#include <QTcpSocket>

#include <sys/ioctl.h>
#include <sys/socket.h>

namespace {

const QString prefix = QStringLiteral("/merovix");

void warn(int line, const QString &message) {
    Logger::LogString(LoggerSeverity::WARN, line, QStringLiteral(__FILE__), message);
}

QByteArray statusOf(HttpClientConnection::Answer answer) {
    using Answer = HttpClientConnection::Answer;
    switch (answer) {
    case Answer::ConnectionOK:
    case Answer::Success:
        return "200 OK";
    case Answer::InternalServerError:
        return "500 Internal Server Error";
    case Answer::CannotOverwrite:
        return "599 Cannot Overwrite";
    case Answer::Forbidden:
        return "403 Forbidden";
    case Answer::NotFound:
        return "404 Not Found";
    case Answer::BadRequest:
        return "400 Bad Request";
    }
    return {};
}

QByteArray bodyOf(HttpClientConnection::Answer answer) {
    using Answer = HttpClientConnection::Answer;
    if (answer == Answer::ConnectionOK)
        return "<h3>Welcome to Merovix data acquisition remote control</h3>";
    if (answer == Answer::Success)
        return "Success";
    return {};
}

// The last answer of a connection says so, for the peer not to send more.
QByteArray answerBytes(HttpClientConnection::Answer answer, bool last) {
    const QByteArray body = bodyOf(answer);
    QByteArray bytes = "HTTP/1.1 " + statusOf(answer) + "\r\n";
    if (!body.isEmpty())
        bytes += "Content-Type: text/html\r\n";
    // Sent for an empty body too, as the peer on a connection that stays open finds the end of the
    // answer by it.
    bytes += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    if (last)
        bytes += "Connection: close\r\n";
    return bytes + "\r\n" + body;
}

} // namespace

HttpClientConnection::HttpClientConnection(QTcpSocket *socket, QObject *parent,
                                           const HttpLimits &limits)
    : QObject(parent), socket(socket), reader(limits), limits(limits) {
    // Qt's own buffer stays bounded as well; what it holds is read at once.
    socket->setReadBufferSize(limits.queuedBytes);
    connect(socket, &QTcpSocket::disconnected, this, &HttpClientConnection::close);
    connect(socket, &QTcpSocket::readyRead, this, &HttpClientConnection::readyRead);
    connect(socket, &QTcpSocket::bytesWritten, this, &HttpClientConnection::bytesWritten);
    idleTimer.setSingleShot(true);
    connect(&idleTimer, &QTimer::timeout, this, [this] {
        // The member is named explicitly: the constructor parameter of the same name is a
        // reference that may be gone when the timer fires.
        drop(QStringLiteral("No complete http request within %0 ms: connection closed")
                 .arg(this->limits.idleTimeout.count()));
    });
    // Runs from the start and is not restarted by partial input, so the whole request has to
    // arrive within the timeout.
    idleTimer.start(limits.idleTimeout);
    lingerTimer.setSingleShot(true);
    connect(&lingerTimer, &QTimer::timeout, this, &HttpClientConnection::close);
    // Bytes that came with the connection signal nothing more.
    if (socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &HttpClientConnection::readyRead, Qt::QueuedConnection);
}

bool HttpClientConnection::hasUnreadBytes(const QTcpSocket &socket) {
    int pending = 0;
    // FIONREAD counts bytes the system holds and Qt has not fetched yet; a failed call counts as
    // none.
    return socket.bytesAvailable() > 0 ||
           (::ioctl(static_cast<int>(socket.socketDescriptor()), FIONREAD, &pending) == 0 &&
            pending > 0);
}

bool HttpClientConnection::isIdleFor(std::chrono::milliseconds quiet) const {
    return !closed && !closing && request.state == Request::RequestLine &&
           reader.bufferedBytes() == 0 && !hasUnreadBytes(*socket) &&
           socket->bytesToWrite() == 0 && std::chrono::steady_clock::now() - active >= quiet;
}

bool HttpClientConnection::isSilent() const {
    return !closed && !closing && !spoken && !hasUnreadBytes(*socket);
}

void HttpClientConnection::evict(const QString &warning) {
    if (!warning.isEmpty())
        warn(__LINE__, warning);
    // Skips finish(), so bytes not yet written out are lost.
    close();
}

QString HttpClientConnection::peer() const {
    return QStringLiteral("%0 port %1").arg(socket->peerAddress().toString()).arg(socket->peerPort());
}

void HttpClientConnection::readyRead() {
    if (closed)
        return;
    if (closing) {
        static_cast<void>(socket->readAll()); // nothing more is answered
        return;
    }
    active = std::chrono::steady_clock::now();
    const QByteArray bytes = socket->readAll();
    spoken = spoken || !bytes.isEmpty();
    reader.append(bytes);
    // An answer given inside processRequest resets the request, and the loop goes on with the next
    // buffered one. A request waiting for the hub stays Complete and ends the loop; bytes that
    // arrive meanwhile collect in the reader, up to the limit checked below.
    while (request.state != Request::Complete) {
        const auto progress = reader.read(request);
        if (progress == HttpRequestReader::Progress::Failed) {
            drop(reader.failure());
            return;
        }
        if (progress == HttpRequestReader::Progress::NeedMore)
            return;
        // Stopped while the hub works, which may take longer than the timeout; sendResponse starts
        // it again.
        idleTimer.stop();
        processRequest();
        if (closed || closing)
            return;
    }
    if (reader.bufferedBytes() > limits.queuedBytes)
        drop(QStringLiteral("More than %0 bytes behind a waiting http request: connection closed")
                 .arg(limits.queuedBytes));
}

void HttpClientConnection::processRequest() {
    if (!request.violation.isEmpty()) {
        warn(__LINE__, request.violation);
        sendResponse(Answer::BadRequest);
        return;
    }
    QString path = request.path;
    // The one escape decoded here; other percent sequences stay as the reader delivers them.
    path.replace(QStringLiteral("%5C"), QStringLiteral("\\"), Qt::CaseInsensitive);
    if (!path.startsWith(prefix)) {
        sendResponse(Answer::NotFound);
        return;
    }
    path.remove(prefix);
    if (path.isEmpty()) {
        sendResponse(Answer::ConnectionOK);
    } else if (path.startsWith(QLatin1Char('/'))) {
        // Removes every slash, so /merovix/start/ works like /merovix/START.
        path.remove(QLatin1Char('/'));
        if (path.isEmpty())
            sendResponse(Answer::ConnectionOK);
        else if (path.compare(QLatin1String("START"), Qt::CaseInsensitive) == 0)
            command(Command::Start, &HttpClientConnection::clientCtrl_Start);
        else if (path.compare(QLatin1String("STOP"), Qt::CaseInsensitive) == 0)
            command(Command::Stop, &HttpClientConnection::clientCtrl_Stop);
        else
            sendResponse(Answer::NotFound);
    } else if (path.startsWith(QLatin1Char('?'))) {
        setParameters(path.remove(QLatin1Char('?')));
    } else {
        sendResponse(Answer::NotFound);
    }
}

void HttpClientConnection::setParameters(const QString &query) {
    QHash<QString, QString> parameters;
    for (const QString &part : query.split(QLatin1Char('&'))) {
        const QStringList pair = part.split(QLatin1Char('='));
        // Each part needs exactly one '='. The query a=1&b= passes with an empty b, while a, a=1=2
        // and an empty query are answered with 403. A key given twice keeps its last value.
        if (pair.size() != 2) {
            sendResponse(Answer::Forbidden);
            return;
        }
        parameters.insert(pair.at(0), pair.at(1));
    }
    // Set before the signal, since the hub may answer inside it and sendResponse then clears
    // waitingFor.
    waitingFor = Command::SetParameters;
    calling = true;
    emit clientCtrl_SetParameters(parameters);
    calling = false;
}

// The hub answers a refusal inside the call, the outcome of an accepted
// command later.
void HttpClientConnection::command(Command what, void (HttpClientConnection::*signal)()) {
    waitingFor = what;
    calling = true;
    emit(this->*signal)();
    calling = false;
}

void HttpClientConnection::hubOutcome(Command about, Answer answer, Reach reach) {
    // A connection without a complete request waits for nothing, so a second outcome for the same
    // command finds the request reset and is ignored.
    if (closed || request.state != Request::Complete ||
        (about != Command::None && about != waitingFor))
        return;
    // When the hub refuses this connection's START, Caller reaches it alone, because calling is
    // false in the others that still wait for an earlier command.
    if ((reach == Reach::Caller && !calling) || (reach == Reach::Waiting && calling))
        return;
    sendResponse(answer);
}

void HttpClientConnection::sendResponse(Answer answer) {
    // With a limit of 3, the third answer carries the close header and ends the connection.
    const bool last = ++answered >= limits.requestsPerConnection;
    socket->write(answerBytes(answer, last));
    // Needed before further reading, as readyRead takes no new request while the old one is
    // Complete.
    request = Request();
    waitingFor = Command::None;
    active = std::chrono::steady_clock::now();
    if (last) {
        warn(__LINE__, QStringLiteral("%0 http requests answered: connection closed")
                           .arg(answered));
        finish();
        return;
    }
    idleTimer.start(limits.idleTimeout);
    // A request queued behind this one is read once the caller has returned.
    if (reader.bufferedBytes() > 0)
        QMetaObject::invokeMethod(this, &HttpClientConnection::readyRead, Qt::QueuedConnection);
}

void HttpClientConnection::bytesWritten() {
    active = std::chrono::steady_clock::now();
    if (closing) {
        // Each write restarts the timer, so a slow peer that still takes data is not cut off.
        lingerTimer.start(limits.lingerTimeout);
        shutDownWritingOnceFlushed();
    }
}

void HttpClientConnection::drop(const QString &warning) {
    warn(__LINE__, warning);
    finish();
}

// Answers already written go out whole first. Closing a socket that has
// unread input resets the connection, which can take the answers still on
// the way with it: so the write side is shut once they are out, and what the
// peer still sends is read and thrown away until it hangs up.
void HttpClientConnection::finish() {
    if (closed || closing)
        return;
    closing = true;
    idleTimer.stop();
    if (answered == 0 && socket->bytesToWrite() == 0) {
        close(); // nothing of ours on the way
        return;
    }
    static_cast<void>(socket->readAll());
    lingerTimer.start(limits.lingerTimeout);
    shutDownWritingOnceFlushed();
}

// A peer that is gone already (the shut fails) hears nothing more.
void HttpClientConnection::shutDownWritingOnceFlushed() {
    // bytesWritten calls this again until the buffer is empty.
    if (socket->bytesToWrite() > 0)
        return;
    // After the shutdown the peer reads the end of the stream; its own hang-up or the linger timer
    // then leads to close().
    const qintptr descriptor = socket->socketDescriptor();
    if (descriptor == -1 || ::shutdown(static_cast<int>(descriptor), SHUT_WR) != 0)
        close();
}

// The descriptor goes at once, the objects with the next event pass.
void HttpClientConnection::close() {
    if (closed)
        return;
    // Set before abort(), which can emit disconnected and so call close() a second time.
    closed = true;
    idleTimer.stop();
    lingerTimer.stop();
    socket->abort();
    // Deletion is deferred because close() can run inside a signal of the socket or of this
    // object.
    socket->deleteLater();
    deleteLater();
}
