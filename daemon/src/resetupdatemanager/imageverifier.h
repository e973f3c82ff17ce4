#ifndef KESTRUNE_RESETUPDATES_IMAGEVERIFIER_H
#define KESTRUNE_RESETUPDATES_IMAGEVERIFIER_H

#include <QByteArray>
#include <QString>

namespace Kestrune {
namespace ResetUpdates {

class ReleaseKeys;
class ReleaseManifest;

// Checks a downloaded image archive against the signed manifest kept beside
// it, before anything of it reaches the image partition.
class ImageVerifier
{
public:
    enum class Result {
        Verified,
        // The manifest is missing, unreadable, not signed by a trusted key
        // or for another release: the archive itself may be fine.
        ManifestRefused,
        // The archive is unreadable or differs from a manifest that holds.
        ArchiveRefused,
    };

    // Verifies the kept manifest with the keys, that it names the release
    // asked for, and the archive's size and SHA-256 against it. On failure,
    // error says why (without the common prefix).
    static Result verify(const QString &archive, const QString &manifestFile, const QString &signatureFile,
                       const ReleaseKeys &keys, const QString &version, const QString &model,
                       const QString &features, QString *error);

    // Size and lower-case hex SHA-256 of a file, read once front to back.
    static bool digest(const QString &file, qint64 *size, QByteArray *sha256, QString *error);

    // Reads a small file whole; false when it is missing or larger than
    // maximumSize.
    static bool readSmallFile(const QString &file, qint64 maximumSize, QByteArray *contents, QString *error);
};

} // namespace ResetUpdates
} // namespace Kestrune

#endif // KESTRUNE_RESETUPDATES_IMAGEVERIFIER_H
