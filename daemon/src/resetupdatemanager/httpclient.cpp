/*
 * Runs HTTP/1.1 requests over one TlsConnection. send serializes a request and queues it, writing
 * it at once if the connection is up; otherwise onConnected writes the whole queue. onReadyRead
 * fills a large buffer, and consume feeds it to the parser, which is primed for the request at the
 * head of m_queue; each parser step becomes a signal. finishResponse pops that head, primes the
 * parser for the next request and reopens the connection if the server closed it. m_generation and
 * a QPointer let the read loop notice when a receiver aborted or deleted the client during a
 * signal.
 */
#include "httpclient.h"
#include "tlsconnection.h"

#include <QDebug>
#include <QHostAddress>
#include <QPointer>

namespace Kestrune {
namespace ResetUpdates {

namespace {

// Filled from the connection before the parser sees it: one large write
// to the file instead of one per TLS record.
constexpr int ReadBufferSize = 1048576;
// Then back to the event loop, so bus calls (a cancel) are heard while a
// fast server keeps the socket full.
constexpr qint64 MaxReadPerWakeup = 8 * ReadBufferSize;

int defaultPort(const QUrl &url)
{
    return url.scheme() == QLatin1String("http") ? 80 : 443;
}

bool isSafeField(const QByteArray &text)
{
    return !text.contains('\r') && !text.contains('\n') && !text.contains('\0');
}

} // namespace

HttpClient::HttpClient(bool verifyPeer, QObject *parent)
    : QObject(parent)
    , m_verifyPeer(verifyPeer)
{
}

HttpClient::~HttpClient()
{
    closeConnection();
}

bool HttpClient::isSupported(const QUrl &url)
{
    return (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http")) && !url.host().isEmpty();
}

QString HttpClient::origin(const QUrl &url)
{
    return QStringLiteral("%1://%2:%3").arg(url.scheme(), url.host()).arg(url.port(defaultPort(url)));
}

QByteArray HttpClient::serialize(const HttpRequest &request)
{
    const QUrl &url = request.url;
    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty())
        target = "/";
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toLatin1();

    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (QHostAddress(url.host()).protocol() == QAbstractSocket::IPv6Protocol)
        host = '[' + host + ']';
    // The port is named only when it differs from the scheme's default: "host:8443", but plain
    // "host" for 443 over https.
    if (url.port() != -1 && url.port() != defaultPort(url))
        host += ':' + QByteArray::number(url.port());

    QByteArray wire = request.method + ' ' + target + " HTTP/1.1\r\n";
    bool hostGiven = false;
    QByteArray fields;
    for (const auto &field : request.fields) {
        // A field with a line break or NUL is dropped with a warning; the rest of the request is
        // still sent.
        if (field.first.isEmpty() || !isSafeField(field.first) || !isSafeField(field.second)) {
            qWarning() << "Request header not sent, it would break the request:" << field.first;
            continue;
        }
        hostGiven = hostGiven || field.first.compare("Host", Qt::CaseInsensitive) == 0;
        fields += field.first + ": " + field.second + "\r\n";
    }
    // The generated Host goes first, unless a caller gave one; then only the caller's is sent, in
    // its place among the fields.
    if (!hostGiven)
        wire += "Host: " + host + "\r\n";
    return wire + fields + "\r\n";
}

void HttpClient::send(const HttpRequest &request)
{
    const QString requestOrigin = origin(request.url);
    // Switching origin drops the connection and every queued request, with no signal for any of
    // them.
    if (requestOrigin != m_origin) {
        abort();
        m_origin = requestOrigin;
        m_originUrl = request.url;
    }
    Pending pending;
    pending.head = request.method == "HEAD";
    pending.wire = serialize(request);
    m_queue.append(pending);
    // Only the first queued request primes the parser; later ones are primed by finishResponse
    // when they reach the head of the queue.
    if (m_queue.size() == 1)
        m_parser.begin(pending.head);

    if (!m_connection)
        openConnection();
    else if (m_connected)
        m_connection->write(pending.wire);
}

void HttpClient::abort()
{
    closeConnection();
    m_queue.clear();
    // Bumping the generation tells a consume loop further up the stack that its queue is gone.
    ++m_generation;
}

void HttpClient::openConnection()
{
    m_connection = new TlsConnection(this);
    m_connected = false;
    m_responsesOnConnection = 0;
    TlsConnection *connection = m_connection;
    connect(connection, &TlsConnection::connected, this, &HttpClient::onConnected);
    connect(connection, &TlsConnection::readyRead, this, &HttpClient::onReadyRead);
    connect(connection, &TlsConnection::failed, this,
            [this, connection] { connectionEnded(connection->errorString()); });
    const bool tls = m_originUrl.scheme() == QLatin1String("https");
    connection->connectToHost(m_originUrl.host(), quint16(m_originUrl.port(defaultPort(m_originUrl))), tls,
                              m_verifyPeer);
}

void HttpClient::closeConnection()
{
    if (!m_connection)
        return;
    // Inside its own signal, perhaps: closed now, deleted later.
    m_connection->disconnect(this);
    m_connection->close();
    m_connection->deleteLater();
    m_connection = nullptr;
    m_connected = false;
}

void HttpClient::onConnected()
{
    m_connected = true;
    QByteArray wire;
    for (const Pending &pending : qAsConst(m_queue))
        wire += pending.wire;
    m_connection->write(wire);
}

void HttpClient::onReadyRead()
{
    if (m_buffer.isEmpty())
        m_buffer.resize(ReadBufferSize);
    TlsConnection *connection = m_connection;
    qint64 total = 0;
    while (total < MaxReadPerWakeup) {
        qint64 filled = 0;
        bool ended = false;
        while (filled < m_buffer.size()) {
            const qint64 count = connection->read(m_buffer.data() + filled, m_buffer.size() - filled);
            if (count == 0)
                break;
            if (count < 0) {
                ended = true;
                break;
            }
            filled += count;
        }
        // Bytes read before the end are handed to the parser first, so a body that runs until the
        // close gets its last piece.
        if (filled > 0 && !consume(m_buffer.constData(), filled))
            return;
        if (ended) {
            connectionEnded(connection->errorString());
            return;
        }
        // A short fill means the connection is drained for now; a full buffer loops for more, up
        // to MaxReadPerWakeup (8 MiB) per wakeup.
        if (filled < m_buffer.size())
            return;
        total += filled;
    }
}

bool HttpClient::consume(const char *data, qint64 size)
{
    const QPointer<HttpClient> self(this);
    const quint64 generation = m_generation;
    const auto interrupted = [&] { return !self || m_generation != generation; };

    for (;;) {
        if (m_queue.isEmpty()) {
            if (size == 0)
                return true;
            fail(QStringLiteral("Malformed HTTP response: data nobody asked for"));
            return false;
        }
        const HttpResponseParser::Result result = m_parser.next(data, size);
        data += result.consumed;
        size -= result.consumed;
        switch (result.step) {
        case HttpResponseParser::Step::NeedMore:
            // NeedMore with input left happens after the parser consumed a chunk line or an
            // interim head; it is called again with the rest.
            if (size == 0)
                return true;
            break;
        case HttpResponseParser::Step::Head:
            emit responseHead(m_parser.head());
            if (interrupted())
                return false;
            break;
        case HttpResponseParser::Step::Body:
            emit responseBody(result.body, result.bodySize);
            if (interrupted())
                return false;
            break;
        case HttpResponseParser::Step::Complete:
            // finishResponse returns false when the connection is not kept alive, so leftover
            // bytes are not parsed against the next request.
            if (!finishResponse())
                return false;
            break;
        case HttpResponseParser::Step::Error:
            fail(m_parser.errorString());
            return false;
        }
    }
}

bool HttpClient::finishResponse()
{
    const bool keepAlive = m_parser.keepAlive();
    // The answered request leaves the queue before the signal, so a receiver that sends from it
    // queues behind the remaining requests.
    m_queue.removeFirst();
    ++m_responsesOnConnection;
    if (!keepAlive)
        closeConnection();
    if (!m_queue.isEmpty()) {
        // Asked on a connection the server has closed: it answers nothing
        // more there, so the rest goes out again on a fresh one.
        m_parser.begin(m_queue.constFirst().head);
        if (!m_connection)
            openConnection();
    }

    const QPointer<HttpClient> self(this);
    const quint64 generation = m_generation;
    emit responseFinished();
    return self && m_generation == generation && keepAlive;
}

void HttpClient::connectionEnded(const QString &error)
{
    if (m_queue.isEmpty()) {
        // An idle kept-alive connection the server let go.
        closeConnection();
        return;
    }
    if (!m_parser.isIdle()) {
        // A body that runs until the close ends here; anything else is cut.
        if (m_parser.finish().step == HttpResponseParser::Step::Complete) {
            finishResponse();
            return;
        }
        fail(error.isEmpty() ? QStringLiteral("Connection closed") : error);
        return;
    }
    // Nothing of the answer arrived on a connection that had carried others:
    // the server dropped it while the request was on the way. Asking once
    // more on a fresh connection is safe for GET and HEAD.
    if (m_connected && m_responsesOnConnection > 0 && !m_queue.constFirst().retried) {
        // Example: a kept-alive connection answered one request, then closed as the second
        // arrived. Every queued request goes out once more and is marked retried, so a second drop
        // fails.
        qDebug() << "Connection closed before the answer, asking again on a new one";
        closeConnection();
        for (Pending &pending : m_queue)
            pending.retried = true;
        m_parser.begin(m_queue.constFirst().head);
        openConnection();
        return;
    }
    fail(error.isEmpty() ? QStringLiteral("Connection closed") : error);
}

void HttpClient::fail(const QString &error)
{
    // abort runs before the signal, so a receiver of failed finds the client empty and may send
    // again at once.
    abort();
    emit failed(error);
}

} // namespace ResetUpdates
} // namespace Kestrune
