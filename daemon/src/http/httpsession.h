#ifndef KESTRUNE_HTTPSESSION_H
#define KESTRUNE_HTTPSESSION_H

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <curl/curl.h>

class QSocketNotifier;

namespace Kestrune {

class HttpTransfer;

// libcurl's multi-socket interface driven from the daemon's event loop:
// socket notifiers and one timer, no thread of its own. One multi handle
// serves the whole process, so its connection cache keeps the TLS connection
// of a download for its HEAD and every range, and the metadata check's
// connection for the next check.
//
// libcurl calls back only from inside socketAction(); what the transfers
// report to the rest of the daemon is emitted after libcurl returned, so a
// receiver may abort or delete a transfer from any signal.
class HttpSession : public QObject
{
    Q_OBJECT

public:
    // The process's session, created on first use as a child of the
    // application object.
    static HttpSession *instance();
    ~HttpSession() override;

    bool add(HttpTransfer *transfer);
    // Safe at any time outside libcurl's callbacks.
    void remove(HttpTransfer *transfer);

private:
    explicit HttpSession(QObject *parent);

    struct Watch
    {
        QSocketNotifier *read = nullptr;
        QSocketNotifier *write = nullptr;
    };

    static int onSocket(CURL *easy, curl_socket_t socket, int what, void *session, void *socketData);
    static int onTimer(CURLM *multi, long timeoutMs, void *session);
    void watch(curl_socket_t socket, int what);
    void unwatch(curl_socket_t socket);
    void socketAction(curl_socket_t socket, int events);
    void collectResults();

    CURLM *m_multi;
    QTimer m_timer;
    QHash<curl_socket_t, Watch> m_watches;
    QList<QPointer<HttpTransfer>> m_transfers;
    bool m_inAction = false;
};

} // namespace Kestrune

#endif // KESTRUNE_HTTPSESSION_H
