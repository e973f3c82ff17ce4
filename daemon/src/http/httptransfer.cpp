/*
 * Runs one HTTP request on the shared session and checks the answer strictly as it arrives.
 * start() refuses bad requests before libcurl sees them, then sets up an easy handle and adds it
 * to HttpSession. libcurl then feeds onHeader() line by line and onBody() with body blocks, and
 * these pass them on to the head and body handlers. A step that finds a problem records it through
 * stopWith() and makes libcurl stop. complete(), called by the session, turns libcurl's result or
 * the recorded reason into a Failure and a text. finished comes from the session after complete(),
 * from failNow() on a later pass, or from the stall check.
 */
#include "httptransfer.h"
#include "httpsession.h"

#include <QDebug>

#include <cerrno>
#include <cstring>

namespace Kestrune {

namespace {

// A host's addresses are raced: the next family is tried this long after
// the first one without an answer, so a network that silently drops one
// family costs a moment, not the whole connect time-out.
constexpr long HappyEyeballsMs = 200;
// For the TCP and TLS handshakes of one connection, all addresses together.
constexpr int DefaultConnectTimeoutMs = 20000;
// Some interim answers are normal (100 Continue, 103 Early Hints); a server
// that sends more keeps the request from ever being answered.
constexpr int MaxInterimAnswers = 10;
// The number of header fields allowed in one head; each status line, including an interim one,
// starts the count again.
constexpr int MaxHeadLines = 200;

bool hasBareControl(const QByteArray &text)
{
    for (const char c : text) {
        if (c == '\r' || c == '\n' || c == '\0')
            return true;
    }
    return false;
}

QByteArray wireField(const QPair<QByteArray, QByteArray> &field)
{
    // libcurl sends "Name;" as a field with an empty value; "Name:" would
    // drop the field.
    if (field.second.isEmpty())
        return field.first + ';';
    // unsafeField() has already checked the name and value for CR, LF and NUL before this runs.
    return field.first + ": " + field.second;
}

} // namespace

HttpTransfer::HttpTransfer(const HttpRequest &request, QObject *parent)
    : QObject(parent)
    , m_request(request)
    , m_connectTimeoutMs(DefaultConnectTimeoutMs)
{
    m_stallTimer.setSingleShot(true);
    connect(&m_stallTimer, &QTimer::timeout, this, &HttpTransfer::onStallCheck);
}

HttpTransfer::~HttpTransfer()
{
    abort();
}

void HttpTransfer::setLowSpeedFloor(int bytesPerSecond, int seconds)
{
    m_lowSpeedBytes = bytesPerSecond;
    m_lowSpeedSeconds = seconds;
}

void HttpTransfer::start()
{
    // Restarting drops any previous handle and clears every result, so one object can run the
    // request again.
    abort();
    m_head = HttpResponseHead();
    m_inHead = false;
    m_headDone = false;
    m_interimAnswers = 0;
    m_bodyBytes = 0;
    m_dataPending = false;
    m_stopFailure = Failure::None;
    m_stopText.clear();
    m_failure = Failure::None;
    m_errorString.clear();
    m_running = true;

    // These refusals come before any libcurl handle exists, and failNow() reports them
    // asynchronously like any other failure.
    if (!HttpRequest::isSupported(m_request.url)) {
        failNow(Failure::Refused, QStringLiteral("Protocol \"%1\" is unknown").arg(m_request.url.scheme()));
        return;
    }
    const QByteArray unsafe = m_request.unsafeField();
    if (!unsafe.isEmpty()) {
        failNow(Failure::Refused,
                QStringLiteral("Request header %1 would break the request").arg(QString::fromLatin1(unsafe)));
        return;
    }

    m_easy = curl_easy_init();
    if (!m_easy) {
        failNow(Failure::Other, QStringLiteral("Out of memory"));
        return;
    }
    // CURLOPT_PRIVATE lets HttpSession::collectResults() find this object from the finished
    // handle.
    curl_easy_setopt(m_easy, CURLOPT_PRIVATE, this);
    curl_easy_setopt(m_easy, CURLOPT_ERRORBUFFER, m_errorBuffer);
    // NOSIGNAL keeps libcurl from using signals, such as for name-resolution time-outs.
    curl_easy_setopt(m_easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(m_easy, CURLOPT_URL, m_request.url.toEncoded().constData());
    curl_easy_setopt(m_easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(m_easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    // Redirects are not followed, so a 3xx answer reaches the head handler like any other.
    curl_easy_setopt(m_easy, CURLOPT_FOLLOWLOCATION, 0L);
    if (m_request.method == HttpRequest::Method::Head)
        curl_easy_setopt(m_easy, CURLOPT_NOBODY, 1L);
    // The body is written as the server sent it.
    curl_easy_setopt(m_easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);

    // TLS 1.2 is the oldest version accepted; with verifyPeer off, both the certificate chain
    // check and the host name check are off.
    curl_easy_setopt(m_easy, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(m_easy, CURLOPT_SSL_VERIFYPEER, m_request.verifyPeer ? 1L : 0L);
    curl_easy_setopt(m_easy, CURLOPT_SSL_VERIFYHOST, m_request.verifyPeer ? 2L : 0L);

    curl_easy_setopt(m_easy, CURLOPT_CONNECTTIMEOUT_MS, long(m_connectTimeoutMs));
    curl_easy_setopt(m_easy, CURLOPT_HAPPY_EYEBALLS_TIMEOUT_MS, HappyEyeballsMs);
    // The floor applies only when both values are positive. libcurl then ends a transfer that
    // stays below that many bytes per second for that many seconds, and complete() maps this to
    // TooSlow.
    if (m_lowSpeedBytes > 0 && m_lowSpeedSeconds > 0) {
        curl_easy_setopt(m_easy, CURLOPT_LOW_SPEED_LIMIT, long(m_lowSpeedBytes));
        curl_easy_setopt(m_easy, CURLOPT_LOW_SPEED_TIME, long(m_lowSpeedSeconds));
    }
    // Fewer, larger reads: the body goes to the file in large blocks anyway.
    curl_easy_setopt(m_easy, CURLOPT_BUFFERSIZE, long(CURL_MAX_READ_SIZE));

    // No Accept or Expect of libcurl's own: the request is what the daemon
    // asked for.
    m_fields = curl_slist_append(m_fields, "Accept:");
    m_fields = curl_slist_append(m_fields, "Expect:");
    for (const auto &field : qAsConst(m_request.fields))
        m_fields = curl_slist_append(m_fields, wireField(field).constData());
    curl_easy_setopt(m_easy, CURLOPT_HTTPHEADER, m_fields);

    curl_easy_setopt(m_easy, CURLOPT_HEADERFUNCTION, &HttpTransfer::onHeader);
    curl_easy_setopt(m_easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(m_easy, CURLOPT_WRITEFUNCTION, &HttpTransfer::onBody);
    curl_easy_setopt(m_easy, CURLOPT_WRITEDATA, this);

    m_session = HttpSession::instance();
    // If the session refuses the handle, release() frees it and the field list before the failure
    // is reported.
    if (!m_session->add(this)) {
        release();
        failNow(Failure::Other, QStringLiteral("Request could not be started"));
        return;
    }
    m_sinceProgress.start();
    // Stall checking starts only once the handle is running, and only when a stall time-out is
    // set.
    if (m_stallTimeoutMs > 0)
        m_stallTimer.start(m_stallTimeoutMs);
}

void HttpTransfer::abort()
{
    m_stallTimer.stop();
    // Clearing m_running also silences a queued failNow() report, so an aborted transfer emits no
    // finished.
    m_running = false;
    m_dataPending = false;
    release();
}

void HttpTransfer::release()
{
    if (m_easy) {
        // The handle leaves the session before it is freed, so the multi handle never holds a
        // freed easy handle.
        if (m_session)
            m_session->remove(this);
        curl_easy_cleanup(m_easy);
        m_easy = nullptr;
    }
    if (m_fields) {
        curl_slist_free_all(m_fields);
        m_fields = nullptr;
    }
}

void HttpTransfer::failNow(Failure failure, const QString &text)
{
    m_stallTimer.stop();
    m_failure = failure;
    // The failure and its text are set at once, so they can be read even before finished arrives.
    m_errorString = text;
    // Always later, never from inside the caller's own call.
    QTimer::singleShot(0, this, [this] {
        if (!m_running)
            return;
        m_running = false;
        emit finished();
    });
}

void HttpTransfer::onStallCheck()
{
    if (!m_running || m_stallTimeoutMs <= 0)
        return;
    const qint64 idle = m_sinceProgress.elapsed();
    // The timer is a check, not a deadline: after progress it is rearmed for the time that is
    // left, so a 30000 ms limit with 12000 ms idle waits 18000 ms more.
    if (idle < m_stallTimeoutMs) {
        m_stallTimer.start(int(m_stallTimeoutMs - idle));
        return;
    }
    // The handle is released first, so the session never completes it and this is the only
    // finished; a 30000 ms limit reads "No data for 30 s".
    release();
    m_failure = Failure::Stalled;
    m_errorString = QStringLiteral("No data for %1 s").arg(m_stallTimeoutMs / 1000);
    m_running = false;
    emit finished();
}

void HttpTransfer::progressed()
{
    m_sinceProgress.restart();
}

void HttpTransfer::stopWith(Failure failure, const QString &text)
{
    // Only the first reason is kept, so later checks cannot overwrite what stopped the transfer.
    if (m_stopFailure == Failure::None) {
        m_stopFailure = failure;
        m_stopText = text;
    }
}

size_t HttpTransfer::onHeader(char *data, size_t size, size_t count, void *transfer)
{
    auto *self = static_cast<HttpTransfer *>(transfer);
    const size_t length = size * count;
    if (self->m_stopFailure != Failure::None)
        return 0;
    // Returning anything other than length makes libcurl end the transfer with an error;
    // complete() then reports the stopWith() reason instead of libcurl's.
    return self->headerLine(QByteArray::fromRawData(data, int(length))) ? length : 0;
}

bool HttpTransfer::headerLine(const QByteArray &raw)
{
    // Trailers of a chunked body come here as well; they are not looked at.
    if (m_headDone)
        return true;
    if (!raw.endsWith("\r\n")) {
        stopWith(Failure::Malformed, QStringLiteral("Malformed HTTP response: header line without CRLF"));
        return false;
    }
    const QByteArray line = raw.left(raw.size() - 2);
    if (hasBareControl(line)) {
        stopWith(Failure::Malformed, QStringLiteral("Malformed HTTP response: control character in the head"));
        return false;
    }
    if (!m_inHead) {
        // The status line: "HTTP/1.1 206 Partial Content".
        const bool versionOk = line.startsWith("HTTP/1.1 ") || line.startsWith("HTTP/1.0 ");
        // For "HTTP/1.1 206 Partial Content" the code is "206", byte 12 is a blank and the reason
        // is "Partial Content". "HTTP/1.1 200" with no reason is also accepted, while "HTTP/1.1
        // 20x" is refused.
        const QByteArray code = line.mid(9, 3);
        bool ok = versionOk && code.size() == 3 && (line.size() == 12 || line.at(12) == ' ');
        for (const char c : code)
            ok = ok && c >= '0' && c <= '9';
        if (!ok) {
            stopWith(Failure::Malformed, QStringLiteral("Malformed HTTP response: bad status line"));
            return false;
        }
        // Each status line starts a new head, so the fields of interim answers are dropped.
        m_head = HttpResponseHead();
        m_head.status = code.toInt();
        m_head.reason = line.mid(13);
        m_inHead = true;
        return true;
    }
    if (line.isEmpty())
        return finishHead();
    if (m_head.fields.size() >= MaxHeadLines) {
        stopWith(Failure::Malformed, QStringLiteral("Malformed HTTP response: too many header fields"));
        return false;
    }
    const int colon = line.indexOf(':');
    // A folded line (leading blank) or a name with blanks is how requests
    // and answers are smuggled past one reader and not another.
    if (colon <= 0 || line.at(0) == ' ' || line.at(0) == '\t' || line.left(colon).contains(' ')
        || line.left(colon).contains('\t')) {
        stopWith(Failure::Malformed, QStringLiteral("Malformed HTTP response: bad header line"));
        return false;
    }
    // The value is kept without surrounding blanks, and the name exactly as sent.
    m_head.fields.append({line.left(colon), line.mid(colon + 1).trimmed()});
    return true;
}

bool HttpTransfer::finishHead()
{
    m_inHead = false;
    if (m_head.status < 200) {
        // Interim: the final answer is still to come. It is no progress.
        if (++m_interimAnswers > MaxInterimAnswers) {
            stopWith(Failure::Malformed,
                     QStringLiteral("Malformed HTTP response: more than %1 interim answers").arg(MaxInterimAnswers));
            return false;
        }
        return true;
    }
    // Framing that two readers could take differently ends the request.
    const int encodings = m_head.fieldCount("Transfer-Encoding");
    // Only a single Transfer-Encoding of exactly "chunked" passes, so "gzip, chunked" or two such
    // fields end the request.
    if (encodings > 1
        || (encodings == 1 && m_head.field("Transfer-Encoding").compare("chunked", Qt::CaseInsensitive) != 0)) {
        stopWith(Failure::Malformed, QStringLiteral("Malformed HTTP response: unsupported Transfer-Encoding"));
        return false;
    }
    if (encodings == 1 && m_head.hasField("Content-Length")) {
        stopWith(Failure::Malformed, QStringLiteral("Malformed HTTP response: both Transfer-Encoding and Content-Length"));
        return false;
    }
    if (m_head.fieldCount("Content-Length") > 1) {
        stopWith(Failure::Malformed, QStringLiteral("Malformed HTTP response: more than one Content-Length"));
        return false;
    }
    if (encodings == 1) {
        // Whatever follows a chunked body on this connection is not trusted
        // to be the next answer.
        curl_easy_setopt(m_easy, CURLOPT_FORBID_REUSE, 1L);
    }
    m_headDone = true;
    // The completed head counts as progress for the stall check; m_headDone is set first so that
    // onBody() accepts data from now on.
    progressed();
    if (m_headHandler && !m_headHandler(m_head)) {
        stopWith(Failure::Stopped, QString());
        return false;
    }
    return true;
}

size_t HttpTransfer::onBody(char *data, size_t size, size_t count, void *transfer)
{
    auto *self = static_cast<HttpTransfer *>(transfer);
    const size_t length = size * count;
    // Body bytes that arrive before a final head, or after a stop, are refused, which ends the
    // transfer.
    if (self->m_stopFailure != Failure::None || !self->m_headDone)
        return 0;
    if (length == 0)
        return 0;
    self->progressed();
    self->m_bodyBytes += qint64(length);
    // m_dataPending only marks that something came; reportData() turns any number of blocks in one
    // wake-up into a single dataArrived.
    self->m_dataPending = true;
    if (self->m_bodyHandler && !self->m_bodyHandler(data, qint64(length))) {
        self->stopWith(Failure::Stopped, QString());
        return 0;
    }
    return length;
}

void HttpTransfer::reportData()
{
    if (!m_dataPending)
        return;
    m_dataPending = false;
    emit dataArrived();
}

void HttpTransfer::complete(CURLcode code)
{
    m_stallTimer.stop();
    m_running = false;
    // The error buffer holds libcurl's detailed text when libcurl wrote one; otherwise the generic
    // text for the code is used.
    const QString curlText = QString::fromLocal8Bit(m_errorBuffer[0] ? m_errorBuffer : curl_easy_strerror(code));
    long osErrno = 0;
    // The OS error must be read before the handle is freed below.
    curl_easy_getinfo(m_easy, CURLINFO_OS_ERRNO, &osErrno);
    curl_easy_cleanup(m_easy);
    m_easy = nullptr;
    if (m_fields) {
        curl_slist_free_all(m_fields);
        m_fields = nullptr;
    }

    // A recorded stop takes precedence, since libcurl's own code then only says that the callback
    // refused.
    if (m_stopFailure != Failure::None) {
        m_failure = m_stopFailure;
        m_errorString = m_stopText;
        return;
    }
    m_errorString = curlText;
    switch (code) {
    case CURLE_OK:
        // A clean end without a final head means the server sent nothing usable.
        m_failure = m_headDone ? Failure::None : Failure::Malformed;
        if (!m_headDone)
            m_errorString = QStringLiteral("Malformed HTTP response: no answer");
        else
            m_errorString.clear();
        return;
    case CURLE_COULDNT_RESOLVE_HOST:
        m_failure = Failure::HostNotFound;
        m_errorString = QStringLiteral("Host %1 not found").arg(m_request.url.host());
        return;
    case CURLE_COULDNT_CONNECT:
        m_failure = Failure::ConnectFailed;
        // Only a refused connection gets its own text; other connect failures keep libcurl's.
        if (osErrno == ECONNREFUSED)
            m_errorString = QStringLiteral("Connection refused");
        return;
    case CURLE_OPERATION_TIMEDOUT:
        // libcurl's low-speed abort and a connect time-out share one code, and only the text tells
        // them apart.
        m_failure = curlText.startsWith(QLatin1String("Operation too slow")) ? Failure::TooSlow : Failure::ConnectTimeout;
        return;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        m_failure = Failure::Certificate;
        return;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
        m_failure = Failure::Tls;
        return;
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
        m_failure = Failure::Closed;
        return;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_HTTP2:
    case CURLE_UNSUPPORTED_PROTOCOL:
        m_failure = Failure::Malformed;
        m_errorString = QStringLiteral("Malformed HTTP response: %1").arg(curlText);
        return;
    default:
        m_failure = Failure::Other;
        return;
    }
}

} // namespace Kestrune
