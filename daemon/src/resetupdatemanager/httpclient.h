#ifndef KESTRUNE_RESETUPDATES_HTTPCLIENT_H
#define KESTRUNE_RESETUPDATES_HTTPCLIENT_H

#include "httpresponseparser.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QUrl>

namespace Kestrune {
namespace ResetUpdates {

class TlsConnection;

struct HttpRequest
{
    QByteArray method;
    QUrl url;
    // Sent as given, after Host; one of the same name replaces Host.
    QList<QPair<QByteArray, QByteArray>> fields;
};

// HTTP/1.1 over one kept-alive connection to one origin. Requests are
// written as soon as they are sent, so the next one can wait at the server
// while the answer to the one before is still arriving; answers are reported
// one after the other, in the order of sending, body bytes straight from the
// read buffer. Redirects are not followed.
//
// Signals come from inside the read loop; a receiver may send() or abort()
// from them.
class HttpClient : public QObject
{
    Q_OBJECT

public:
    explicit HttpClient(bool verifyPeer, QObject *parent = nullptr);
    ~HttpClient() override;

    static bool isSupported(const QUrl &url);
    // A request to another origin than the connection's closes it first,
    // with whatever was pending on it.
    void send(const HttpRequest &request);
    // Closes the connection and forgets every request, without a signal.
    void abort();

Q_SIGNALS:
    // For the oldest pending request.
    void responseHead(const Kestrune::ResetUpdates::HttpResponseHead &head);
    void responseBody(const char *data, qint64 size);
    void responseFinished();
    // The connection failed; every pending request is forgotten.
    void failed(const QString &errorString);

private:
    struct Pending
    {
        bool head;
        QByteArray wire;
        // Already sent again once on a fresh connection.
        bool retried = false;
    };

    static QByteArray serialize(const HttpRequest &request);
    static QString origin(const QUrl &url);
    void openConnection();
    void closeConnection();
    void onConnected();
    void onReadyRead();
    // Hands a piece of input to the parser; false when a receiver aborted
    // or the connection ended meanwhile.
    bool consume(const char *data, qint64 size);
    bool finishResponse();
    void connectionEnded(const QString &error);
    void fail(const QString &error);

    const bool m_verifyPeer;
    QString m_origin;
    QUrl m_originUrl;
    TlsConnection *m_connection = nullptr;
    bool m_connected = false;
    QList<Pending> m_queue;
    HttpResponseParser m_parser;
    int m_responsesOnConnection = 0;
    // Changes whenever the pending requests are dropped, so the read loop
    // notices what a receiver did.
    quint64 m_generation = 0;
    QByteArray m_buffer;
};

} // namespace ResetUpdates
} // namespace Kestrune

#endif // KESTRUNE_RESETUPDATES_HTTPCLIENT_H
