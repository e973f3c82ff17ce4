/*
 * Opens a non-blocking TCP connection, optionally wrapped in TLS through OpenSSL, and drives it
 * from the Qt event loop with a pair of socket notifiers. connectToHost starts a host lookup, then
 * tries each resolved address in turn; with TLS the handshake follows, and connected is emitted
 * once data can flow. The state field decides what a notifier activation means: the end of connect
 * while Connecting, handshake progress while Handshaking, readyRead and flushing of queued writes
 * while Connected. write only queues bytes, and the receiver pulls data with read after readyRead.
 * Any failure stores a message, tears everything down through closeSocket and emits failed.
 */
#include "tlsconnection.h"

#include <QHostInfo>
#include <QSocketNotifier>
#include <QTimer>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Kestrune {
namespace ResetUpdates {

namespace {

// OpenSSL writes to the socket with write(2): a peer that has gone away
// would raise SIGPIPE and end the daemon. Ignored only around OpenSSL's
// calls, so the rest of the process (and the programs it starts) keep the
// default.
class SigpipeIgnored
{
public:
    // Installs SIG_IGN for SIGPIPE and keeps the previous disposition, which the destructor puts
    // back; each instance spans a single OpenSSL call.
    SigpipeIgnored()
    {
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGPIPE, &ignore, &m_previous);
    }
    ~SigpipeIgnored() { sigaction(SIGPIPE, &m_previous, nullptr); }
    // Copies are deleted so the saved disposition is restored exactly once.
    SigpipeIgnored(const SigpipeIgnored &) = delete;
    SigpipeIgnored &operator=(const SigpipeIgnored &) = delete;

private:
    struct sigaction m_previous = {};
};

// Drains OpenSSL's error queue and joins each entry's text with "; ". It returns an empty string
// when nothing was queued, and each entry is cut to fit the 256-byte buffer.
QString openSslErrors()
{
    QStringList errors;
    while (const unsigned long code = ERR_get_error()) {
        char text[256];
        ERR_error_string_n(code, text, sizeof(text));
        errors << QString::fromLatin1(text);
    }
    return errors.join(QStringLiteral("; "));
}

} // namespace

TlsConnection::TlsConnection(QObject *parent)
    : QObject(parent)
{
}

TlsConnection::~TlsConnection()
{
    close();
}

// The parameters are kept for the later steps. The lookup id is kept so that close can abort a
// lookup that has not finished.
void TlsConnection::connectToHost(const QString &host, quint16 port, bool tls, bool verifyPeer)
{
    m_host = host;
    m_port = port;
    m_tls = tls;
    m_verifyPeer = verifyPeer;
    m_state = State::Resolving;
    // With this object as the context, Qt drops the callback if the object is destroyed before the
    // lookup ends.
    m_lookupId = QHostInfo::lookupHost(host, this, [this](const QHostInfo &info) { lookedUp(info); });
}

void TlsConnection::lookedUp(const QHostInfo &info)
{
    m_lookupId = -1;
    // A resolver error and an empty address list are both reported as host not found.
    if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
        fail(QStringLiteral("Host %1 not found").arg(m_host));
        return;
    }
    m_addresses = info.addresses();
    connectToNextAddress();
}

