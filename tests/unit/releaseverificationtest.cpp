// Verifying reset images: which key files are trusted, which signatures and
// manifests pass, and the archive check made before an install. Signatures
// are made with the openssl commands vendors are told to use, and with
// kestrune-sign-release.

#include "imageverifier.h"
#include "releasekeys.h"
#include "releasemanifest.h"
#include "releasesigner.h"

#include <QProcess>
#include <QtTest>

#include <unistd.h>

using Kestrune::ResetUpdates::ImageVerifier;
using Kestrune::ResetUpdates::ReleaseKeys;
using Kestrune::ResetUpdates::ReleaseManifest;

namespace {

// Exercises ReleaseKeys, ReleaseManifest, ImageVerifier and ReleaseSigner against real keys made
// by the openssl command-line tool, in a fresh temporary directory for each test row. A test
// writes a release.json built by manifestFor and signs it with a private key kept outside keysDir,
// while the matching public key goes into keysDir. It then checks what ReleaseKeys::load accepts,
// whether verify matches the signature, and the exact error texts returned. The class is skipped
// unless the effective uid is 0, because the key files must be owned by root. init must run before
// each test, since path and keysDir dereference m_dir.
const QString Version = QStringLiteral("5.0.0.20");
const QString Model = QStringLiteral("kovra-one");
const QString Features = QStringLiteral("core");

// Output is forwarded to the test's own stdout and stderr so openssl failures stay visible.
// Success needs the process to start, finish within 60 seconds, exit normally and return 0. If
// openssl cannot be started, waitForFinished returns false.
bool openssl(const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(QStringLiteral("openssl"), arguments);
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Makes PRIVATE.pem and PRIVATE.pub.pem of a kind named as genpkey takes it.
bool makeKey(const QString &privateKey, const QString &publicKey, const QStringList &algorithm)
{
    // genpkey writes the private key, and pkey -pubout then derives the PEM public key from it,
    // but only if the first command succeeded.
    return openssl(QStringList{QStringLiteral("genpkey"), QStringLiteral("-quiet")} + algorithm + QStringList{QStringLiteral("-out"), privateKey})
        && openssl({QStringLiteral("pkey"), QStringLiteral("-in"), privateKey, QStringLiteral("-pubout"),
                    QStringLiteral("-out"), publicKey});
}

// Truncates and writes the whole buffer, and a short write fails. Permissions are set after close
// only when given, so by default the mode the umask produced is kept.
bool writeFile(const QString &path, const QByteArray &data, QFile::Permissions permissions = {})
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(data) != data.size())
        return false;
    file.close();
    return permissions == QFile::Permissions() || file.setPermissions(permissions);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // An unreadable file reads as an empty array, which verify then receives as an empty document
    // or signature.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray manifestFor(qint64 size, const QByteArray &sha256, const QString &version = Version)
{
    return QStringLiteral("{\"version\": \"%1\", \"model\": \"%2\", \"features\": \"%3\", "
                          "\"image\": {\"name\": \"image.tar.gz\", \"size\": %4, \"sha256\": \"%5\"}}\n")
        .arg(version, Model, Features)
        .arg(size)
        .arg(QString::fromLatin1(sha256))
        .toUtf8();
}

// Owner read-write, group and others read-only; the writable scenarios add a single group or other
// write bit to this mode.
const QFile::Permissions OwnerWritable =
    QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;

} // namespace

class ReleaseVerificationTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void verifiesSignaturesOfEachKeyKind_data();
    void verifiesSignaturesOfEachKeyKind();
    void ignoresUnusableKeyFiles_data();
    void ignoresUnusableKeyFiles();
    void requiresVerificationOnlyWithKeyFiles();
    void parsesManifests_data();
    void parsesManifests();
    void comparesTheRelease_data();
    void comparesTheRelease();
    void checksTheArchive_data();
    void checksTheArchive();
    void signerToolOutputVerifies_data();
    void signerToolOutputVerifies();

