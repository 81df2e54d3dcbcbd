#include "automation/HttpClientConnection.h"

#include "common/Logger.h"

#include <QHostAddress>
#include <QMetaObject>
#include <QStringList>
#include <QTcpSocket>

namespace {

const QString prefix = QStringLiteral("/merovix");

void warn(int line, const QString &message) {
    Logger::LogString(LoggerSeverity::WARN, line, QStringLiteral(__FILE__), message);
}

QByteArray answerBytes(HttpClientConnection::Answer answer) {
    using Answer = HttpClientConnection::Answer;
    const auto html = [](const QByteArray &body) {
        return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
               QByteArray::number(body.size()) + "\r\n\r\n" + body;
    };
    const auto empty = [](const QByteArray &status) {
        return "HTTP/1.1 " + status + "\r\nContent-Length: 0\r\n\r\n";
    };
    switch (answer) {
    case Answer::ConnectionOK:
        return html("<h3>Welcome to Merovix data acquisition remote control</h3>");
    case Answer::Success:
        return html("Success");
    case Answer::InternalServerError:
        return empty("500 Internal Server Error");
    case Answer::CannotOverwrite:
        return empty("599 Cannot Overwrite");
    case Answer::Forbidden:
        return empty("403 Forbidden");
    case Answer::NotFound:
        return empty("404 Not Found");
    }
    return {};
}

} // namespace

HttpClientConnection::HttpClientConnection(QTcpSocket *socket, QObject *parent,
                                           const HttpLimits &limits)
    : QObject(parent), socket(socket), reader(limits), limits(limits) {
    // Qt's own buffer stays bounded as well; what it holds is read at once.
    socket->setReadBufferSize(limits.queuedBytes);
    connect(socket, &QTcpSocket::disconnected, this, &HttpClientConnection::close);
    connect(socket, &QTcpSocket::readyRead, this, &HttpClientConnection::readyRead);
    idleTimer.setSingleShot(true);
    connect(&idleTimer, &QTimer::timeout, this, [this] {
        drop(QStringLiteral("No complete http request within %0 ms: connection closed")
                 .arg(this->limits.idleTimeout.count()));
    });
    idleTimer.start(limits.idleTimeout);
    // Bytes that came with the connection signal nothing more.
    if (socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &HttpClientConnection::readyRead, Qt::QueuedConnection);
}

QString HttpClientConnection::peer() const {
    return QStringLiteral("%0 port %1").arg(socket->peerAddress().toString()).arg(socket->peerPort());
}

void HttpClientConnection::readyRead() {
    if (closed || closing)
        return;
    active = std::chrono::steady_clock::now();
    reader.append(socket->readAll());
    while (request.state != Request::Complete) {
        const auto progress = reader.read(request);
        if (progress == HttpRequestReader::Progress::Failed) {
            drop(reader.failure());
            return;
        }
        if (progress == HttpRequestReader::Progress::NeedMore)
            return;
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
    QString path = request.path;
    path.replace(QStringLiteral("%5C"), QStringLiteral("\\"), Qt::CaseInsensitive);
    if (!path.startsWith(prefix)) {
        sendResponse(Answer::NotFound);
        return;
    }
    path.remove(prefix);
    if (path.isEmpty()) {
        sendResponse(Answer::ConnectionOK);
    } else if (path.startsWith(QLatin1Char('/'))) {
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
        if (pair.size() != 2) {
            sendResponse(Answer::Forbidden);
            return;
        }
        parameters.insert(pair.at(0), pair.at(1));
    }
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
    if (closed || request.state != Request::Complete ||
        (about != Command::None && about != waitingFor))
        return;
    if ((reach == Reach::Caller && !calling) || (reach == Reach::Waiting && calling))
        return;
    sendResponse(answer);
}

void HttpClientConnection::sendResponse(Answer answer) {
    socket->write(answerBytes(answer));
    request = Request();
    waitingFor = Command::None;
    active = std::chrono::steady_clock::now();
    idleTimer.start(limits.idleTimeout);
    if (++answered >= limits.requestsPerConnection) {
        // The answer goes out first; "disconnected" then closes the rest.
        warn(__LINE__, QStringLiteral("%0 http requests answered: connection closed")
                           .arg(answered));
        closing = true;
        socket->disconnectFromHost();
        return;
    }
    // A request queued behind this one is read once the caller has returned.
    if (reader.bufferedBytes() > 0)
        QMetaObject::invokeMethod(this, &HttpClientConnection::readyRead, Qt::QueuedConnection);
}

void HttpClientConnection::drop(const QString &warning) {
    warn(__LINE__, warning);
    close();
}

// The descriptor goes at once, the objects with the next event pass.
void HttpClientConnection::close() {
    if (closed)
        return;
    closed = true;
    idleTimer.stop();
    socket->abort();
    socket->deleteLater();
    deleteLater();
}