void TlsConnection::connectToNextAddress()
{
    // Each address is taken off the list before it is tried. This lets onWritable resume with the
    // next address after an asynchronous connect fails.
    while (!m_addresses.isEmpty()) {
        const QHostAddress address = m_addresses.takeFirst();
        m_state = State::Connecting;
        sockaddr_storage storage = {};
        socklen_t length = 0;
        if (address.protocol() == QAbstractSocket::IPv4Protocol) {
            auto *ipv4 = reinterpret_cast<sockaddr_in *>(&storage);
            ipv4->sin_family = AF_INET;
            ipv4->sin_port = htons(m_port);
            ipv4->sin_addr.s_addr = htonl(address.toIPv4Address());
            length = sizeof(sockaddr_in);
        } else if (address.protocol() == QAbstractSocket::IPv6Protocol) {
            auto *ipv6 = reinterpret_cast<sockaddr_in6 *>(&storage);
            ipv6->sin6_family = AF_INET6;
            ipv6->sin6_port = htons(m_port);
            const Q_IPV6ADDR bytes = address.toIPv6Address();
            std::memcpy(&ipv6->sin6_addr, bytes.c, sizeof(bytes.c));
            // Link-local addresses name their interface.
            bool numeric = false;
            const QString scope = address.scopeId();
            // A numeric scope is used directly as the interface index. A name is mapped with
            // if_nametoindex, and an empty scope leaves 0.
            ipv6->sin6_scope_id = scope.toUInt(&numeric);
            if (!numeric && !scope.isEmpty())
                ipv6->sin6_scope_id = if_nametoindex(scope.toLocal8Bit().constData());
            length = sizeof(sockaddr_in6);
        } else {
            // Addresses of other protocols are skipped without touching m_connectError.
            continue;
        }

        // The socket is non-blocking so that connect returns EINPROGRESS instead of stalling the
        // event loop.
        m_fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (m_fd < 0) {
            m_connectError = QString::fromLocal8Bit(std::strerror(errno));
            continue;
        }
        const int one = 1;
        setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        if (::connect(m_fd, reinterpret_cast<sockaddr *>(&storage), length) == 0) {
            socketConnected();
            return;
        }
        // Only the write notifier is enabled, because writability marks the end of connect;
        // onWritable then reads the outcome from SO_ERROR.
        if (errno == EINPROGRESS) {
            watchSocket();
            wait(false, true);
            return;
        }
        // The message is reported only if no later address succeeds.
        m_connectError = QString::fromLocal8Bit(std::strerror(errno));
        closeSocket();
    }
    // Reports the last connect error. If every address was skipped and none was tried, it reports
    // host not found instead.
    fail(m_connectError.isEmpty() ? QStringLiteral("Host %1 not found").arg(m_host) : m_connectError);
}

void TlsConnection::socketConnected()
{
    // After an EINPROGRESS connect the notifiers already exist; after an immediate connect they
    // are created here.
    if (!m_readNotifier)
        watchSocket();
    // Once connected, no other address is tried.
    m_addresses.clear();
    if (!m_tls) {
        m_state = State::Connected;
        wait(true, false);
        emit connected();
        return;
    }
    // On error startTls has already called fail, so nothing more is done here.
    if (!startTls())
        return;
    m_state = State::Handshaking;
    handshake();
}

bool TlsConnection::startTls()
{
    ERR_clear_error();
    // A fresh context per connection: CAs the device learnt since the last
    // download count at once.
    m_context = SSL_CTX_new(TLS_client_method());
    if (!m_context) {
        fail(QStringLiteral("TLS is not available: %1").arg(openSslErrors()));
        return false;
    }
    SSL_CTX_set_min_proto_version(m_context, TLS1_2_VERSION);
    // Servers often end a body that runs until the close without a TLS
    // close_notify; the HTTP framing tells whether the body is complete.
    SSL_CTX_set_options(m_context, SSL_OP_IGNORE_UNEXPECTED_EOF);
    // With partial writes, SSL_write can report fewer bytes than m_outgoing holds. With a moving
    // write buffer, a retry after WANT_WRITE may pass a different pointer, which happens because
    // flush removes sent bytes from the buffer.
    SSL_CTX_set_mode(m_context, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_ENABLE_PARTIAL_WRITE);
    if (m_verifyPeer) {
        SSL_CTX_set_default_verify_paths(m_context);
        SSL_CTX_set_verify(m_context, SSL_VERIFY_PEER, nullptr);
    } else {
        SSL_CTX_set_verify(m_context, SSL_VERIFY_NONE, nullptr);
    }

    m_ssl = SSL_new(m_context);
    if (!m_ssl || SSL_set_fd(m_ssl, m_fd) != 1) {
        fail(QStringLiteral("TLS is not available: %1").arg(openSslErrors()));
        return false;
    }
    const QByteArray host = m_host.toUtf8();
    // A literal IP address is checked against the certificate's IP entries. A name is sent as SNI
    // and checked against DNS names, and wildcards count only when they cover a whole label.
    const bool isAddress = !QHostAddress(m_host).isNull();
    if (isAddress) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(m_ssl), host.constData());
    } else {
        SSL_set_tlsext_host_name(m_ssl, host.constData());
        SSL_set_hostflags(m_ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        SSL_set1_host(m_ssl, host.constData());
    }
    SSL_set_connect_state(m_ssl);
    return true;
}

