#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QtGlobal>

// One request as the remote-control server keeps it while it is read and
// until it is answered.
struct HttpRequest {
    enum State : int {
        RequestLine = 0, // nothing of the request yet
        Headers = 1,     // its first bytes, the header section not whole yet
        Body = 2,        // header read, body announced and not whole yet
        Complete = 3,    // read whole; waits for its answer
    };

    qint64 contentLength = 0;
    QString method;
    QString path;
    QString protocol;
    QMap<QString, QString> headers; // a repeated name keeps the last value
    QByteArray body;
    State state = RequestLine;
    // Why the request, whole and readable, breaks HTTP/1.1's rules and is
    // answered 400; empty when it keeps them.
    QString violation;
};