private:
    // Both helpers dereference m_dir, so they are usable only after init has run for the current
    // row.
    QString path(const QString &name) const { return m_dir->filePath(name); }
    QString keysDir() const { return path(QStringLiteral("keys")); }

    // init replaces this before each row, and destroying the previous QTemporaryDir removes its
    // files.
    std::unique_ptr<QTemporaryDir> m_dir;
};

// A QSKIP in initTestCase skips every test function of the class.
void ReleaseVerificationTest::initTestCase()
{
    // The key files must be owned by root: the tests create them.
    if (::geteuid() != 0)
        QSKIP("needs to run as root");
}

// QtTest calls init before each data row as well as each test, so key files never carry over
// between rows.
void ReleaseVerificationTest::init()
{
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    QVERIFY(QDir().mkpath(keysDir()));
}

void ReleaseVerificationTest::verifiesSignaturesOfEachKeyKind_data()
{
    // rawInput is true for Ed25519, which openssl signs over the whole message. The other kinds
    // sign a SHA-256 digest.
    QTest::addColumn<QStringList>("algorithm");
    QTest::addColumn<bool>("rawInput");

    QTest::newRow("Ed25519") << QStringList{QStringLiteral("-algorithm"), QStringLiteral("ed25519")} << true;
    QTest::newRow("ECDSA P-256") << QStringList{QStringLiteral("-algorithm"), QStringLiteral("EC"), QStringLiteral("-pkeyopt"),
                                                QStringLiteral("ec_paramgen_curve:P-256")}
                                 << false;
    QTest::newRow("ECDSA P-384") << QStringList{QStringLiteral("-algorithm"), QStringLiteral("EC"), QStringLiteral("-pkeyopt"),
                                                QStringLiteral("ec_paramgen_curve:P-384")}
                                 << false;
    QTest::newRow("RSA 2048") << QStringList{QStringLiteral("-algorithm"), QStringLiteral("RSA"), QStringLiteral("-pkeyopt"),
                                             QStringLiteral("rsa_keygen_bits:2048")}
                              << false;
}

// Signs one manifest twice: with the vendor key, whose public half is in keysDir, and with a
// second key of the same kind whose public half stays outside. Only the vendor signature is
// expected to verify, and verify reports which key file matched.
void ReleaseVerificationTest::verifiesSignaturesOfEachKeyKind()
{
    QFETCH(QStringList, algorithm);
    QFETCH(bool, rawInput);

    const QString manifest = path(QStringLiteral("release.json"));
    const QString signature = path(QStringLiteral("release.json.sig"));
    QVERIFY(writeFile(manifest, manifestFor(25165824, QByteArray(64, 'a'))));
    QVERIFY(makeKey(path(QStringLiteral("vendor.pem")), keysDir() + QStringLiteral("/vendor.pem"), algorithm));
    // other.pub.pem stays outside keysDir, which is why count() is expected to be 1.
    QVERIFY(makeKey(path(QStringLiteral("other.pem")), path(QStringLiteral("other.pub.pem")), algorithm));
    // The Ed25519 branch uses pkeyutl -rawin, and the others use dgst -sha256 -sign. Both write a
    // binary signature file.
    const auto sign = [&](const QString &key, const QString &output) {
        return rawInput ? openssl({QStringLiteral("pkeyutl"), QStringLiteral("-sign"), QStringLiteral("-rawin"),
                                   QStringLiteral("-inkey"), key, QStringLiteral("-in"), manifest,
                                   QStringLiteral("-out"), output})
                        : openssl({QStringLiteral("dgst"), QStringLiteral("-sha256"), QStringLiteral("-sign"), key,
                                   QStringLiteral("-out"), output, manifest});
    };
    QVERIFY(sign(path(QStringLiteral("vendor.pem")), signature));
    QVERIFY(sign(path(QStringLiteral("other.pem")), path(QStringLiteral("other.sig"))));

    const ReleaseKeys keys = ReleaseKeys::load(keysDir());
    QVERIFY(keys.isVerificationRequired());
    QCOMPARE(keys.count(), 1);
    const QByteArray document = readFile(manifest);
    QString keyFile;
    QVERIFY(keys.verify(document, readFile(signature), &keyFile));
    QCOMPARE(keyFile, keysDir() + QStringLiteral("/vendor.pem"));

    // Each negative case changes one input: the version string, one appended newline, a signature
    // from a key outside keysDir, an empty signature, and 64 bytes that are no signature.
    QByteArray tampered = document;
    tampered.replace("5.0.0.20", "5.0.0.21");
    QVERIFY(!keys.verify(tampered, readFile(signature)));
    QVERIFY(!keys.verify(document + '\n', readFile(signature)));
    QVERIFY(!keys.verify(document, readFile(path(QStringLiteral("other.sig")))));
    QVERIFY(!keys.verify(document, QByteArray()));
    QVERIFY(!keys.verify(document, QByteArray(64, 'x')));

    QString error;
    ReleaseManifest parsed;
    // ReleaseManifest::verify checks the signature and parses. On the other.pem signature it fails
    // with the no-match text, and on the vendor signature it fills parsed.
    QVERIFY(!ReleaseManifest::verify(document, readFile(path(QStringLiteral("other.sig"))), keys, &parsed, &error));
    QCOMPARE(error, QStringLiteral("the signature of release.json matches no trusted key"));
    QVERIFY2(ReleaseManifest::verify(document, readFile(signature), keys, &parsed, &error), qPrintable(error));
    QCOMPARE(parsed.version(), Version);
}

