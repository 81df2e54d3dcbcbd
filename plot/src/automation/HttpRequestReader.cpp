#include "automation/HttpRequestReader.h"

#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <QList>

#include <iterator>

namespace http = boost::beast::http;

namespace {

QString text(boost::beast::string_view view) {
    return QString::fromUtf8(view.data(), static_cast<int>(view.size()));
}

bool isRequestLineError(const boost::system::error_code &ec) {
    return ec == http::error::bad_method || ec == http::error::bad_target ||
           ec == http::error::bad_version;
}

// A header line that goes on over the next one, which starts with a blank.
// The request line holds no line end, so every one in the section ends a line.
bool hasFoldedLine(const QByteArray &section) {
    return section.contains("\r\n ") || section.contains("\r\n\t");
}

// Host must be there once in an HTTP/1.1 request and never twice; a folded
// line is refused rather than unfolded.
QString violationOf(const http::request<http::string_body> &message, bool folded) {
    const auto hosts = message.count(http::field::host);
    if (hosts > 1)
        return QStringLiteral("Http request with %0 Host headers: answered 400").arg(hosts);
    if (hosts == 0 && message.version() >= 11)
        return QStringLiteral("Http/1.1 request without a Host header: answered 400");
    if (folded)
        return QStringLiteral("Http request with a folded header line: answered 400");
    return {};
}

} // namespace

struct HttpRequestReader::Parser {
    explicit Parser(const HttpLimits &limits) {
        parser.header_limit(static_cast<std::uint32_t>(limits.headerBytes));
        parser.body_limit(static_cast<std::uint64_t>(limits.bodyBytes));
        parser.eager(true);
    }
    http::request_parser<http::string_body> parser;
};

HttpRequestReader::HttpRequestReader(const HttpLimits &limits)
    : limits(limits), parser(std::make_unique<Parser>(limits)) {}

HttpRequestReader::~HttpRequestReader() = default;


HttpRequestReader::Progress HttpRequestReader::read(HttpRequest &request) {
    auto &p = parser->parser;
    // The parser takes the header fields only once the whole section is
    // buffered, so a folded line shows here first.
    if (!p.is_header_done()) {
        const qsizetype end = buffered.indexOf("\r\n\r\n");
        if (end >= 0)
            folded = hasFoldedLine(buffered.left(end));
    }
    while (!p.is_done() && !buffered.isEmpty()) {
        boost::system::error_code ec;
        const auto used = p.put(
            boost::asio::buffer(buffered.constData(), static_cast<size_t>(buffered.size())), ec);
        if (ec == http::error::need_more) {
            // It may take the request line alone, ahead of the fields.
            buffered.remove(0, static_cast<qsizetype>(used));
            startLineTaken = startLineTaken || (used > 0 && !p.is_header_done());
            break;
        }
        if (ec) {
            const auto &message = p.get();
            if (ec == http::error::header_limit)
                return fail(
                    QStringLiteral("Header section higher than %0 bytes").arg(limits.headerBytes));
            if (ec == http::error::body_limit)
                return fail(QStringLiteral("Body size higher than %0 bytes").arg(limits.bodyBytes));
            if (p.is_header_done())
                return fail(QStringLiteral("Could not parse body: %0")
                                .arg(QString::fromStdString(ec.message())));
            // The buffer holds the header section from the first line the
            // parser has not taken.
            if (isRequestLineError(ec) || message.target().empty())
                return fail(QStringLiteral("Request line doesn't consist of 3 parts: %0")
                                .arg(failedHeaderLine(-1)));
            const int fields = static_cast<int>(std::distance(message.begin(), message.end()));
            if (ec == http::error::bad_content_length)
                return fail(QStringLiteral("Could not parse Content-Length: %0")
                                .arg(failedHeaderLine(fields)));
            return fail(QStringLiteral("Could not parse header: %0").arg(failedHeaderLine(fields)));
        }
        buffered.remove(0, static_cast<qsizetype>(used));
        if (used == 0)
            break;
    }
    if (!p.is_done()) {
        request.state = p.is_header_done()                     ? HttpRequest::Body
                        : buffered.isEmpty() && !startLineTaken ? HttpRequest::RequestLine
                                                               : HttpRequest::Headers;
        return Progress::NeedMore;
    }
    const auto &message = p.get();
    request.method = text(message.method_string());
    request.path = text(message.target());
    request.protocol =
        QStringLiteral("HTTP/%1.%2").arg(message.version() / 10).arg(message.version() % 10);
    for (const auto &field : message)
        request.headers.insert(text(field.name_string()), text(field.value()));
    request.body = QByteArray::fromStdString(message.body());
    request.contentLength = static_cast<qint64>(p.content_length().value_or(0));
    request.violation = violationOf(message, folded);
    request.state = HttpRequest::Complete;
    parser = std::make_unique<Parser>(limits);
    folded = false;
    startLineTaken = false;
    return Progress::Complete;
}

HttpRequestReader::Progress HttpRequestReader::fail(const QString &why) {
    failureText = why;
    return Progress::Failed;
}

// Line 0 of the header section is the request line; -1 names it too. Only
// for the log: the parser judged the request already.
QString HttpRequestReader::failedHeaderLine(int fieldsParsed) const {
    const int end = buffered.indexOf("\r\n\r\n");
    const QList<QByteArray> lines = buffered.left(end < 0 ? buffered.size() : end).split('\n');
    const int index = fieldsParsed + (startLineTaken ? 0 : 1);
    QByteArray line = index < lines.size() ? lines.at(index) : lines.constLast();
    if (line.endsWith('\r'))
        line.chop(1);
    return QString::fromUtf8(line);
}
