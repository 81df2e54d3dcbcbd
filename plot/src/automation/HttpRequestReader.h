#pragma once

// Reads requests out of the bytes of one connection with the HTTP library's
// request parser, one request at a time. Bytes after a complete request stay
// buffered for the next one.

#include "automation/HttpLimits.h"
#include "automation/HttpRequest.h"

#include <QByteArray>
#include <QString>

#include <memory>

class HttpRequestReader {
public:
    enum class Progress { NeedMore, Complete, Failed };

    explicit HttpRequestReader(const HttpLimits &limits);
    ~HttpRequestReader();
    HttpRequestReader(const HttpRequestReader &) = delete;
    HttpRequestReader &operator=(const HttpRequestReader &) = delete;

    void append(const QByteArray &bytes) { buffered += bytes; }
    qsizetype bufferedBytes() const { return buffered.size(); }

    // Parses what is buffered into request. Complete: the request is whole
    // and the reader is ready for the next one. Failed: failure() tells why,
    // in the words of the log.
    Progress read(HttpRequest &request);
    const QString &failure() const { return failureText; }

private:
    struct Parser;

    Progress fail(const QString &text);
    QString failedHeaderLine(int fieldsParsed) const;

    const HttpLimits limits;
    std::unique_ptr<Parser> parser;
    QByteArray buffered;
    // Of the request being read: a folded header line; its request line
    // taken by the parser ahead of the fields.
    bool folded = false;
    bool startLineTaken = false;
    QString failureText;
};
