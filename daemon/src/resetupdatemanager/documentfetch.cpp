/*
 * Runs one HttpTransfer at a time, built by RequestBuilder. The body is gathered in memory through
 * a handler that refuses it past maxSize. When the transfer ends, the size check, a transport
 * failure or the HTTP status becomes one error(); otherwise the body goes to finished(). cancel()
 * aborts and disconnects the transfer and defers its deletion.
 */
#include "documentfetch.h"
#include "httptransfer.h"
#include "ssuintegration.h"
#include "transferfailure.h"

#include <QDebug>

namespace Kestrune {
namespace ResetUpdates {

namespace {

// Default stall timeout of 30 seconds, in milliseconds.
constexpr int DefaultStallTimeoutMs = 30000;

} // namespace

DocumentFetch::DocumentFetch(bool insecure, QObject *parent)
    : QObject(parent)
    , m_ssu(new SsuIntegration(this))
    , m_requests(m_ssu, insecure)
    , m_stallTimeoutMs(DefaultStallTimeoutMs)
{
}

DocumentFetch::~DocumentFetch()
{
    // Aborts a running transfer so that nothing reaches a destroyed object.
    cancel();
}

bool DocumentFetch::isRunning() const
{
    return m_transfer && m_transfer->isRunning();
}

void DocumentFetch::cancel()
{
    if (!m_transfer)
        return;
    m_transfer->abort();
    m_transfer->disconnect(this);
    m_transfer.release()->deleteLater();
}

void DocumentFetch::fetch(const QUrl &url, qint64 maxSize)
{
    // A new fetch drops the previous one without any signal.
    cancel();
    m_document.clear();
    m_maxSize = maxSize;
    m_tooLarge = false;
    QString credentialsProblem;
    const HttpRequest request = m_requests.build(HttpRequest::Method::Get, url, &credentialsProblem);
    // Reported, but the request is still sent, so a finished() or another error() can follow this
    // one.
    if (!credentialsProblem.isEmpty())
        emit error(Enums::UpdateError::SsuError, credentialsProblem);

    m_transfer = std::make_unique<HttpTransfer>(request);
    m_transfer->setStallTimeout(m_stallTimeoutMs);
    m_transfer->setBodyHandler([this](const char *data, qint64 size) {
        // A chunk that would pass the limit is refused whole. For example, with maxSize 4194304,
        // 4194000 bytes held and a 500-byte chunk, 4194500 exceeds the limit; a total exactly
        // equal to maxSize is still accepted.
        if (m_document.size() + size > m_maxSize) {
            m_tooLarge = true;
            return false;
        }
        m_document.append(data, int(size));
        return true;
    });
    connect(m_transfer.get(), &HttpTransfer::finished, this, &DocumentFetch::onFinished);
    m_transfer->start();
}

void DocumentFetch::onFinished()
{
    const HttpTransfer &transfer = *m_transfer;
    const QUrl url = transfer.request().url;
    Enums::UpdateError code = Enums::UpdateError::NoError;
    QString details;
    // Checked first, so an oversized body is reported as such whatever the transfer itself says.
    if (m_tooLarge) {
        code = Enums::UpdateError::NetworkError;
        details = QStringLiteral("Release server sent more than %1 bytes for %2").arg(m_maxSize).arg(url.toString());
    } else if (transfer.failure() != HttpTransfer::Failure::None) {
        code = TransferFailure::code(transfer);
        details = TransferFailure::text(transfer);
    } else if (transfer.head().status >= 400) {
        code = Enums::UpdateError::NetworkError;
        details = QStringLiteral("Error transferring %1 - server replied: %2")
                      .arg(url.toString(), QString::fromLatin1(transfer.head().reason));
    } else if (transfer.head().status != 200) {
        // Redirects are not followed.
        code = Enums::UpdateError::NetworkError;
        // Any other status except 200, such as a 3xx redirect or 204, is also a failure.
        details = QStringLiteral("Unexpected answer of the release server: %1 %2")
                      .arg(transfer.head().status)
                      .arg(QString::fromLatin1(transfer.head().reason));
    }
    // The URL and details are already copied, so the transfer can be released before the signals;
    // a slot may then start a new fetch.
    cancel();
    if (code != Enums::UpdateError::NoError) {
        qWarning() << "Fetching" << url << "failed:" << details;
        emit error(code, details);
        return;
    }
    // Copied and cleared, so this object does not keep the document once it has been handed over.
    const QByteArray document = m_document;
    m_document.clear();
    emit finished(document);
}

} // namespace ResetUpdates
} // namespace Kestrune
