#ifndef KESTRUNE_RESETUPDATES_RELEASEKEYS_H
#define KESTRUNE_RESETUPDATES_RELEASEKEYS_H

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>

typedef struct evp_pkey_st EVP_PKEY;

namespace Kestrune {
namespace ResetUpdates {

// The public keys a reset image must be signed with: PEM files in one
// directory. A file is trusted only when it is a regular file owned by root
// and writable by root alone, and holds an Ed25519, ECDSA P-256 or P-384, or
// RSA (2048 bits or more) public key; anything else is ignored with a
// warning. Verification is required as soon as the directory holds any
// entry at all, usable or not, so that a broken key makes every image fail
// rather than letting unsigned ones through.
class ReleaseKeys
{
public:
    static const QString DefaultDirectory;

    // Reads the directory now; a missing directory means no keys.
    static ReleaseKeys load(const QString &directory = DefaultDirectory);

    bool isVerificationRequired() const { return m_required; }
    int count() const { return m_keys.size(); }

    // True when signature is a valid signature of data by one of the keys:
    // Ed25519 over the data itself, ECDSA (DER) and RSA PKCS#1 v1.5 over its
    // SHA-256. keyFile, when given, names the key that matched.
    bool verify(const QByteArray &data, const QByteArray &signature, QString *keyFile = nullptr) const;

private:
    struct Key {
        QString fileName;
        std::shared_ptr<EVP_PKEY> key;
    };

    // Why the file cannot serve as a key, or an empty string.
    static QString refusal(const QString &path, std::shared_ptr<EVP_PKEY> *key);
    static bool verifyWith(EVP_PKEY *key, const QByteArray &data, const QByteArray &signature);

    QList<Key> m_keys;
    bool m_required = false;
};

} // namespace ResetUpdates
} // namespace Kestrune

#endif // KESTRUNE_RESETUPDATES_RELEASEKEYS_H
