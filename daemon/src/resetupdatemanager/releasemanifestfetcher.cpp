#include "releasemanifestfetcher.h"
#include "downloader.h"
#include "releasemanifest.h"

#include <QDir>
#include <QFile>

namespace Kestrune {
namespace ResetUpdates {

ReleaseManifestFetcher::ReleaseManifestFetcher(bool insecure, QObject *parent)
    : QObject(parent)
    , m_downloader(new Downloader(insecure, 0, this))
{
    connect(m_downloader, &Downloader::prepareFinished, this, &ReleaseManifestFetcher::onPrepared);
    connect(m_downloader, &Downloader::downloadFinished, this, &ReleaseManifestFetcher::onFinished);
    connect(m_downloader, &Downloader::downloadCancelled, this,
            [this] { fail(QStringLiteral("%1: cancelled").arg(m_current)); });
    connect(m_downloader, &Downloader::error, this,
            [this](Enums::UpdateError, const QString &details) { fail(QStringLiteral("%1: %2").arg(m_current, details)); });
}

void ReleaseManifestFetcher::fetch(const QUrl &manifestUrl, const QUrl &signatureUrl, const QString &directory,
                                   const QString &manifestName, const QString &signatureName)
{
    m_downloader->setDownloadDir(directory);
    m_signatureUrl = signatureUrl;
    m_signatureName = signatureName;
    m_fetchingSignature = false;
    m_current = ReleaseManifest::FileName;
    start(manifestUrl, manifestName);
}

void ReleaseManifestFetcher::start(const QUrl &url, const QString &name)
{
    if (!m_downloader->setDownloadFile(name)) {
        fail(QStringLiteral("%1: cannot be stored as %2").arg(m_current, name));
        return;
    }
    // The downloader resumes what a file holds; these are fetched whole.
    if (m_downloader->fileExists() && !QFile::remove(m_downloader->fileName())) {
        fail(QStringLiteral("%1: cannot replace %2").arg(m_current, m_downloader->fileName()));
        return;
    }
    m_downloader->prepare(url);
}

void ReleaseManifestFetcher::onPrepared(qint64 size)
{
    if (size > ReleaseManifest::MaximumSize) {
        fail(QStringLiteral("%1: %2 bytes, more than a manifest can be").arg(m_current).arg(size));
        return;
    }
    m_downloader->download();
}

void ReleaseManifestFetcher::onFinished()
{
    if (m_fetchingSignature) {
        emit finished();
        return;
    }
    m_fetchingSignature = true;
    m_current = ReleaseManifest::SignatureFileName;
    // The downloader lets go of the manifest's file only after telling.
    QMetaObject::invokeMethod(this, [this] { start(m_signatureUrl, m_signatureName); }, Qt::QueuedConnection);
}

void ReleaseManifestFetcher::fail(const QString &reason)
{
    emit failed(reason);
}

} // namespace ResetUpdates
} // namespace Kestrune
