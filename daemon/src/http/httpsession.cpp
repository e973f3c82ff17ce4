/*
 * Runs every transfer's libcurl easy handle on one multi handle from the Qt event loop. libcurl
 * reports through onSocket() which sockets to watch and through onTimer() when to call again. A
 * socket notifier or the single-shot timer then calls socketAction(), which lets libcurl work once
 * and hands over to collectResults(). That removes each finished handle and completes its
 * transfer, and only then emits the data and finished signals, iterating over QPointer copies so
 * that a transfer a receiver deleted is skipped.
 */
#include "httpsession.h"
#include "httptransfer.h"

#include <QCoreApplication>
#include <QDebug>
#include <QSocketNotifier>

namespace Kestrune {

namespace {

HttpSession *theSession = nullptr;

} // namespace

HttpSession *HttpSession::instance()
{
    if (!theSession) {
        // A function-local static, so libcurl's global setup runs once per process even if the
        // session is created again; a failed setup is logged, and the session is still built.
        static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
        if (!initialised)
            qWarning() << "libcurl could not be initialised";
        theSession = new HttpSession(QCoreApplication::instance());
    }
    return theSession;
}

HttpSession::HttpSession(QObject *parent)
    : QObject(parent)
    , m_multi(curl_multi_init())
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] { socketAction(CURL_SOCKET_TIMEOUT, 0); });
    curl_multi_setopt(m_multi, CURLMOPT_SOCKETFUNCTION, &HttpSession::onSocket);
    curl_multi_setopt(m_multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(m_multi, CURLMOPT_TIMERFUNCTION, &HttpSession::onTimer);
    curl_multi_setopt(m_multi, CURLMOPT_TIMERDATA, this);
    // HTTP/1.1 one request at a time per connection: a later request never
    // waits behind a stalled answer, and nothing is pipelined.
    curl_multi_setopt(m_multi, CURLMOPT_PIPELINING, long(CURLPIPE_NOTHING));
}

HttpSession::~HttpSession()
{
    // Works on a copy because abort() reaches remove(), which edits m_transfers.
    const QList<QPointer<HttpTransfer>> transfers = m_transfers;
    for (const QPointer<HttpTransfer> &transfer : transfers) {
        if (transfer)
            transfer->abort();
    }
    curl_multi_cleanup(m_multi);
    if (theSession == this)
        theSession = nullptr;
}

bool HttpSession::add(HttpTransfer *transfer)
{
    const CURLMcode code = curl_multi_add_handle(m_multi, transfer->easy());
    if (code != CURLM_OK) {
        qWarning() << "Request not started:" << curl_multi_strerror(code);
        return false;
    }
    m_transfers.append(transfer);
    return true;
}

void HttpSession::remove(HttpTransfer *transfer)
{
    if (m_inAction)
        qWarning() << "HTTP transfer removed from inside libcurl";
    curl_multi_remove_handle(m_multi, transfer->easy());
    m_transfers.removeAll(transfer);
}

int HttpSession::onSocket(CURL *, curl_socket_t socket, int what, void *session, void *)
{
    auto *self = static_cast<HttpSession *>(session);
    if (what == CURL_POLL_REMOVE)
        self->unwatch(socket);
    else
        self->watch(socket, what);
    return 0;
}

int HttpSession::onTimer(CURLM *, long timeoutMs, void *session)
{
    auto *self = static_cast<HttpSession *>(session);
    if (timeoutMs < 0)
        self->m_timer.stop();
    else
        self->m_timer.start(int(qMin(timeoutMs, long(24 * 3600 * 1000))));
    return 0;
}

void HttpSession::watch(curl_socket_t socket, int what)
{
    // operator[] creates an empty Watch the first time a socket is seen. A notifier is made once
    // per direction and afterwards only enabled or disabled as libcurl's wishes change;
    // CURL_POLL_IN, for example, disables the write notifier without deleting it.
    Watch &watch = m_watches[socket];
    const auto ensure = [this, socket](QSocketNotifier *&notifier, QSocketNotifier::Type type, int event) {
        if (!notifier) {
            notifier = new QSocketNotifier(socket, type, this);
            connect(notifier, &QSocketNotifier::activated, this,
                    [this, socket, event] { socketAction(socket, event); });
        }
        notifier->setEnabled(true);
    };
    if (what == CURL_POLL_IN || what == CURL_POLL_INOUT)
        ensure(watch.read, QSocketNotifier::Read, CURL_CSELECT_IN);
    else if (watch.read)
        watch.read->setEnabled(false);
    if (what == CURL_POLL_OUT || what == CURL_POLL_INOUT)
        ensure(watch.write, QSocketNotifier::Write, CURL_CSELECT_OUT);
    else if (watch.write)
        watch.write->setEnabled(false);
}

void HttpSession::unwatch(curl_socket_t socket)
{
    const Watch watch = m_watches.take(socket);
    // Perhaps inside its own signal: off now, gone later.
    for (QSocketNotifier *notifier : {watch.read, watch.write}) {
        if (!notifier)
            continue;
        notifier->setEnabled(false);
        // Disconnecting first means a notifier that fires before deleteLater() runs no longer
        // reaches socketAction() for a socket libcurl has dropped.
        notifier->disconnect(this);
        notifier->deleteLater();
    }
}

void HttpSession::socketAction(curl_socket_t socket, int events)
{
    int running = 0;
    // One call per wake-up: libcurl reads a bounded amount and returns, so
    // a fast or chatty server never keeps bus calls waiting.
    m_inAction = true;
    curl_multi_socket_action(m_multi, socket, events, &running);
    m_inAction = false;
    // Results are read after every wake-up, whether it came from a socket or from the timer.
    collectResults();
}

void HttpSession::collectResults()
{
    QList<QPointer<HttpTransfer>> done;
    int queued = 0;
    while (CURLMsg *message = curl_multi_info_read(m_multi, &queued)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        HttpTransfer *transfer = nullptr;
        // CURLINFO_PRIVATE returns the pointer that HttpTransfer::start() stored, mapping the
        // handle back to its transfer.
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char **>(&transfer));
        const CURLcode code = message->data.result;
        if (!transfer)
            continue;
        // The handle leaves the multi handle before complete(), because complete() frees it.
        curl_multi_remove_handle(m_multi, message->easy_handle);
        m_transfers.removeAll(transfer);
        transfer->complete(code);
        done.append(transfer);
    }
    // Receivers may abort, delete or start transfers from here on.
    const QList<QPointer<HttpTransfer>> active = m_transfers + done;
    for (const QPointer<HttpTransfer> &transfer : active) {
        if (transfer)
            transfer->reportData();
    }
    for (const QPointer<HttpTransfer> &transfer : qAsConst(done)) {
        if (transfer)
            emit transfer->finished();
    }
}

} // namespace Kestrune