// Each scenario places one unusable entry at keys/vendor.pem, and warning is the reason text
// expected in the message load logs for it.
void ReleaseVerificationTest::ignoresUnusableKeyFiles_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<QString>("warning");

    QTest::newRow("group-writable") << "group-writable" << "writable by others than root";
    QTest::newRow("world-writable") << "world-writable" << "writable by others than root";
    QTest::newRow("owned by another user") << "not-root" << "not owned by root";
    // The link is refused even though its target is a valid public key; the expected reason is the
    // system error text for ELOOP.
    QTest::newRow("symbolic link to a key") << "link" << "Too many levels of symbolic links";
    QTest::newRow("directory") << "directory" << "not a regular file";
    QTest::newRow("not a key") << "text" << "not a PEM public key";
    QTest::newRow("private key") << "private" << "not a PEM public key";
    // These limits match the kinds accepted in verifiesSignaturesOfEachKeyKind: RSA below 2048
    // bits and curves other than P-256 and P-384 are refused.
    QTest::newRow("RSA of 1024 bits") << "rsa1024" << "RSA key of 1024 bits, fewer than 2048";
    QTest::newRow("ECDSA P-521") << "p521" << "ECDSA key on curve secp521r1, not P-256 or P-384";
}

void ReleaseVerificationTest::ignoresUnusableKeyFiles()
{
    QFETCH(QString, scenario);
    QFETCH(QString, warning);

    // Every scenario uses this single path, so the expected warning names it.
    const QString key = keysDir() + QStringLiteral("/vendor.pem");
    const QStringList ed25519{QStringLiteral("-algorithm"), QStringLiteral("ed25519")};
    if (scenario == QLatin1String("rsa1024")) {
        QVERIFY(makeKey(path(QStringLiteral("private.pem")), key,
                        {QStringLiteral("-algorithm"), QStringLiteral("RSA"), QStringLiteral("-pkeyopt"),
                         QStringLiteral("rsa_keygen_bits:1024")}));
    } else if (scenario == QLatin1String("p521")) {
        QVERIFY(makeKey(path(QStringLiteral("private.pem")), key,
                        {QStringLiteral("-algorithm"), QStringLiteral("EC"), QStringLiteral("-pkeyopt"),
                         QStringLiteral("ec_paramgen_curve:P-521")}));
    } else if (scenario == QLatin1String("private")) {
        // Here the private key itself is written to the key path, and the public half goes outside
        // keysDir.
        QVERIFY(makeKey(key, path(QStringLiteral("public.pem")), ed25519));
    } else if (scenario == QLatin1String("text")) {
        QVERIFY(writeFile(key, "not a key\n"));
    } else if (scenario == QLatin1String("directory")) {
        // mkpath turns vendor.pem into a directory.
        QVERIFY(QDir().mkpath(key));
    } else if (scenario == QLatin1String("link")) {
        // The link target public.pem is a valid key outside keysDir, and only the link itself sits
        // in keysDir.
        QVERIFY(makeKey(path(QStringLiteral("private.pem")), path(QStringLiteral("public.pem")), ed25519));
        QVERIFY(QFile::link(path(QStringLiteral("public.pem")), key));
    } else {
        // The remaining scenarios start from a valid Ed25519 key and then spoil only its mode or
        // owner.
        QVERIFY(makeKey(path(QStringLiteral("private.pem")), key, ed25519));
        if (scenario == QLatin1String("group-writable"))
            QVERIFY(QFile::setPermissions(key, OwnerWritable | QFile::WriteGroup));
        else if (scenario == QLatin1String("world-writable"))
            QVERIFY(QFile::setPermissions(key, OwnerWritable | QFile::WriteOther));
        else if (scenario == QLatin1String("not-root"))
            QCOMPARE(::chown(QFile::encodeName(key).constData(), 65534, 65534), 0);
    }

    // ignoreMessage both silences these warnings and requires them: QtTest fails the test if an
    // expected message is not emitted, so the exact wording and quoting of load's warnings are
    // checked.
    QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("Ignoring release key \"%1\" : \"%2\"").arg(key, warning)));
    QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("No usable release key in \"%1\" : every reset image will be refused").arg(keysDir())));
    const ReleaseKeys keys = ReleaseKeys::load(keysDir());
    // Still required: a device whose only key is broken takes no image.
    QVERIFY(keys.isVerificationRequired());
    QCOMPARE(keys.count(), 0);
    QString error;
    ReleaseManifest manifest;
    // With no usable key, the error names the missing key rather than a signature mismatch, even
    // though the signature bytes are meaningless.
    QVERIFY(!ReleaseManifest::verify(manifestFor(1, QByteArray(64, 'a')), "signature", keys, &manifest, &error));
    QCOMPARE(error, QStringLiteral("no usable release key is installed"));

    // A usable key beside it is used.
    QVERIFY(makeKey(path(QStringLiteral("good.pem")), keysDir() + QStringLiteral("/good.pem"), ed25519));
    // load runs again, so the vendor.pem warning is expected a second time. The no-usable-key
    // warning is not expected, because good.pem is usable.
    QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("Ignoring release key \"%1\" : \"%2\"").arg(key, warning)));
    QCOMPARE(ReleaseKeys::load(keysDir()).count(), 1);
}

