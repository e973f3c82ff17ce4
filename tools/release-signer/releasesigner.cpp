/*
 * Generates release key pairs and signs release manifests with OpenSSL. makeKeyPair generates a
 * key of the chosen type, PEM-encodes both halves into memory BIOs, then creates the two files
 * exclusively so no existing file is overwritten. signRelease loads the PEM private key, takes the
 * image archive's size and SHA-256 through ImageVerifier::digest, builds an indented JSON manifest
 * from them and the release fields, signs its exact bytes and replaces the signature file and then
 * the manifest. The helpers fail, writeNewFile and replaceFile put a message in *error on each
 * failure path when error is non-null.
 */
#include "releasesigner.h"

#include "imageverifier.h"
#include "releasemanifest.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QSaveFile>

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <fcntl.h>
#include <memory>
#include <unistd.h>

using Kestrune::ResetUpdates::ImageVerifier;
using Kestrune::ResetUpdates::ReleaseManifest;

namespace {

using KeyPointer = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using BioPointer = std::unique_ptr<BIO, decltype(&BIO_free)>;

// Stores the text only when the caller passed an error pointer, and returns false so callers can
// write "return fail(...)".
bool fail(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

// Returns an owning pointer that holds null when OpenSSL key generation fails; the RSA size is
// passed as size_t because EVP_PKEY_Q_keygen reads it through varargs.
KeyPointer generate(ReleaseSigner::KeyType type)
{
    EVP_PKEY *key = nullptr;
    switch (type) {
    case ReleaseSigner::KeyType::Ed25519:
        key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
        break;
    case ReleaseSigner::KeyType::EcdsaP256:
        key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
        break;
    case ReleaseSigner::KeyType::EcdsaP384:
        key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-384");
        break;
    case ReleaseSigner::KeyType::Rsa3072:
        key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t(3072));
        break;
    }
    return KeyPointer(key, EVP_PKEY_free);
}

// Copies the BIO's memory buffer, so the returned bytes stay valid after the BIO is freed.
QByteArray bioContents(BIO *bio)
{
    char *data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    return QByteArray(data, int(length));
}

// Creates the file only when nothing has the name yet.
bool writeNewFile(const QString &path, const QByteArray &data, mode_t mode, QString *error)
{
    // O_EXCL makes open fail with EEXIST when the path already exists, and mode applies only at
    // creation, reduced by the umask.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0)
        return fail(error, QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(::strerror(errno))));
    QFile file;
    // QFile takes over fd through AutoCloseHandle; fsync makes the data reach disk before success
    // is reported.
    const bool written = file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)
        && file.write(data) == data.size() && file.flush() && ::fsync(fd) == 0;
    file.close();
    if (!written) {
        ::unlink(QFile::encodeName(path).constData());
        return fail(error, QStringLiteral("%1: cannot write").arg(path));
    }
    return true;
}

bool replaceFile(const QString &path, const QByteArray &data, QString *error)
{
    // QSaveFile writes to a temporary file and renames it over path on commit, so readers see
    // either the old or the new contents whole.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit())
        return fail(error, QStringLiteral("%1: %2").arg(path, file.errorString()));
    return true;
}

} // namespace

bool ReleaseSigner::parseKeyType(const QString &name, KeyType *type)
{
    // Exact, case-sensitive match; *type is left unchanged when false is returned.
    if (name == QLatin1String("ed25519"))
        *type = KeyType::Ed25519;
    else if (name == QLatin1String("p256"))
        *type = KeyType::EcdsaP256;
    else if (name == QLatin1String("p384"))
        *type = KeyType::EcdsaP384;
    else if (name == QLatin1String("rsa"))
        *type = KeyType::Rsa3072;
    else
        return false;
    return true;
}

