#ifndef KESTRUNE_RESETUPDATES_RELEASEMANIFESTFETCHER_H
#define KESTRUNE_RESETUPDATES_RELEASEMANIFESTFETCHER_H

#include "enums.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

namespace Kestrune {
namespace ResetUpdates {

class DocumentFetch;

// Fetches a release's manifest and its signature, one after the other, into
// memory. They come through the image download's own client, so with the
// same credentials, client certificate and extra headers as the image.
class ReleaseManifestFetcher : public QObject
{
    Q_OBJECT

public:
    explicit ReleaseManifestFetcher(bool insecure, QObject *parent = nullptr);

    void fetch(const QUrl &manifestUrl, const QUrl &signatureUrl);

Q_SIGNALS:
    void finished(const QByteArray &manifest, const QByteArray &signature);
    // Why, starting with the name of the document.
    void failed(const QString &reason);

private:
    void onFetched(const QByteArray &document);
    void onError(Enums::UpdateError code, const QString &details);

    DocumentFetch *m_fetch;
    QUrl m_signatureUrl;
    QByteArray m_manifest;
    // The document being fetched, as it is named in the messages.
    QString m_current;
};

} // namespace ResetUpdates
} // namespace Kestrune

#endif // KESTRUNE_RESETUPDATES_RELEASEMANIFESTFETCHER_H
