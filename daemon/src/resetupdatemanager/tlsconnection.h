#ifndef KESTRUNE_RESETUPDATES_TLSCONNECTION_H
#define KESTRUNE_RESETUPDATES_TLSCONNECTION_H

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>

class QHostInfo;
class QSocketNotifier;

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace Kestrune {
namespace ResetUpdates {

// One client connection, TLS or plain TCP, driven by the thread's event
// loop. OpenSSL decrypts straight from the socket into the caller's buffer:
// no extra thread, no copy between layers, which is what a long download at
// full link speed needs.
class TlsConnection : public QObject
{
    Q_OBJECT

public:
    explicit TlsConnection(QObject *parent = nullptr);
    ~TlsConnection() override;

    // tls false: plain TCP. verifyPeer false: any certificate is taken
    // (debugging only). Ends in connected() or failed().
    void connectToHost(const QString &host, quint16 port, bool tls, bool verifyPeer);
    // Queued and sent as the socket takes it; only after connected().
    void write(const QByteArray &data);
    // Bytes read, 0 when nothing is there yet (readyRead() follows), -1 when
    // the connection has ended: errorString() is empty after an orderly
    // close by the peer.
    qint64 read(char *data, qint64 maxSize);
    // Closes at once, without a signal.
    void close();
    QString errorString() const { return m_error; }

Q_SIGNALS:
    void connected();
    void readyRead();
    // Connecting, the handshake or sending failed; nothing more comes.
    void failed();

private:
    enum class State { Idle, Resolving, Connecting, Handshaking, Connected, Closed };

    void lookedUp(const QHostInfo &info);
    void connectToNextAddress();
    void socketConnected();
    bool startTls();
    void handshake();
    void flush();
    void onReadable();
    void onWritable();
    void watchSocket();
    // Turns the notifiers on for what the socket or OpenSSL waits for.
    void wait(bool forRead, bool forWrite);
    void fail(const QString &error);
    void closeSocket();
    QString tlsError(int result) const;

    State m_state = State::Idle;
    QString m_host;
    quint16 m_port = 0;
    bool m_tls = true;
    bool m_verifyPeer = true;
    int m_lookupId = -1;
    QList<QHostAddress> m_addresses;
    QString m_connectError;
    int m_fd = -1;
    QSocketNotifier *m_readNotifier = nullptr;
    QSocketNotifier *m_writeNotifier = nullptr;
    SSL_CTX *m_context = nullptr;
    SSL *m_ssl = nullptr;
    QByteArray m_outgoing;
    // OpenSSL needs the socket writable to go on reading (a key update).
    bool m_readWantsWrite = false;
    QString m_error;
};

} // namespace ResetUpdates
} // namespace Kestrune

#endif // KESTRUNE_RESETUPDATES_TLSCONNECTION_H