// Verification is required as soon as keysDir has any entry, usable or not, while a missing or
// empty directory leaves it off.
void ReleaseVerificationTest::requiresVerificationOnlyWithKeyFiles()
{
    QVERIFY(!ReleaseKeys::load(path(QStringLiteral("missing"))).isVerificationRequired());
    QVERIFY(!ReleaseKeys::load(keysDir()).isVerificationRequired());
    // A hidden file counts: nothing in the directory is overlooked.
    QVERIFY(writeFile(keysDir() + QStringLiteral("/.hidden"), "not a key\n"));
    // The regular expressions accept these warnings whatever path and reason they carry.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Ignoring release key")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^No usable release key")));
    QVERIFY(ReleaseKeys::load(keysDir()).isVerificationRequired());
}

// Each row pairs a manifest with the exact error parse should set, and an empty error means parse
// succeeds.
void ReleaseVerificationTest::parsesManifests_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QString>("error");

    // The digest is upper-case hex, yet parsesManifests expects imageSha256 to equal 64 lower-case
    // 'a', so parse has to return the digest in lower case.
    const QByteArray digest(64, 'A');
    QTest::newRow("valid") << manifestFor(25165824, digest) << QString();
    // 9007199254740991 is 2^53 − 1, the largest integer a double holds exactly. The 2^53 + 1 in
    // the later row cannot be held exactly and is refused.
    QTest::newRow("largest exact size") << manifestFor(9007199254740991LL, digest) << QString();
    QTest::newRow("not JSON") << QByteArray("version=5.0.0.20") << "release.json is not a JSON object";
    QTest::newRow("array") << QByteArray("[]") << "release.json is not a JSON object";
    QTest::newRow("no version")
        << QByteArray(R"({"model": "kovra-one", "features": "core", "image": {"name": "image.tar.gz", "size": 1, "sha256": ")"
                      + digest + "\"}}")
        << "release.json lacks the version, model, features or image name";
    // A numeric version is refused here, unlike in the metadata documents, where versions may be
    // numbers.
    QTest::newRow("version as number")
        << QByteArray(R"({"version": 5, "model": "kovra-one", "features": "core", "image": {"name": "image.tar.gz", "size": 1, "sha256": ")"
                      + digest + "\"}}")
        << "release.json lacks the version, model, features or image name";
    QTest::newRow("negative size") << manifestFor(-1, digest) << "release.json gives no valid image size";
    QTest::newRow("size beyond exact doubles")
        << manifestFor(9007199254740993LL, digest) << "release.json gives no valid image size";
    // The built text is edited so size becomes 1.5 or the string "1". The rows expect both to be
    // refused, so only a whole number within range is accepted.
    QTest::newRow("fractional size")
        << manifestFor(1, digest).replace("\"size\": 1", "\"size\": 1.5") << "release.json gives no valid image size";
    QTest::newRow("size as text")
        << manifestFor(1, digest).replace("\"size\": 1", "\"size\": \"1\"") << "release.json gives no valid image size";
    QTest::newRow("short digest") << manifestFor(1, QByteArray(63, 'a')) << "release.json gives no valid SHA-256 digest";
    // 'g' is not a hex digit.
    QTest::newRow("digest not hex") << manifestFor(1, QByteArray(64, 'g')) << "release.json gives no valid SHA-256 digest";
}