// Runs on every readiness event during the handshake; SSL_do_handshake resumes where it stopped.
void TlsConnection::handshake()
{
    ERR_clear_error();
    int result;
    {
        const SigpipeIgnored guard;
        result = SSL_do_handshake(m_ssl);
    }
    if (result == 1) {
        m_state = State::Connected;
        // The write notifier stays on if write queued data during the handshake, so onWritable
        // flushes it.
        wait(true, !m_outgoing.isEmpty());
        emit connected();
        return;
    }
    switch (SSL_get_error(m_ssl, result)) {
    case SSL_ERROR_WANT_READ:
        wait(true, false);
        return;
    case SSL_ERROR_WANT_WRITE:
        wait(false, true);
        return;
    default:
        break;
    }
    // A failed certificate check is reported with OpenSSL's reason; other failures fall through to
    // the generic handshake message.
    const long verify = SSL_get_verify_result(m_ssl);
    if (verify != X509_V_OK) {
        fail(QStringLiteral("The certificate of %1 is not trusted: %2")
                 .arg(m_host, QString::fromLatin1(X509_verify_cert_error_string(verify))));
        return;
    }
    fail(QStringLiteral("TLS handshake with %1 failed: %2").arg(m_host, tlsError(result)));
}

void TlsConnection::write(const QByteArray &data)
{
    m_outgoing.append(data);
    if (m_state == State::Connected)
        flush();
}

void TlsConnection::flush()
{
    // Sent bytes are removed from the front and the loop goes on until the socket would block. For
    // example, with 10000 bytes queued and 4096 written, 5904 remain and are tried again.
    while (!m_outgoing.isEmpty()) {
        qint64 written;
        if (m_ssl) {
            ERR_clear_error();
            int result;
            {
                const SigpipeIgnored guard;
                result = SSL_write(m_ssl, m_outgoing.constData(), m_outgoing.size());
            }
            if (result <= 0) {
                const int error = SSL_get_error(m_ssl, result);
                if (error == SSL_ERROR_WANT_WRITE || error == SSL_ERROR_WANT_READ) {
                    // After WANT_READ the next readable socket retries.
                    wait(true, error == SSL_ERROR_WANT_WRITE);
                    return;
                }
                fail(tlsError(result));
                return;
            }
            written = result;
        } else {
            // MSG_NOSIGNAL takes the place of the SIGPIPE guard for plain sockets.
            written = ::send(m_fd, m_outgoing.constData(), size_t(m_outgoing.size()), MSG_NOSIGNAL);
            if (written < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                    wait(true, true);
                    return;
                }
                fail(QString::fromLocal8Bit(std::strerror(errno)));
                return;
            }
        }
        m_outgoing.remove(0, int(written));
    }
    // With the queue empty, the write notifier stays on only for a read that is waiting on
    // writability.
    wait(true, m_readWantsWrite);
}

// Returns the bytes read, 0 when nothing is available yet, or -1 at end of stream or on error.
// After -1, m_error is empty for an orderly close and holds the reason otherwise. The size is
// capped at 2^30 to fit SSL_read's int.
qint64 TlsConnection::read(char *data, qint64 maxSize)
{
    if (m_state != State::Connected)
        return -1;
    const int size = int(qMin<qint64>(maxSize, 1 << 30));
    if (!m_ssl) {
        const ssize_t count = ::recv(m_fd, data, size_t(size), 0);
        if (count > 0)
            return count;
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return 0;
        // A count of 0 is the peer's orderly close, so m_error is left empty.
        m_error = count == 0 ? QString() : QString::fromLocal8Bit(std::strerror(errno));
        closeSocket();
        return -1;
    }

    ERR_clear_error();
    int result;
    {
        const SigpipeIgnored guard;
        result = SSL_read(m_ssl, data, size);
    }
    if (result > 0) {
        // The read that had stalled on WANT_WRITE has made progress, so the write notifier again
        // follows only m_outgoing.
        if (m_readWantsWrite) {
            m_readWantsWrite = false;
            wait(true, !m_outgoing.isEmpty());
        }
        return result;
    }
    switch (SSL_get_error(m_ssl, result)) {
    case SSL_ERROR_WANT_READ:
        return 0;
    case SSL_ERROR_WANT_WRITE:
        // The flag makes onWritable emit readyRead again once the socket can be written.
        m_readWantsWrite = true;
        wait(true, true);
        return 0;
    // The peer's close_notify ends the stream cleanly, just as recv returning 0 does.
    case SSL_ERROR_ZERO_RETURN:
        m_error.clear();
        break;
    default:
        m_error = tlsError(result);
        break;
    }
    closeSocket();
    return -1;
}

