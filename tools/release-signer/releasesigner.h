#ifndef KESTRUNE_RELEASESIGNER_H
#define KESTRUNE_RELEASESIGNER_H

#include <QString>

// What a vendor needs to publish a verified reset image: a key pair, and a
// signed manifest of the image archive in its release directory.
class ReleaseSigner
{
public:
    enum class KeyType { Ed25519, EcdsaP256, EcdsaP384, Rsa3072 };

    // Parses "ed25519", "p256", "p384" or "rsa"; false for anything else.
    static bool parseKeyType(const QString &name, KeyType *type);

    // Writes a new private key (PEM, mode 0600, never over an existing
    // file) and its public key (PEM, the file devices trust).
    static bool makeKeyPair(KeyType type, const QString &privateKeyFile, const QString &publicKeyFile,
                            QString *error);

    // Writes directory/release.json for directory/imageName (its size and
    // SHA-256) and the release, and directory/release.json.sig, the
    // signature over its exact bytes: Ed25519 over the bytes, ECDSA and RSA
    // (PKCS#1 v1.5) over their SHA-256.
    static bool signRelease(const QString &privateKeyFile, const QString &directory, const QString &version,
                            const QString &model, const QString &features, const QString &imageName,
                            QString *error);
};

#endif // KESTRUNE_RELEASESIGNER_H
