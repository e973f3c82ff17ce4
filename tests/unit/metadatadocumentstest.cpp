// Reading, validity and version selection of both release metadata
// documents.

#include "metadata/metadata.h"
#include "metadata/metadatav2.h"

#include <QFile>
#include <QJsonDocument>
#include <QtTest>

using Kestrune::Enums;
using Kestrune::Metadata;
using Kestrune::MetadataV2;
using Kestrune::Versions;

namespace {

// Checks how Metadata (version 1) and MetadataV2 (version 2) judge documents and choose versions,
// using table-driven Qt tests. Each selection test loads a JSON fixture from $TESTDATA/metadata
// and requires it to be valid. It then compares the offer from availableVersions, given a model, a
// current release and a requested version, against the expected package and reset versions. The
// validity tests parse inline JSON and compare isValid with an expected flag. fixture and parse
// turn files or bytes into a QJsonObject, and verifyOffer checks both update methods and the size
// of the offer table.
QJsonObject fixture(const QString &name)
{
    // If TESTDATA is unset, qEnvironmentVariable returns an empty string, so the path starts at
    // /metadata and the open below fails.
    QFile file(qEnvironmentVariable("TESTDATA") + QStringLiteral("/metadata/") + name);
    // A missing fixture aborts the whole run with qFatal instead of failing one row, because every
    // selection row depends on a readable document.
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(file.fileName()));
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    // Without this check, malformed JSON would give a null document and object() would give an
    // empty object, so rows would fail for the wrong reason.
    if (error.error != QJsonParseError::NoError)
        qFatal("fixture %s: %s", qPrintable(file.fileName()), qPrintable(error.errorString()));
    // A fixture whose top level is an array still returns an empty object here, not an error.
    return document.object();
}

// Unlike fixture, parse ignores parse errors: malformed or non-object JSON becomes an empty
// QJsonObject, so the validity rows rely on their literals being well-formed.
QJsonObject parse(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

// The offer table must hold exactly the expected entries; an empty expected
// version means that method is not offered.
void verifyOffer(const Versions &versions, const QString &package, const QString &reset)
{
    QCOMPARE(versions.value(Enums::Method::PackageUpdate), package);
    QCOMPARE(versions.value(Enums::Method::ResetUpdate), reset);
    QCOMPARE(versions.size(), int(!package.isEmpty()) + int(!reset.isEmpty()));
}

} // namespace

// QtTest runs each private slot in declaration order, and each _data slot supplies the rows for
// the test slot of the same name.
class MetadataDocumentsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void version1Selection_data();
    void version1Selection();
    void version1Validity_data();
    void version1Validity();
    void version2Selection_data();
    void version2Selection();
    void version2Validity_data();
    void version2Validity();
};

