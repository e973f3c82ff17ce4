/*
 * Loads the PEM public keys of one directory and checks signatures with them. load() lists every
 * entry and hands each to refusal(), which opens it without following links and checks type,
 * owner, mode and size on that open descriptor. refusal() then reads the file, parses it and vets
 * the key type and strength. Accepted keys are kept with their path in load order. verify() tries
 * them one by one through verifyWith(), which sets up a fresh digest verification for each key.
 */
#include "releasekeys.h"
#include "filedescriptor.h"

#include <QDebug>
#include <QDir>
#include <QFile>

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Kestrune {
namespace ResetUpdates {

namespace {

// Far beyond any PEM public key; keeps a huge file from being read whole.
constexpr qint64 MaximumKeyFileSize = 64 * 1024;
// RSA keys with fewer bits than this are refused by refusal().
constexpr int MinimumRsaBits = 2048;

// Reads the EC key's "group" parameter as text, sized by the returned length. A failed query gives
// an empty string, which matches neither accepted curve.
QString curveName(EVP_PKEY *key)
{
    char name[64] = {};
    size_t length = 0;
    if (EVP_PKEY_get_utf8_string_param(key, "group", name, sizeof(name), &length) != 1)
        return QString();
    return QString::fromLatin1(name, int(length));
}

} // namespace

const QString ReleaseKeys::DefaultDirectory = QStringLiteral("/etc/kestrune/release-keys");

ReleaseKeys ReleaseKeys::load(const QString &directory)
{
    ReleaseKeys keys;
    const QDir dir(directory);
    // Hidden and system entries count as well. Sorting by name fixes the order in which verify()
    // tries the keys. A missing or empty directory gives an empty list.
    const QStringList entries =
        dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    // Set from the number of entries, not of usable keys, so one rejected file still makes
    // verification required.
    keys.m_required = !entries.isEmpty();
    for (const QString &entry : entries) {
        const QString path = dir.filePath(entry);
        std::shared_ptr<EVP_PKEY> key;
        const QString why = refusal(path, &key);
        if (!why.isEmpty()) {
            qWarning() << "Ignoring release key" << path << ":" << why;
            continue;
        }
        keys.m_keys.append({path, key});
    }
    // Required but empty: verify() then returns false for every signature, since its loop has no
    // key to try.
    if (keys.m_required && keys.m_keys.isEmpty())
        qWarning() << "No usable release key in" << directory << ": every reset image will be refused";
    return keys;
}

QString ReleaseKeys::refusal(const QString &path, std::shared_ptr<EVP_PKEY> *key)
{
    // Not following a link: the link's target could be anyone's file.
    const FileDescriptor file(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.isValid())
        return FileDescriptor::errorText();
    struct stat status;
    // The checks below use the descriptor that is read from, not the path, so they describe the
    // very file parsed.
    if (::fstat(file.get(), &status) != 0)
        return FileDescriptor::errorText();
    if (!S_ISREG(status.st_mode))
        return QStringLiteral("not a regular file");
    if (status.st_uid != 0)
        return QStringLiteral("not owned by root");
    if (status.st_mode & (S_IWGRP | S_IWOTH))
        return QStringLiteral("writable by others than root");
    // Checked before the buffer is allocated, which also keeps the int conversion below in range.
    if (status.st_size > MaximumKeyFileSize)
        return QStringLiteral("too large for a public key");

    QByteArray pem(int(status.st_size), '\0');
    qint64 done = 0;
    // read() may return less than asked. The loop retries on EINTR and stops at end of file or
    // when the buffer is full.
    while (done < pem.size()) {
        const ssize_t count = ::read(file.get(), pem.data() + done, size_t(pem.size() - done));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return FileDescriptor::errorText();
        if (count == 0)
            break;
        done += count;
    }
    // A file that shrank after fstat keeps only the bytes actually read.
    pem.truncate(int(done));

    const std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.constData(), pem.size()), BIO_free);
    // EVP_PKEY_free is the deleter, so copies of ReleaseKeys share one key and free it with the
    // last copy.
    std::shared_ptr<EVP_PKEY> parsed(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
    if (!parsed)
        return QStringLiteral("not a PEM public key");

    // Only three key types pass: ECDSA on P-256 or P-384, and RSA of at least MinimumRsaBits.
    switch (EVP_PKEY_get_base_id(parsed.get())) {
    case EVP_PKEY_ED25519:
        break;
    case EVP_PKEY_EC: {
        const QString curve = curveName(parsed.get());
        if (curve != QLatin1String(SN_X9_62_prime256v1) && curve != QLatin1String(SN_secp384r1))
            return QStringLiteral("ECDSA key on curve %1, not P-256 or P-384").arg(curve);
        break;
    }
    case EVP_PKEY_RSA:
        if (EVP_PKEY_get_bits(parsed.get()) < MinimumRsaBits)
            return QStringLiteral("RSA key of %1 bits, fewer than %2").arg(EVP_PKEY_get_bits(parsed.get())).arg(MinimumRsaBits);
        break;
    default:
        return QStringLiteral("not an Ed25519, ECDSA or RSA key");
    }
    *key = parsed;
    // An empty text means the file was accepted; only then has *key been set.
    return QString();
}

bool ReleaseKeys::verify(const QByteArray &data, const QByteArray &signature, QString *keyFile) const
{
    // Keys are tried in load order, and the first one that verifies names keyFile.
    for (const Key &key : m_keys) {
        if (verifyWith(key.key.get(), data, signature)) {
            if (keyFile)
                *keyFile = key.fileName;
            return true;
        }
    }
    return false;
}

bool ReleaseKeys::verifyWith(EVP_PKEY *key, const QByteArray &data, const QByteArray &signature)
{
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context)
        return false;
    // Ed25519 hashes the message itself and takes no digest.
    const EVP_MD *digest = EVP_PKEY_get_base_id(key) == EVP_PKEY_ED25519 ? nullptr : EVP_sha256();
    // Filled in by EVP_DigestVerifyInit and owned by context; it is needed to set the RSA padding.
    EVP_PKEY_CTX *keyContext = nullptr;
    if (EVP_DigestVerifyInit(context.get(), &keyContext, digest, nullptr, key) != 1)
        return false;
    // PKCS#1 v1.5 padding is set explicitly for RSA. If it cannot be set, the signature is
    // refused.
    if (EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA && EVP_PKEY_CTX_set_rsa_padding(keyContext, RSA_PKCS1_PADDING) != 1)
        return false;
    // Only a result of exactly 1 passes. 0 means a bad signature and negative values are errors,
    // so both give false.
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char *>(signature.constData()),
                            size_t(signature.size()), reinterpret_cast<const unsigned char *>(data.constData()),
                            size_t(data.size()))
        == 1;
}

} // namespace ResetUpdates
} // namespace Kestrune