void ReleaseVerificationTest::parsesManifests()
{
    QFETCH(QByteArray, document);
    QFETCH(QString, error);

    ReleaseManifest manifest;
    QString reason;
    // reason starts empty, and comparing it with an empty error requires parse to leave it empty
    // on success.
    QCOMPARE(ReleaseManifest::parse(document, &manifest, &reason), error.isEmpty());
    QCOMPARE(reason, error);
    if (error.isEmpty()) {
        QCOMPARE(manifest.imageName(), QStringLiteral("image.tar.gz"));
        QCOMPARE(manifest.imageSha256(), QByteArray(64, 'a'));
        // The rows use different sizes, so only positivity is checked here.
        QVERIFY(manifest.imageSize() > 0);
    }
}

void ReleaseVerificationTest::comparesTheRelease_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("features");
    QTest::addColumn<QString>("error");

    // describes compares the manifest's version, model and features with the expected values. The
    // error quotes the manifest value first and the expected value second.
    QTest::newRow("same release") << Version << Model << Features << QString();
    QTest::newRow("older release replayed")
        << "5.1.0.3" << Model << Features << "release.json is for version \"5.0.0.20\", not \"5.1.0.3\"";
    QTest::newRow("other model") << Version << "kovra-two" << Features
                                 << "release.json is for model \"kovra-one\", not \"kovra-two\"";
    QTest::newRow("other features") << Version << Model << "tablet"
                                    << "release.json is for features \"core\", not \"tablet\"";
}