// The columns are fixture, device model, current release, requested version (a version or the word
// latest) and the expected package version. The v1 rows expect no reset entry.
void MetadataDocumentsTest::version1Selection_data()
{
    QTest::addColumn<QString>("document");
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("release");
    QTest::addColumn<QString>("requested");
    QTest::addColumn<QString>("package");

    // The reachable fixture exercises the from lists that link a release to the releases it can be
    // reached from. The texts fixture exercises versions with suffixes or differing segment
    // counts.
    const QString reachable = QStringLiteral("v1-releases-reachable-from.json");
    const QString texts = QStringLiteral("v1-version-texts.json");
    const QString one = QStringLiteral("kovra-one");
    const QString latest = QStringLiteral("latest");

    QTest::newRow("greatest reachable release, listed first")
        << reachable << one << "4.4.0.72" << latest << "4.5.0.24";
    QTest::newRow("only releases whose from names the current one")
        << reachable << one << "4.4.0.68" << latest << "4.5.0.19";
    QTest::newRow("latest caps the offer") << reachable << one << "4.5.0.19" << latest << "4.6.0.10";
    QTest::newRow("explicit version above latest") << reachable << one << "4.5.0.19" << "4.6.0.12" << "4.6.0.12";
    QTest::newRow("explicit version between releases")
        << reachable << one << "4.5.0.19" << "4.6.0.11" << "4.6.0.10";
    QTest::newRow("explicit version equal to a release") << reachable << one << "4.4.0.72" << "4.5.0.19"
                                                         << "4.5.0.19";
    QTest::newRow("explicit version with fewer segments is lower") << reachable << one << "4.5.0.19" << "4.6"
                                                                   << "";
    QTest::newRow("current release not in any from") << reachable << one << "4.4.0.70" << latest << "";
    // A release equal to the current one is not offered, even when requested explicitly.
    QTest::newRow("release equal to the current one") << reachable << one << "4.6.0.12" << "4.6.0.12" << "";
    // From here the rows expect an empty offer, rather than an error, for inputs that match
    // nothing or cannot be read as numbers.
    QTest::newRow("model names are case-sensitive") << reachable << "Kovra-One" << "4.4.0.72" << latest << "";
    QTest::newRow("device not listed") << reachable << "kovra-nine" << "4.4.0.72" << latest << "";
    QTest::newRow("second device") << reachable << "kovra-two" << "4.4.0.72" << latest << "4.6.0.12";
    QTest::newRow("empty current release") << reachable << one << "" << latest << "";
    QTest::newRow("current release without a number") << reachable << one << "unknown" << latest << "";
    QTest::newRow("requested version without a number") << reachable << one << "4.5.0.19" << "newest" << "";

    QTest::newRow("suffixes read as their numbers, offered in canonical form")
        << texts << one << "5.0.0.62" << latest << "5.0.1.3";
    QTest::newRow("current release with a suffix") << texts << one << "5.0.0.61 (Verla)" << latest << "5.0.1.3";
    QTest::newRow("three-segment from matches three segments") << texts << one << "5.0.1" << "5.2" << "5.1.0";
    QTest::newRow("trailing zero segment is another release") << texts << one << "5.0.1.0" << "5.2" << "";
    QTest::newRow("two-segment current misses a three-segment from") << texts << one << "5.1" << "5.2" << "";
    QTest::newRow("three-segment current reaches via its own from") << texts << one << "5.1.0" << "5.2" << "5.2";
    // From 5.0.1, the reachable 5.1.0 ranks above the target 5.1 because it has more segments. The
    // cap therefore excludes it, in contrast to row 99, where the target is 5.2.
    QTest::newRow("longer version is greater than the shorter target") << texts << one << "5.0.1" << "5.1" << "";
    // For kovra-two, latest lies below every release, so latest offers nothing from 3.9, while an
    // explicit 4.1 is offered.
    QTest::newRow("latest below every release") << texts << "kovra-two" << "3.9" << latest << "";
    QTest::newRow("explicit version beyond a low latest") << texts << "kovra-two" << "3.9" << "4.1" << "4.1";
}

void MetadataDocumentsTest::version1Selection()
{
    QFETCH(QString, document);
    QFETCH(QString, model);
    QFETCH(QString, release);
    QFETCH(QString, requested);
    QFETCH(QString, package);

    // Validity is required before the offer is checked, so a fixture that fails validation shows
    // up as that failure rather than as a wrong offer.
    const Metadata metadata(fixture(document));
    QVERIFY(metadata.isValid());
    // The reset expectation is an empty QString, so a v1 offer may hold a package entry and
    // nothing else.
    verifyOffer(metadata.availableVersions(model, release, requested), package, QString());
}