bool ReleaseSigner::makeKeyPair(KeyType type, const QString &privateKeyFile, const QString &publicKeyFile,
                                QString *error)
{
    const KeyPointer key = generate(type);
    if (!key)
        return fail(error, QStringLiteral("key generation failed"));
    const BioPointer privatePem(BIO_new(BIO_s_mem()), BIO_free);
    const BioPointer publicPem(BIO_new(BIO_s_mem()), BIO_free);
    // The private key is written unencrypted, since no cipher or passphrase is given.
    if (!privatePem || !publicPem
        || PEM_write_bio_PrivateKey(privatePem.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1
        || PEM_write_bio_PUBKEY(publicPem.get(), key.get()) != 1) {
        return fail(error, QStringLiteral("cannot encode the key pair"));
    }
    // The public path is checked before anything is written, so a clash there leaves no new
    // private key behind.
    if (QFile::exists(publicKeyFile))
        return fail(error, QStringLiteral("%1 exists already").arg(publicKeyFile));
    if (!writeNewFile(privateKeyFile, bioContents(privatePem.get()), 0600, error))
        return false;
    // If the public key cannot be written, the private key just created is removed so no half pair
    // remains.
    if (!writeNewFile(publicKeyFile, bioContents(publicPem.get()), 0644, error)) {
        ::unlink(QFile::encodeName(privateKeyFile).constData());
        return false;
    }
    return true;
}

bool ReleaseSigner::signRelease(const QString &privateKeyFile, const QString &directory, const QString &version,
                                const QString &model, const QString &features, const QString &imageName,
                                QString *error)
{
    QByteArray pem;
    if (!ImageVerifier::readSmallFile(privateKeyFile, 1024 * 1024, &pem, error))
        return false;
    const BioPointer bio(BIO_new_mem_buf(pem.constData(), pem.size()), BIO_free);
    // With no password callback, a file that holds no readable PEM private key yields null.
    const KeyPointer key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
    if (!key)
        return fail(error, QStringLiteral("%1 holds no private key").arg(privateKeyFile));

    const QDir dir(directory);
    qint64 size = 0;
    QByteArray sha256;
    if (!ImageVerifier::digest(dir.filePath(imageName), &size, &sha256, error))
        return false;

    const QJsonObject manifest{
        {QStringLiteral("version"), version},
        {QStringLiteral("model"), model},
        {QStringLiteral("features"), features},
        {QStringLiteral("image"),
         QJsonObject{{QStringLiteral("name"), imageName},
                     {QStringLiteral("size"), QJsonValue(size)},
                     {QStringLiteral("sha256"), QString::fromLatin1(sha256)}}},
    };
    // The signature covers exactly these bytes, and the same buffer is written as the manifest, so
    // any re-serialisation in between would break verification.
    const QByteArray document = QJsonDocument(manifest).toJson(QJsonDocument::Indented);

    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // Ed25519 signs the message itself and takes no digest, so null is passed; every other key
    // type hashes with SHA-256 first.
    const EVP_MD *digest = EVP_PKEY_get_base_id(key.get()) == EVP_PKEY_ED25519 ? nullptr : EVP_sha256();
    EVP_PKEY_CTX *keyContext = nullptr;
    if (!context || EVP_DigestSignInit(context.get(), &keyContext, digest, nullptr, key.get()) != 1)
        return fail(error, QStringLiteral("%1: key cannot sign").arg(privateKeyFile));
    // keyContext is filled in by EVP_DigestSignInit and owned by context, so it is not freed here;
    // PKCS#1 v1.5 padding is set explicitly for RSA.
    if (EVP_PKEY_get_base_id(key.get()) == EVP_PKEY_RSA
        && EVP_PKEY_CTX_set_rsa_padding(keyContext, RSA_PKCS1_PADDING) != 1) {
        return fail(error, QStringLiteral("%1: key cannot sign").arg(privateKeyFile));
    }
    const auto *data = reinterpret_cast<const unsigned char *>(document.constData());
    size_t length = 0;
    // The first call, with a null buffer, only reports the largest possible signature length; the
    // second writes the signature and sets its real length, which for ECDSA's DER encoding can be
    // shorter, hence the truncate.
    if (EVP_DigestSign(context.get(), nullptr, &length, data, size_t(document.size())) != 1)
        return fail(error, QStringLiteral("signing failed"));
    QByteArray signature(int(length), '\0');
    if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char *>(signature.data()), &length, data,
                       size_t(document.size()))
        != 1) {
        return fail(error, QStringLiteral("signing failed"));
    }
    signature.truncate(int(length));

    // The signature first: a manifest never stands beside the signature of
    // an older one for longer than it takes to rename it.
    return replaceFile(dir.filePath(ReleaseManifest::SignatureFileName), signature, error)
        && replaceFile(dir.filePath(ReleaseManifest::FileName), document, error);
}
