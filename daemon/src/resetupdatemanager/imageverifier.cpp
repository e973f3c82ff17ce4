/*
 * Decides whether a downloaded image archive may be used, by checking it against a signed
 * manifest. The manifest and its signature are read whole, with a size cap, and verified with the
 * release keys; the manifest must also name the requested version, model and features. Only then
 * is the archive read once, front to back, to get its size and SHA-256, which are compared with
 * the manifest's values. Failures before the archive is read are reported as ManifestRefused, and
 * later ones as ArchiveRefused.
 */
#include "imageverifier.h"
#include "filedescriptor.h"
#include "releasekeys.h"
#include "releasemanifest.h"

#include <QFile>
#include <QFileInfo>

#include <openssl/evp.h>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Kestrune {
namespace ResetUpdates {

namespace {

// A fixed 1 MiB read buffer keeps memory use the same however large the archive is.
constexpr size_t ReadSize = 1024 * 1024;

// error may be null; returning false lets callers write "return fail(...)".
bool fail(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

} // namespace

ImageVerifier::Result ImageVerifier::verify(const QString &archive, const QString &manifestFile, const QString &signatureFile,
                           const ReleaseKeys &keys, const QString &version, const QString &model,
                           const QString &features, QString *error)
{
    QByteArray document;
    QByteArray signature;
    // A manifest or signature that is missing, unreadable or over the cap refuses the manifest,
    // and the archive is never opened.
    if (!readSmallFile(manifestFile, ReleaseManifest::MaximumSize, &document, error)
        || !readSmallFile(signatureFile, ReleaseManifest::MaximumSize, &signature, error)) {
        return Result::ManifestRefused;
    }
    ReleaseManifest manifest;
    // Both manifest checks come before hashing, so a wrong or unsigned manifest costs no full read
    // of the archive.
    if (!ReleaseManifest::verify(document, signature, keys, &manifest, error)
        || !manifest.describes(version, model, features, error)) {
        return Result::ManifestRefused;
    }

    qint64 size = 0;
    QByteArray sha256;
    if (!digest(archive, &size, &sha256, error))
        return Result::ArchiveRefused;
    // Size and hash come from the same pass; the size is compared first so a truncated download is
    // reported by its byte count.
    if (size != manifest.imageSize()) {
        fail(error, QStringLiteral("the archive has %1 bytes, %2 gives %3")
                        .arg(size)
                        .arg(ReleaseManifest::FileName)
                        .arg(manifest.imageSize()));
        return Result::ArchiveRefused;
    }
    if (sha256 != manifest.imageSha256()) {
        fail(error, QStringLiteral("the SHA-256 of the archive differs from %1").arg(ReleaseManifest::FileName));
        return Result::ArchiveRefused;
    }
    return Result::Verified;
}

bool ImageVerifier::digest(const QString &file, qint64 *size, QByteArray *sha256, QString *error)
{
    const FileDescriptor source(::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC));
    if (!source.isValid())
        return fail(error, QStringLiteral("%1: %2").arg(file, FileDescriptor::errorText()));
    ::posix_fadvise(source.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    // The unique_ptr frees the context on every early return below.
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        return fail(error, QStringLiteral("SHA-256 is not available"));
    std::vector<unsigned char> buffer(ReadSize);
    qint64 total = 0;
    for (;;) {
        const ssize_t count = ::read(source.get(), buffer.data(), buffer.size());
        // An interrupted read is retried; any other error ends the digest.
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return fail(error, QStringLiteral("%1: %2").arg(file, FileDescriptor::errorText()));
        // A zero count is end of file; total then holds the whole file size.
        if (count == 0)
            break;
        if (EVP_DigestUpdate(context.get(), buffer.data(), size_t(count)) != 1)
            return fail(error, QStringLiteral("SHA-256 of %1 failed").arg(file));
        total += count;
    }
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), value, &length) != 1)
        return fail(error, QStringLiteral("SHA-256 of %1 failed").arg(file));
    *size = total;
    *sha256 = QByteArray(reinterpret_cast<const char *>(value), int(length)).toHex();
    return true;
}

bool ImageVerifier::readSmallFile(const QString &file, qint64 maximumSize, QByteArray *contents, QString *error)
{
    QFile input(file);
    if (!input.open(QIODevice::ReadOnly))
        return fail(error, QStringLiteral("%1: %2").arg(QFileInfo(file).fileName(), input.errorString()));
    // Reading one byte past the limit exposes a file that is too large: with a limit of 4096, a
    // 4097-byte read fails, while exactly 4096 bytes pass.
    const QByteArray data = input.read(maximumSize + 1);
    if (data.size() > maximumSize)
        return fail(error, QStringLiteral("%1 is larger than %2 bytes").arg(QFileInfo(file).fileName()).arg(maximumSize));
    *contents = data;
    return true;
}

} // namespace ResetUpdates
} // namespace Kestrune