void ReleaseVerificationTest::comparesTheRelease()
{
    QFETCH(QString, version);
    QFETCH(QString, model);
    QFETCH(QString, features);
    QFETCH(QString, error);

    ReleaseManifest manifest;
    // parse is expected to accept nullptr for the reason.
    QVERIFY(ReleaseManifest::parse(manifestFor(1, QByteArray(64, 'a')), &manifest, nullptr));
    QString reason;
    QCOMPARE(manifest.describes(version, model, features, &reason), error.isEmpty());
    QCOMPARE(reason, error);
}

void ReleaseVerificationTest::checksTheArchive_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("error");

    // The rows split failures into ManifestRefused for signature, manifest or release mismatches
    // and ArchiveRefused for an archive that is missing or differs.
    const int verified = int(ImageVerifier::Result::Verified);
    const int manifestRefused = int(ImageVerifier::Result::ManifestRefused);
    const int archiveRefused = int(ImageVerifier::Result::ArchiveRefused);
    QTest::newRow("matching archive") << "match" << verified << QString();
    QTest::newRow("one byte changed") << "tampered" << archiveRefused
                                      << "the SHA-256 of the archive differs from release.json";
    // The size is checked too: 4097 bytes on disk against 4096 in the manifest.
    QTest::newRow("one byte more") << "longer" << archiveRefused << "the archive has 4097 bytes, release.json gives 4096";
    QTest::newRow("archive gone") << "no-archive" << archiveRefused << "No such file or directory";
    // The missing signature file's name comes before the system error text.
    QTest::newRow("no kept signature") << "no-signature" << manifestRefused << "release.json.sig: No such file or directory";
    // The size is changed in the signed manifest after signing, so the signature no longer
    // matches, giving the same error as a foreign key.
    QTest::newRow("kept manifest edited") << "edited" << manifestRefused
                                          << "the signature of release.json matches no trusted key";
    QTest::newRow("manifest of another version")
        << "other-version" << manifestRefused << "release.json is for version \"5.0.0.19\", not \"5.0.0.20\"";
}

void ReleaseVerificationTest::checksTheArchive()
{
    QFETCH(QString, scenario);
    QFETCH(int, result);
    QFETCH(QString, error);

    const QString archive = path(QStringLiteral("archive.tar.gz"));
    const QString manifest = path(QStringLiteral("release.json"));
    const QString signature = path(QStringLiteral("release.json.sig"));
    QByteArray content(4096, 'x');
    QVERIFY(writeFile(archive, content));
    QVERIFY(makeKey(path(QStringLiteral("vendor.pem")), keysDir() + QStringLiteral("/vendor.pem"),
                    {QStringLiteral("-algorithm"), QStringLiteral("ed25519")}));
    QByteArray document = manifestFor(content.size(), QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex(),
                                      scenario == QLatin1String("other-version") ? QStringLiteral("5.0.0.19") : Version);
    QVERIFY(writeFile(manifest, document));
    QVERIFY(openssl({QStringLiteral("pkeyutl"), QStringLiteral("-sign"), QStringLiteral("-rawin"), QStringLiteral("-inkey"),
                     path(QStringLiteral("vendor.pem")), QStringLiteral("-in"), manifest, QStringLiteral("-out"), signature}));

    // Each scenario changes exactly one file after signing, so each row isolates one check.
    if (scenario == QLatin1String("tampered")) {
        // The length stays the same with one byte changed, so only the digest comparison can catch
        // it.
        content[100] = 'y';
        QVERIFY(writeFile(archive, content));
    } else if (scenario == QLatin1String("longer")) {
        QVERIFY(writeFile(archive, content + 'x'));
    } else if (scenario == QLatin1String("no-archive")) {
        QVERIFY(QFile::remove(archive));
    } else if (scenario == QLatin1String("no-signature")) {
        QVERIFY(QFile::remove(signature));
    } else if (scenario == QLatin1String("edited")) {
        // replace edits document in place, and the edited bytes overwrite the signed manifest.
        QVERIFY(writeFile(manifest, document.replace("\"size\": 4096", "\"size\": 4097")));
    }

    QString reason;
    const ReleaseKeys keys = ReleaseKeys::load(keysDir());
    QCOMPARE(int(ImageVerifier::verify(archive, manifest, signature, keys, Version, Model, Features, &reason)), result);
    // endsWith allows context before the expected text. The isEmpty comparison below is needed
    // because every string ends with an empty suffix, so a success row would otherwise accept any
    // reason.
    QVERIFY2(reason.endsWith(error), qPrintable(reason));
    QCOMPARE(reason.isEmpty(), error.isEmpty());
}