void TlsConnection::onReadable()
{
    switch (m_state) {
    case State::Connecting:
        onWritable();
        return;
    case State::Handshaking:
        handshake();
        return;
    case State::Connected:
        break;
    default:
        return;
    }
    // The receiver's read may close the socket, so the state is checked again before touching it.
    emit readyRead();
    if (m_state == State::Connected && !m_outgoing.isEmpty())
        flush();
    // A reader that stopped before OpenSSL ran dry leaves decrypted bytes
    // that no socket notification would announce.
    if (m_state == State::Connected && m_ssl && SSL_pending(m_ssl) > 0)
        QTimer::singleShot(0, this, &TlsConnection::onReadable);
}

void TlsConnection::onWritable()
{
    switch (m_state) {
    case State::Connecting: {
        int error = 0;
        // SO_ERROR holds the outcome of the asynchronous connect: 0 means it succeeded, and any
        // other error moves on to the next address.
        socklen_t length = sizeof(error);
        if (getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
            error = errno;
        if (error == EINPROGRESS)
            return;
        if (error != 0) {
            m_connectError = QString::fromLocal8Bit(std::strerror(error));
            closeSocket();
            connectToNextAddress();
            return;
        }
        socketConnected();
        return;
    }
    case State::Handshaking:
        handshake();
        return;
    case State::Connected:
        // A read that stalled on WANT_WRITE is retried by signalling the reader again.
        if (m_readWantsWrite)
            emit readyRead();
        if (m_state == State::Connected)
            flush();
        return;
    default:
        return;
    }
}

// Both notifiers are children of this object and are created once per socket; closeSocket disposes
// of them.
void TlsConnection::watchSocket()
{
    m_readNotifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    m_writeNotifier = new QSocketNotifier(m_fd, QSocketNotifier::Write, this);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &TlsConnection::onReadable);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &TlsConnection::onWritable);
}

// Has no effect before watchSocket or after closeSocket, because the notifier pointers are then
// null.
void TlsConnection::wait(bool forRead, bool forWrite)
{
    if (m_readNotifier)
        m_readNotifier->setEnabled(forRead);
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(forWrite);
}

void TlsConnection::fail(const QString &error)
{
    // The message is stored before failed is emitted so that handlers can read it.
    m_error = error;
    closeSocket();
    emit failed();
}

void TlsConnection::close()
{
    if (m_lookupId >= 0) {
        QHostInfo::abortHostLookup(m_lookupId);
        m_lookupId = -1;
    }
    closeSocket();
}

void TlsConnection::closeSocket()
{
    // In the Closed state read returns -1, and notifier activations return without doing anything.
    m_state = State::Closed;
    // Perhaps inside the notifier's own signal: off now, deleted later.
    for (QSocketNotifier *notifier : {m_readNotifier, m_writeNotifier}) {
        if (notifier) {
            notifier->setEnabled(false);
            notifier->disconnect(this);
            notifier->deleteLater();
        }
    }
    m_readNotifier = nullptr;
    m_writeNotifier = nullptr;
    // The SSL object is freed before its context, and both are freed before the descriptor is
    // closed.
    if (m_ssl) {
        SSL_free(m_ssl);
        m_ssl = nullptr;
    }
    if (m_context) {
        SSL_CTX_free(m_context);
        m_context = nullptr;
    }
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

// Prefers OpenSSL's queued errors and then errno for a negative result. Otherwise, for example a
// result of 0 with an empty queue, it reports the connection as closed.
QString TlsConnection::tlsError(int result) const
{
    const QString queued = openSslErrors();
    if (!queued.isEmpty())
        return queued;
    if (result < 0 && errno != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    return QStringLiteral("Connection closed");
}

} // namespace ResetUpdates
} // namespace Kestrune
