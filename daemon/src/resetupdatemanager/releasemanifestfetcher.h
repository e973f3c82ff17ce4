#ifndef KESTRUNE_RESETUPDATES_RELEASEMANIFESTFETCHER_H
#define KESTRUNE_RESETUPDATES_RELEASEMANIFESTFETCHER_H

#include <QObject>
#include <QString>
#include <QUrl>

namespace Kestrune {
namespace ResetUpdates {

class Downloader;

// Fetches a release's manifest and its signature, one after the other, into
// files beside the image download. They come through the image's own
// downloader code, so with the same credentials, client certificate and
// extra headers as the image.
class ReleaseManifestFetcher : public QObject
{
    Q_OBJECT

public:
    ReleaseManifestFetcher(bool insecure, QObject *parent = nullptr);

    // Fetches manifestUrl into directory/manifestName and signatureUrl into
    // directory/signatureName, replacing what those files held.
    void fetch(const QUrl &manifestUrl, const QUrl &signatureUrl, const QString &directory,
               const QString &manifestName, const QString &signatureName);

Q_SIGNALS:
    void finished();
    // Why, starting with the name of the document.
    void failed(const QString &reason);

private:
    void start(const QUrl &url, const QString &name);
    void onPrepared(qint64 size);
    void onFinished();
    void fail(const QString &reason);

    Downloader *m_downloader;
    QUrl m_signatureUrl;
    QString m_signatureName;
    // The document being fetched, as it is named in the messages.
    QString m_current;
    bool m_fetchingSignature = false;
};

} // namespace ResetUpdates
} // namespace Kestrune

#endif // KESTRUNE_RESETUPDATES_RELEASEMANIFESTFETCHER_H
