/*
 * A push parser for the framing of HTTP/1.1 responses. begin primes it for one answer; each call
 * to next takes what it can of the given bytes and reports one Step with the count consumed. The
 * head collects in m_buffer up to the blank line. parseHead then picks the body framing (fixed
 * length, chunked or until close), and the state machine walks the body, handing out Body pointers
 * into the caller's input without copying. finish is called when the connection closes, and
 * keepAlive tells whether the connection can carry the next answer.
 */
#include "httpresponseparser.h"

#include <cctype>
#include <cstring>

namespace Kestrune {
namespace ResetUpdates {

namespace {

// A chunk-size line is a hex number and perhaps an extension; anything much
// longer is not a chunked body.
constexpr int MaxChunkLine = 4096;

bool isTokenChar(char c)
{
    // The token characters allowed in a field name: letters, digits and these symbols; any other
    // character in a name fails the head.
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')
        || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

QByteArray stripLineEnd(const QByteArray &line)
{
    // Accepts both CRLF and bare LF line ends: "a\r\n" and "a\n" both give "a".
    int end = line.size();
    if (end > 0 && line.at(end - 1) == '\n')
        --end;
    if (end > 0 && line.at(end - 1) == '\r')
        --end;
    return line.left(end);
}

// Comma-separated tokens of a field, lower case.
QList<QByteArray> tokens(const QByteArray &value)
{
    QList<QByteArray> result;
    // Example: "Keep-Alive, Upgrade" gives ["keep-alive", "upgrade"]; an empty value gives one
    // empty token.
    for (const QByteArray &part : value.split(','))
        result.append(part.trimmed().toLower());
    return result;
}

} // namespace

QByteArray HttpResponseHead::field(const QByteArray &name) const
{
    for (const auto &field : fields) {
        if (field.first.compare(name, Qt::CaseInsensitive) == 0)
            return field.second;
    }
    return QByteArray();
}

bool HttpResponseHead::hasField(const QByteArray &name) const
{
    for (const auto &field : fields) {
        if (field.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

void HttpResponseParser::begin(bool headRequest)
{
    m_state = State::Head;
    m_headRequest = headRequest;
    m_keepAlive = true;
    m_remaining = 0;
    m_buffer.clear();
    m_head = HttpResponseHead();
    m_error.clear();
}

HttpResponseParser::Result HttpResponseParser::fail(const QString &error, qint64 consumed)
{
    m_state = State::Failed;
    m_keepAlive = false;
    m_error = error;
    return {Step::Error, consumed, nullptr, 0};
}

HttpResponseParser::Result HttpResponseParser::complete(qint64 consumed)
{
    m_state = State::Done;
    return {Step::Complete, consumed, nullptr, 0};
}

bool HttpResponseParser::takeLine(const char *data, qint64 size, qint64 *consumed)
{
    const void *newline = std::memchr(data, '\n', size_t(size));
    // Without a newline the whole input goes into m_buffer, and the line stays open for the next
    // call.
    const qint64 length = newline ? static_cast<const char *>(newline) - data + 1 : size;
    m_buffer.append(data, int(length));
    *consumed = length;
    return newline != nullptr;
}

HttpResponseParser::Result HttpResponseParser::next(const char *data, qint64 size)
{
    switch (m_state) {
    case State::Head: {
        // The head ends with an empty line; it may have begun in an earlier
        // piece of input, so the search starts a little before the new bytes.
        const int searchFrom = qMax(0, m_buffer.size() - 3);
        // At most one byte past MaxHeadSize is taken, enough to tell an oversized head from one
        // exactly at the limit.
        const qint64 take = qMin<qint64>(size, MaxHeadSize + 1 - m_buffer.size());
        m_buffer.append(data, int(take));
        int end = -1;
        for (int i = searchFrom; i < m_buffer.size(); ++i) {
            if (m_buffer.at(i) != '\n')
                continue;
            // Example: in "...OK\r\n\r\n" the first \n is followed by \r\n, so end falls just past
            // the second \n; "...OK\n\n" ends the same way without the CRs.
            if (i + 1 < m_buffer.size() && m_buffer.at(i + 1) == '\n') {
                end = i + 2;
                break;
            }
            if (i + 2 < m_buffer.size() && m_buffer.at(i + 1) == '\r' && m_buffer.at(i + 2) == '\n') {
                end = i + 3;
                break;
            }
        }
        if (end < 0) {
            if (m_buffer.size() > MaxHeadSize)
                return fail(QStringLiteral("Malformed HTTP response: header larger than %1 bytes").arg(MaxHeadSize), take);
            return {Step::NeedMore, take, nullptr, 0};
        }
        // Bytes after the blank line were put into the buffer but are not counted as consumed, so
        // the caller offers them again as body.
        const qint64 unused = m_buffer.size() - end;
        m_buffer.truncate(end);
        return parseHead(take - unused);
    }
    case State::Length: {
        // A zero length, as set for HEAD, 204 and 304 answers, completes on the next call even
        // with no input.
        if (m_remaining == 0)
            return complete(0);
        if (size == 0)
            return {Step::NeedMore, 0, nullptr, 0};
        const qint64 take = qMin(size, m_remaining);
        m_remaining -= take;
        return {Step::Body, take, data, take};
    }
    case State::UntilClose:
        if (size == 0)
            return {Step::NeedMore, 0, nullptr, 0};
        // Everything up to the close is body; finish turns the close into completion.
        return {Step::Body, size, data, size};
    case State::ChunkData: {
        if (size == 0)
            return {Step::NeedMore, 0, nullptr, 0};
        const qint64 take = qMin(size, m_remaining);
        m_remaining -= take;
        // The line end after each chunk's data must come next, and ChunkEnd checks it before the
        // next size line.
        if (m_remaining == 0)
            m_state = State::ChunkEnd;
        return {Step::Body, take, data, take};
    }
    case State::Chunked:
    case State::ChunkEnd:
    case State::Trailer: {
        qint64 consumed = 0;
        if (size == 0)
            return {Step::NeedMore, 0, nullptr, 0};
        const bool complete = takeLine(data, size, &consumed);
        // Trailer fields may be as long as a head; a size line is capped at MaxChunkLine (4096)
        // bytes.
        const int limit = m_state == State::Trailer ? MaxHeadSize : MaxChunkLine;
        if (m_buffer.size() > limit)
            return fail(QStringLiteral("Malformed HTTP response: chunk line too long"), consumed);
        if (!complete)
            return {Step::NeedMore, consumed, nullptr, 0};
        const QByteArray line = stripLineEnd(m_buffer);
        m_buffer.clear();
        if (m_state == State::ChunkEnd) {
            if (!line.isEmpty())
                return fail(QStringLiteral("Malformed HTTP response: chunk longer than its size"), consumed);
            m_state = State::Chunked;
            return {Step::NeedMore, consumed, nullptr, 0};
        }
        if (m_state == State::Trailer) {
            if (line.isEmpty())
                return this->complete(consumed);
            // Trailer fields are read and dropped; only the empty line that ends them matters.
            return {Step::NeedMore, consumed, nullptr, 0};
        }
        const int extension = line.indexOf(';');
        const QByteArray hex = (extension < 0 ? line : line.left(extension)).trimmed();
        // At most 15 hex digits keeps the size below 2^60, so toLongLong cannot overflow. Example:
        // "1a;name=v" gives 26 bytes.
        bool ok = !hex.isEmpty() && hex.size() <= 15;
        for (const char c : hex)
            ok = ok && std::isxdigit(static_cast<unsigned char>(c));
        if (!ok)
            return fail(QStringLiteral("Malformed HTTP response: bad chunk size"), consumed);
        m_remaining = hex.toLongLong(&ok, 16);
        m_state = m_remaining == 0 ? State::Trailer : State::ChunkData;
        return {Step::NeedMore, consumed, nullptr, 0};
    }
    case State::Done:
        if (size == 0)
            return {Step::NeedMore, 0, nullptr, 0};
        // Input after a completed answer, with no begin in between, belongs to no request this
        // parser was primed for.
        return fail(QStringLiteral("Malformed HTTP response: more data than announced"));
    case State::Failed:
        // A failed parser keeps failing with the same error until begin is called again.
        return fail(m_error);
    }
    return fail(m_error);
}

HttpResponseParser::Result HttpResponseParser::parseHead(qint64 consumed)
{
    QList<QByteArray> lines = m_buffer.split('\n');
    m_buffer.clear();
    // The split leaves the empty line and what follows it.
    while (!lines.isEmpty() && stripLineEnd(lines.constLast()).isEmpty())
        lines.removeLast();
    if (lines.isEmpty())
        return fail(QStringLiteral("Malformed HTTP response: empty status line"), consumed);

    const QByteArray statusLine = stripLineEnd(lines.takeFirst());
    // "HTTP/1.1 206 Partial Content"; the reason may be empty.
    if (statusLine.size() < 12 || !statusLine.startsWith("HTTP/1.") || !std::isdigit(static_cast<unsigned char>(statusLine.at(7)))
        || statusLine.at(8) != ' ')
        return fail(QStringLiteral("Malformed HTTP response: bad status line"), consumed);
    const QByteArray code = statusLine.mid(9, 3);
    for (const char c : code) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return fail(QStringLiteral("Malformed HTTP response: bad status line"), consumed);
    }
    // After the code comes either the end of the line or a space and the reason, so "HTTP/1.1
    // 2000" fails.
    if (statusLine.size() > 12 && statusLine.at(12) != ' ')
        return fail(QStringLiteral("Malformed HTTP response: bad status line"), consumed);

    HttpResponseHead head;
    head.status = code.toInt();
    head.reason = statusLine.mid(13);
    head.http10 = statusLine.at(7) == '0';
    for (const QByteArray &raw : qAsConst(lines)) {
        const QByteArray line = stripLineEnd(raw);
        const int colon = line.indexOf(':');
        // A line with no colon or with an empty name fails the whole head; a folded continuation
        // line fails too, since its leading whitespace is no token character.
        if (colon <= 0)
            return fail(QStringLiteral("Malformed HTTP response: bad header field"), consumed);
        const QByteArray name = line.left(colon);
        for (const char c : name) {
            if (!isTokenChar(c))
                return fail(QStringLiteral("Malformed HTTP response: bad header field"), consumed);
        }
        head.fields.append({name, line.mid(colon + 1).trimmed()});
    }

    // An interim head leaves the state at Head, with the buffer cleared and m_head untouched, so
    // the next call reads the real head.
    if (head.status >= 100 && head.status < 200) {
        if (head.status == 101)
            return fail(QStringLiteral("Malformed HTTP response: unasked protocol switch"), consumed);
        // Interim answers (100 Continue, 103 Early Hints) precede the real one.
        return {Step::NeedMore, consumed, nullptr, 0};
    }

    const QList<QByteArray> connection = tokens(head.field("Connection"));
    // HTTP/1.0 keeps the connection only when keep-alive is named; 1.1 keeps it unless close is
    // named.
    m_keepAlive = head.http10 ? connection.contains("keep-alive") : !connection.contains("close");

    bool lengthKnown = false;
    qint64 length = 0;
    for (const auto &field : qAsConst(head.fields)) {
        if (field.first.compare("Content-Length", Qt::CaseInsensitive) != 0)
            continue;
        const QByteArray value = field.second;
        // Up to 18 digits always fits in qint64. Repeated Content-Length fields must agree: "10"
        // twice passes, but "10" and "11" fail.
        bool ok = !value.isEmpty() && value.size() <= 18;
        for (const char c : value)
            ok = ok && std::isdigit(static_cast<unsigned char>(c));
        const qint64 parsed = ok ? value.toLongLong() : -1;
        if (!ok || (lengthKnown && parsed != length))
            return fail(QStringLiteral("Malformed HTTP response: bad Content-Length"), consumed);
        lengthKnown = true;
        length = parsed;
    }

    m_head = head;
    // HEAD, 204 and 304 answers carry no body, whatever their length fields say.
    if (m_headRequest || head.status == 204 || head.status == 304) {
        m_state = State::Length;
        m_remaining = 0;
    } else if (head.hasField("Transfer-Encoding")) {
        // A length beside a transfer coding is not to be trusted, nor is the
        // connection after it.
        const QList<QByteArray> codings = tokens(head.field("Transfer-Encoding"));
        // The body is chunked only when chunked is the last coding; otherwise it ends only at the
        // close.
        if (codings.constLast() == "chunked") {
            m_state = State::Chunked;
            if (lengthKnown)
                m_keepAlive = false;
        } else {
            m_state = State::UntilClose;
            m_keepAlive = false;
        }
    } else if (lengthKnown) {
        m_state = State::Length;
        m_remaining = length;
    } else {
        m_state = State::UntilClose;
        m_keepAlive = false;
    }
    return {Step::Head, consumed, nullptr, 0};
}

HttpResponseParser::Result HttpResponseParser::finish()
{
    // A close ends an until-close body normally and leaves a completed answer complete; in any
    // other state the answer was cut off.
    if (m_state == State::UntilClose)
        return complete(0);
    if (m_state == State::Done)
        return {Step::Complete, 0, nullptr, 0};
    return fail(QStringLiteral("Connection closed"));
}

} // namespace ResetUpdates
} // namespace Kestrune