// The type names given to ReleaseSigner::parseKeyType, one for each kind that
// verifiesSignaturesOfEachKeyKind covers with openssl.
void ReleaseVerificationTest::signerToolOutputVerifies_data()
{
    QTest::addColumn<QString>("type");
    QTest::newRow("ed25519") << "ed25519";
    QTest::newRow("p256") << "p256";
    QTest::newRow("p384") << "p384";
    QTest::newRow("rsa") << "rsa";
}

// A round trip through ReleaseSigner: make a key pair, sign a release directory, then verify it
// with the ImageVerifier::verify used in checksTheArchive.
void ReleaseVerificationTest::signerToolOutputVerifies()
{
    QFETCH(QString, type);

    ReleaseSigner::KeyType keyType;
    QVERIFY(ReleaseSigner::parseKeyType(type, &keyType));
    QString error;
    const QString privateKey = path(QStringLiteral("vendor.key"));
    QVERIFY2(ReleaseSigner::makeKeyPair(keyType, privateKey, keysDir() + QStringLiteral("/vendor.pem"), &error),
             qPrintable(error));
    // The private key file must not be readable by group or others.
    QCOMPARE(QFileInfo(privateKey).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    // Never over an existing key.
    QVERIFY(!ReleaseSigner::makeKeyPair(keyType, privateKey, path(QStringLiteral("again.pem")), &error));

    const QString release = path(QStringLiteral("release"));
    QVERIFY(QDir().mkpath(release));
    const QByteArray content(300000, 'z');
    QVERIFY(writeFile(release + QStringLiteral("/image.tar.gz"), content));
    // signRelease is expected to write release.json and release.json.sig next to the image, which
    // is where the verify call below reads them.
    QVERIFY2(ReleaseSigner::signRelease(privateKey, release, Version, Model, Features, QStringLiteral("image.tar.gz"), &error),
             qPrintable(error));

    QCOMPARE(int(ImageVerifier::verify(release + QStringLiteral("/image.tar.gz"), release + QStringLiteral("/release.json"),
                                       release + QStringLiteral("/release.json.sig"), ReleaseKeys::load(keysDir()), Version,
                                       Model, Features, &error)),
             int(ImageVerifier::Result::Verified));
    ReleaseManifest manifest;
    QVERIFY(ReleaseManifest::parse(readFile(release + QStringLiteral("/release.json")), &manifest, &error));
    // The written manifest must record the image's true size and lower-case hex SHA-256, as
    // QByteArray::toHex produces.
    QCOMPARE(manifest.imageSize(), qint64(content.size()));
    QCOMPARE(manifest.imageSha256(), QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex());
}

// QTEST_GUILESS_MAIN builds main around a QCoreApplication, and the moc include supplies the
// meta-object code for the Q_OBJECT class in this .cpp.
QTEST_GUILESS_MAIN(ReleaseVerificationTest)
#include "releaseverificationtest.moc"
