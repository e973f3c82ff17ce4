#ifndef KESTRUNE_HTTPTRANSFER_H
#define KESTRUNE_HTTPTRANSFER_H

#include "httprequest.h"
#include "httpresponsehead.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <curl/curl.h>

#include <functional>

namespace Kestrune {

class HttpSession;

// One HTTP request and its answer on libcurl, run by the process's
// HttpSession. Redirects are not followed, TLS is 1.2 at least, the server's
// certificate and host name are checked unless the request says otherwise,
// a host's addresses are raced (happy eyeballs) within a connect time-out,
// and the answer's framing is checked before its body is taken.
//
// The handlers are called from inside libcurl with the final answer's head
// and each piece of its body; they may not abort or delete the transfer,
// but they may return false to end it (failure() is then Stopped). Interim
// answers (1xx) never reach them.
class HttpTransfer : public QObject
{
    Q_OBJECT

public:
    enum class Failure {
        None,
        // Not sent: a field would break the request, or the URL is not HTTP.
        Refused,
        HostNotFound,
        ConnectFailed,
        ConnectTimeout,
        // The certificate or its host name did not check out.
        Certificate,
        Tls,
        // The connection ended before the answer did.
        Closed,
        // The answer broke HTTP or its framing is ambiguous.
        Malformed,
        // Nothing arrived for the stall time-out.
        Stalled,
        // Slower than the low-speed floor for its whole period.
        TooSlow,
        // A handler returned false.
        Stopped,
        Other,
    };

    using HeadHandler = std::function<bool(const HttpResponseHead &head)>;
    using BodyHandler = std::function<bool(const char *data, qint64 size)>;

    explicit HttpTransfer(const HttpRequest &request, QObject *parent = nullptr);
    ~HttpTransfer() override;

    void setHeadHandler(HeadHandler handler) { m_headHandler = std::move(handler); }
    void setBodyHandler(BodyHandler handler) { m_bodyHandler = std::move(handler); }
    // Time without any progress (from start(), then from the answer's head
    // and each piece of body) after which the transfer ends as Stalled; 0
    // for none. Interim answers are no progress.
    void setStallTimeout(int milliseconds) { m_stallTimeoutMs = milliseconds; }
    // The transfer ends as TooSlow when it moves fewer than bytesPerSecond
    // on average over any period of seconds.
    void setLowSpeedFloor(int bytesPerSecond, int seconds);
    void setConnectTimeout(int milliseconds) { m_connectTimeoutMs = milliseconds; }

    // The outcome arrives as finished(), also when the request is refused.
    void start();
    // Ends the transfer without a signal.
    void abort();

    bool isRunning() const { return m_running; }
    const HttpRequest &request() const { return m_request; }
    bool hasHead() const { return m_headDone; }
    const HttpResponseHead &head() const { return m_head; }
    qint64 bodyBytes() const { return m_bodyBytes; }
    Failure failure() const { return m_failure; }
    // libcurl's or the framing check's words for the failure.
    QString errorString() const { return m_errorString; }
    int stallTimeout() const { return m_stallTimeoutMs; }

Q_SIGNALS:
    // Body data came since the last one; emitted after libcurl returned.
    void dataArrived();
    // Emitted after libcurl returned; the receiver may delete the transfer.
    void finished();

private:
    friend class HttpSession;

    CURL *easy() const { return m_easy; }
    // From the session, outside libcurl's callbacks.
    void complete(CURLcode code);
    void reportData();

    static size_t onHeader(char *data, size_t size, size_t count, void *transfer);
    static size_t onBody(char *data, size_t size, size_t count, void *transfer);
    bool headerLine(const QByteArray &line);
    bool finishHead();
    // Ends the transfer from inside a callback with a failure of our own.
    void stopWith(Failure failure, const QString &text);
    void failNow(Failure failure, const QString &text);
    void onStallCheck();
    void progressed();
    void release();

    HttpRequest m_request;
    QPointer<HttpSession> m_session;
    CURL *m_easy = nullptr;
    curl_slist *m_fields = nullptr;
    char m_errorBuffer[CURL_ERROR_SIZE] = {};
    HeadHandler m_headHandler;
    BodyHandler m_bodyHandler;
    int m_stallTimeoutMs = 0;
    int m_connectTimeoutMs;
    int m_lowSpeedBytes = 0;
    int m_lowSpeedSeconds = 0;
    QTimer m_stallTimer;
    QElapsedTimer m_sinceProgress;

    bool m_running = false;
    HttpResponseHead m_head;
    bool m_inHead = false;
    bool m_headDone = false;
    int m_interimAnswers = 0;
    qint64 m_bodyBytes = 0;
    bool m_dataPending = false;
    Failure m_stopFailure = Failure::None;
    QString m_stopText;
    Failure m_failure = Failure::None;
    QString m_errorString;
};

} // namespace Kestrune

#endif // KESTRUNE_HTTPTRANSFER_H
