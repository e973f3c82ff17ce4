/*
 * Fetches the manifest and then its signature through one DocumentFetch. m_current records which
 * document is in flight, both to chain the requests and to name that document in messages. fetch()
 * resets the state and starts with the manifest. The second completion emits both documents.
 */
#include "releasemanifestfetcher.h"
#include "documentfetch.h"
#include "releasemanifest.h"

#include <QDebug>

namespace Kestrune {
namespace ResetUpdates {

ReleaseManifestFetcher::ReleaseManifestFetcher(bool insecure, QObject *parent)
    : QObject(parent)
    , m_fetch(new DocumentFetch(insecure, this))
{
    connect(m_fetch, &DocumentFetch::finished, this, &ReleaseManifestFetcher::onFetched);
    connect(m_fetch, &DocumentFetch::error, this, &ReleaseManifestFetcher::onError);
}

void ReleaseManifestFetcher::fetch(const QUrl &manifestUrl, const QUrl &signatureUrl)
{
    m_signatureUrl = signatureUrl;
    m_manifest.clear();
    m_current = ReleaseManifest::FileName;
    m_fetch->fetch(manifestUrl, ReleaseManifest::MaximumSize);
}

void ReleaseManifestFetcher::onFetched(const QByteArray &document)
{
    // The first completion stores the manifest and starts the signature request with the same size
    // limit.
    if (m_current == ReleaseManifest::FileName) {
        m_manifest = document;
        m_current = ReleaseManifest::SignatureFileName;
        m_fetch->fetch(m_signatureUrl, ReleaseManifest::MaximumSize);
        return;
    }
    emit finished(m_manifest, document);
}

void ReleaseManifestFetcher::onError(Enums::UpdateError code, const QString &details)
{
    // Missing credentials are told before the request goes out all the
    // same, as for the image; the answer decides.
    if (code == Enums::UpdateError::SsuError) {
        // An SsuError is only logged. The fetch goes on, and its completion or a later error
        // decides the outcome.
        qWarning() << "Fetching" << m_current << ":" << details;
        return;
    }
    emit failed(QStringLiteral("%1: %2").arg(m_current, details));
}

} // namespace ResetUpdates
} // namespace Kestrune
