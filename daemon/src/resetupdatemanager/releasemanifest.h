#ifndef KESTRUNE_RESETUPDATES_RELEASEMANIFEST_H
#define KESTRUNE_RESETUPDATES_RELEASEMANIFEST_H

#include <QByteArray>
#include <QString>

namespace Kestrune {
namespace ResetUpdates {

class ReleaseKeys;

// The release server's signed description of one reset image, "release.json":
//   {"version": "5.0.0.20", "model": "kovra-one", "features": "core",
//    "image": {"name": "image.tar.gz", "size": 25165824, "sha256": "<64 hex digits>"}}
// with a detached signature over its exact bytes, "release.json.sig".
class ReleaseManifest
{
public:
    // Texts of every verification failure start with this.
    static const QString FailurePrefix;
    static const QString FileName;
    static const QString SignatureFileName;
    // Larger documents are not manifests.
    static constexpr qint64 MaximumSize = 64 * 1024;

    // Checks the signature with the keys, then parses. On failure, error
    // says why (without the prefix).
    static bool verify(const QByteArray &document, const QByteArray &signature, const ReleaseKeys &keys,
                       ReleaseManifest *manifest, QString *error);
    static bool parse(const QByteArray &document, ReleaseManifest *manifest, QString *error);

    // Compares the release the manifest names with the one asked for: an
    // older release signed by the same key must not pass as a newer one.
    bool describes(const QString &version, const QString &model, const QString &features, QString *error) const;

    QString version() const { return m_version; }
    QString model() const { return m_model; }
    QString features() const { return m_features; }
    QString imageName() const { return m_imageName; }
    qint64 imageSize() const { return m_imageSize; }
    // Lower-case hex.
    QByteArray imageSha256() const { return m_imageSha256; }

private:
    QString m_version;
    QString m_model;
    QString m_features;
    QString m_imageName;
    qint64 m_imageSize = -1;
    QByteArray m_imageSha256;
};

} // namespace ResetUpdates
} // namespace Kestrune

#endif // KESTRUNE_RESETUPDATES_RELEASEMANIFEST_H