// The rows expect missing or non-array top-level keys to be accepted, while a malformed device or
// release entry rejects the whole document.
void MetadataDocumentsTest::version1Validity_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("valid");

    QTest::newRow("no releases") << QByteArray(R"({"devices": []})") << true;
    QTest::newRow("releases not an array")
        << QByteArray(R"({"releases": {"deviceModel": "a", "latest": "1"}})") << true;
    QTest::newRow("empty from list")
        << QByteArray(R"({"releases": [{"deviceModel": "a", "latest": "2", "versions": [{"version": "2", "from": []}]}]})")
        << true;
    // Versions may be JSON numbers as well as strings, for example latest 2 and from 1.5.
    QTest::newRow("numbers for versions")
        << QByteArray(R"({"releases": [{"deviceModel": "a", "latest": 2, "versions": [{"version": 2, "from": [1.5]}]}]})")
        << true;
    QTest::newRow("release without version")
        << QByteArray(R"({"releases": [{"deviceModel": "a", "latest": "2", "versions": [{"from": ["1"]}]}]})")
        << false;
    // One unreadable from entry invalidates the document even beside a readable one.
    QTest::newRow("from entry without a number")
        << QByteArray(R"({"releases": [{"deviceModel": "a", "latest": "2", "versions": [{"version": "2", "from": ["1", "beta"]}]}]})")
        << false;
    QTest::newRow("device without model")
        << QByteArray(R"({"releases": [{"latest": "2", "versions": []}]})") << false;
    QTest::newRow("device without latest")
        << QByteArray(R"({"releases": [{"deviceModel": "a", "versions": []}]})") << false;
    QTest::newRow("device entry not an object") << QByteArray(R"({"releases": ["kovra-one"]})") << false;
    // The second device lacks latest, and the complete first device does not rescue the document.
    QTest::newRow("one invalid device spoils the document")
        << QByteArray(R"({"releases": [{"deviceModel": "a", "latest": "2"}, {"deviceModel": "b"}]})") << false;
}

void MetadataDocumentsTest::version1Validity()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, valid);

    QCOMPARE(Metadata(parse(json)).isValid(), valid);
}

// The columns are those of version1Selection_data plus reset. The v2 rows list per-release update
// methods, Package and Reset, each with a stop release that the current release has to reach for
// that method to be offered.
void MetadataDocumentsTest::version2Selection_data()
{
    QTest::addColumn<QString>("document");
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("release");
    QTest::addColumn<QString>("requested");
    QTest::addColumn<QString>("package");
    QTest::addColumn<QString>("reset");

    const QString newer = QStringLiteral("v2-reset-newer-than-package.json");
    const QString methods = QStringLiteral("v2-repeated-and-unknown-methods.json");
    const QString texts = QStringLiteral("v2-version-texts.json");
    const QString one = QStringLiteral("kovra-one");
    const QString latest = QStringLiteral("latest");

    QTest::newRow("each method its newest release")
        << newer << one << "4.6.0.15" << latest << "5.0.0.10" << "5.0.0.20";
    QTest::newRow("stop release reached exactly; unreachable reset leaves the lower one")
        << newer << one << "4.5.0.19" << latest << "4.6.0.15" << "4.6.0.15";
    QTest::newRow("below every package stop release") << newer << one << "4.5.0.18" << latest << "" << "4.6.0.15";
    QTest::newRow("explicit version caps each method")
        << newer << one << "4.6.0.15" << "5.0.0.10" << "5.0.0.10" << "";
    QTest::newRow("explicit version above latest")
        << newer << one << "4.6.0.15" << "5.0.0.30" << "5.0.0.30" << "5.0.0.30";
    QTest::newRow("explicit version between releases")
        << newer << one << "4.6.0.15" << "5.0.0.15" << "5.0.0.10" << "";
    QTest::newRow("explicit version with fewer segments is lower") << newer << one << "4.6.0.15" << "5.0" << ""
                                                                   << "";
    QTest::newRow("nothing newer") << newer << one << "5.0.0.30" << latest << "" << "";
    QTest::newRow("model names are case-sensitive") << newer << "KOVRA-ONE" << "4.6.0.15" << latest << "" << "";
    QTest::newRow("empty model") << newer << "" << "4.6.0.15" << latest << "" << "";
    QTest::newRow("empty current release") << newer << one << "" << latest << "" << "";
    QTest::newRow("requested version without a number") << newer << one << "4.6.0.15" << "newest" << "" << "";

    // The methods fixture repeats methods on a release and adds unknown ones. These rows expect
    // the last stop release listed for a method to be the one that applies.
    QTest::newRow("last stop release of a method counts")
        << methods << one << "4.5" << latest << "" << "5.1";
    QTest::newRow("last stop release reached") << methods << one << "4.9" << latest << "5.0" << "5.1";
    // With an explicit 5.0 from 4.5, reset is expected at 5.0 and package at nothing. This works
    // only if a later, looser reset stop release replaced an earlier, stricter one.
    QTest::newRow("earlier stricter stop release replaced") << methods << one << "4.5" << "5.0" << "" << "5.0";

    QTest::newRow("suffixes read as their numbers, offered in canonical form")
        << texts << one << "5.0.0.62 (Verla)" << latest << "5.0.1.3" << "5.0.1";
    // The v1 segment rules hold here: 5.0 ranks below a three-segment stop release, while 5.0.0
    // reaches it and gets reset 5.0.1.
    QTest::newRow("two-segment current is below a three-segment stop") << texts << one << "5.0" << latest << ""
                                                                       << "";
    QTest::newRow("three-segment current reaches the stop") << texts << one << "5.0.0" << latest << "" << "5.0.1";
}

void MetadataDocumentsTest::version2Selection()
{
    QFETCH(QString, document);
    QFETCH(QString, model);
    QFETCH(QString, release);
    QFETCH(QString, requested);
    QFETCH(QString, package);
    QFETCH(QString, reset);

    // A fixture that fails validation fails here, before verifyOffer checks both entries and the
    // table size.
    const MetadataV2 metadata(fixture(document));
    QVERIFY(metadata.isValid());
    verifyOffer(metadata.availableVersions(model, release, requested), package, reset);
}

// The rows expect unreadable stop releases to be tolerated. A release, however, needs a version
// and at least one method spelt exactly Package or Reset.
void MetadataDocumentsTest::version2Validity_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("valid");

    // A document without a devices key is expected to be valid.
    QTest::newRow("no devices") << QByteArray(R"({"releases": []})") << true;
    QTest::newRow("device without releases") << QByteArray(R"({"devices": [{"device": "a", "latestRelease": "2"}]})")
                                             << true;
    // An unreadable latestStopRelease does not invalidate the document, unlike an unreadable v1
    // from entry.
    QTest::newRow("stop release without a number")
        << QByteArray(R"({"devices": [{"device": "a", "latestRelease": "2", "releases": [{"version": "2", "updateMethods": [{"method": "Reset", "latestStopRelease": "soon"}]}]}]})")
        << true;
    QTest::newRow("unknown method beside a known one")
        << QByteArray(R"({"devices": [{"device": "a", "latestRelease": "2", "releases": [{"version": "2", "updateMethods": [{"method": "Delta"}, {"method": "Package"}]}]}]})")
        << true;
    // The empty method object counts as unknown too, so this release has no known method and is
    // rejected.
    QTest::newRow("only unknown methods")
        << QByteArray(R"({"devices": [{"device": "a", "latestRelease": "2", "releases": [{"version": "2", "updateMethods": [{"method": "Delta"}, {}]}]}]})")
        << false;
    QTest::newRow("method names are case-sensitive")
        << QByteArray(R"({"devices": [{"device": "a", "latestRelease": "2", "releases": [{"version": "2", "updateMethods": [{"method": "package"}]}]}]})")
        << false;
    QTest::newRow("no update methods")
        << QByteArray(R"({"devices": [{"device": "a", "latestRelease": "2", "releases": [{"version": "2", "updateMethods": []}]}]})")
        << false;
    QTest::newRow("release without version")
        << QByteArray(R"({"devices": [{"device": "a", "latestRelease": "2", "releases": [{"updateMethods": [{"method": "Reset"}]}]}]})")
        << false;
    QTest::newRow("device without name") << QByteArray(R"({"devices": [{"latestRelease": "2"}]})") << false;
    QTest::newRow("device without latest release") << QByteArray(R"({"devices": [{"device": "a"}]})") << false;
    QTest::newRow("one invalid device spoils the document")
        << QByteArray(R"({"devices": [{"device": "a", "latestRelease": "2"}, {"device": "b"}]})") << false;
}

void MetadataDocumentsTest::version2Validity()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, valid);

    // Bytes go through parse, so a broken literal would arrive as an empty object rather than as a
    // parse failure.
    QCOMPARE(MetadataV2(parse(json)).isValid(), valid);
}

// QTEST_GUILESS_MAIN builds main around a QCoreApplication, and the moc include below supplies the
// meta-object code for the Q_OBJECT class defined in this .cpp.
QTEST_GUILESS_MAIN(MetadataDocumentsTest)

#include "metadatadocumentstest.moc"
