// The metadata check against the device's release server over real TLS:
// what the manager reports and which documents it asked for.

#include "metadata/metadatamanager.h"
#include "releaseserver.h"
#include "ssuconfig.h"

#include <QtTest>

using Kestrune::Enums;
using Kestrune::MetadataManager;
using Kestrune::Versions;

namespace {

using Routes = QHash<QString, QJsonObject>;

// These paths serve as both route keys for the server and the paths the manager requests: version
// 2 metadata first, version 1 as the fallback.
const QString V2 = QStringLiteral("/metav2/");
const QString V1 = QStringLiteral("/meta/");

QString fixture(const char *name)
{
    return qEnvironmentVariable("TESTDATA") + QStringLiteral("/metadata/") + QLatin1String(name);
}

QString request(const QString &host, const QString &path)
{
    return QStringLiteral("GET https://") + host + path;
}

// What one check reported.
struct Outcome {
    // This counts both finished and error signals, so a check that reports twice shows a count of
    // 2.
    int signalCount = 0;
    bool finished = false;
    Versions versions;
    Enums::UpdateError error = Enums::UpdateError::NoError;
    QString details;
};

} // namespace

class MetadataManagerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void check_data();
    void check();
    void serverNeverAnswers();

private:
    // The manager lives only for this call. The outcome is filled by reference through the lambdas
    // while the test waits and processes events.
    void runCheck(bool insecure, const QString &version, Outcome &outcome);

    // The server is started once for the whole test case, and its routes are replaced for each
    // row.
    ReleaseServer m_server;
};

void MetadataManagerTest::initTestCase()
{
    QVERIFY(m_server.start());
}

void MetadataManagerTest::init()
{
    // Device settings are wiped before each row, so the setDevice call in check starts from an
    // empty configuration.
    QVERIFY(SsuConfig::clear());
}

void MetadataManagerTest::runCheck(bool insecure, const QString &version, Outcome &outcome)
{
    MetadataManager manager(insecure);
    connect(&manager, &MetadataManager::finished, this, [&outcome](const Versions &versions) {
        ++outcome.signalCount;
        outcome.finished = true;
        outcome.versions = versions;
    });
    connect(&manager, &MetadataManager::error, this, [&outcome](Enums::UpdateError error, const QString &details) {
        ++outcome.signalCount;
        outcome.error = error;
        outcome.details = details;
    });
    manager.getMetadata(version);
    // Bounded only so that a hanging check fails instead of blocking the run.
    QTRY_VERIFY_WITH_TIMEOUT(outcome.signalCount > 0, 120000);
}

void MetadataManagerTest::check_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("insecure");
    QTest::addColumn<Routes>("routes");
    QTest::addColumn<QString>("version");
    // These are the exact requests the server must have seen, in order. The list is empty when the
    // handshake fails or no domain is configured, since then no request reaches the server.
    QTest::addColumn<QStringList>("requests");
    // Either the offer (finished) ...
    QTest::addColumn<QString>("package");
    QTest::addColumn<QString>("reset");
    // ... or the error.
    QTest::addColumn<Enums::UpdateError>("error");
    QTest::addColumn<QString>("details");

    const QString host = ReleaseServer::releaseHost();
    const QString untrusted = ReleaseServer::untrustedHost();
    const QJsonObject v2Document = ReleaseServer::file(fixture("v2-reset-newer-than-package.json"));
    const QJsonObject v1Document = ReleaseServer::file(fixture("v1-releases-reachable-from.json"));
    const Routes bothDocuments{{V2, v2Document}, {V1, v1Document}};
    const QStringList v2Only{request(host, V2)};
    const QStringList v2ThenV1{request(host, V2), request(host, V1)};
    const auto none = Enums::UpdateError::NoError;
    const auto metadataError = Enums::UpdateError::MetadataError;
    const QString latest = QStringLiteral("latest");

    // A version 2 document gives both a package and a reset version. Version 1 fills only the
    // package version, which is why its rows expect an empty reset.
    QTest::newRow("version 2 document") << host << false << bothDocuments << latest << v2Only
                                        << "4.6.0.15" << "4.6.0.15" << none << "";
    QTest::newRow("version 2 document, explicit version") << host << false << bothDocuments << "5.0.0.30" << v2Only
                                                          << "5.0.0.30" << "5.0.0.30" << none << "";
    // The manager falls back to version 1 only when version 2 is not found. In the rows marked "no
    // fallback", an unparsable or invalid version 2 reply ends the check with a single request,
    // even though a version 1 document is available.
    QTest::newRow("version 1 after version 2 is not found")
        << host << false << Routes{{V2, ReleaseServer::notFound()}, {V1, v1Document}} << latest << v2ThenV1
        << "4.6.0.10" << "" << none << "";
    QTest::newRow("version 1 after version 2 is not found, explicit version")
        << host << false << Routes{{V2, ReleaseServer::notFound()}, {V1, v1Document}} << "4.6.0.12" << v2ThenV1
        << "4.6.0.12" << "" << none << "";
    // A document that does not list the device still finishes, but with no offered versions and no
    // error.
    QTest::newRow("device not listed")
        << host << false << Routes{{V2, ReleaseServer::body(R"({"devices": [{"device": "kovra-two", "latestRelease": "5.0"}]})")}}
        << latest << v2Only << "" << "" << none << "";
    // The reported URL is the version 1 one, because that was the last request to fail.
    QTest::newRow("neither document found")
        << host << false << Routes() << latest << v2ThenV1 << "" << "" << Enums::UpdateError::NetworkError
        << "Error transferring https://releases.kovra.test/meta/ - server replied: Not Found";
    QTest::newRow("not JSON, no fallback")
        << host << false << Routes{{V2, ReleaseServer::body("<html>Down for maintenance</html>")}, {V1, v1Document}}
        << latest << v2Only << "" << "" << metadataError << "illegal value";
    QTest::newRow("empty object") << host << false << Routes{{V2, ReleaseServer::body("{}")}} << latest << v2Only << "" << ""
                                  << metadataError << "JSON is not valid";
    QTest::newRow("array at the top") << host << false << Routes{{V2, ReleaseServer::body(R"([{"devices": []}])")}}
                                      << latest << v2Only << "" << "" << metadataError << "JSON is not valid";
    QTest::newRow("invalid version 2 document, no fallback")
        << host << false << Routes{{V2, ReleaseServer::body(R"({"devices": [{"device": "kovra-one"}]})")}, {V1, v1Document}}
        << latest << v2Only << "" << "" << metadataError << "Metadata is not valid";
    QTest::newRow("invalid version 1 document")
        << host << false << Routes{{V1, ReleaseServer::body(R"({"releases": [{"deviceModel": "kovra-one"}]})")}}
        << latest << v2ThenV1 << "" << "" << metadataError << "Metadata is not valid";
    QTest::newRow("untrusted certificate") << untrusted << false << bothDocuments << latest << QStringList() << "" << ""
                                           << Enums::UpdateError::NetworkError << "SSL handshake failed";
    QTest::newRow("untrusted certificate, insecure")
        << untrusted << true << bothDocuments << latest << QStringList{request(untrusted, V2)} << "4.6.0.15" << "4.6.0.15"
        << none << "";
    // An empty host leaves the release domain unset, so the check fails before any request is
    // sent.
    QTest::newRow("no release domain") << "" << false << bothDocuments << latest << QStringList() << "" << ""
                                       << Enums::UpdateError::SsuError
                                       << "Invalid ssu domain configuration: releaseDomain is empty";
}

void MetadataManagerTest::check()
{
    QFETCH(QString, host);
    QFETCH(bool, insecure);
    QFETCH(Routes, routes);
    QFETCH(QString, version);
    QFETCH(QStringList, requests);
    QFETCH(QString, package);
    QFETCH(QString, reset);
    QFETCH(Enums::UpdateError, error);
    QFETCH(QString, details);

    SsuConfig::setDevice(QStringLiteral("kovra-one"), QStringLiteral("4.5.0.19"), host);
    m_server.reset(routes);

    Outcome outcome;
    runCheck(insecure, version, outcome);

    QCOMPARE(outcome.signalCount, 1);
    QCOMPARE(outcome.error, error);
    QCOMPARE(outcome.details, details);
    // A result counts as finished exactly when no error was expected.
    QCOMPARE(outcome.finished, error == Enums::UpdateError::NoError);
    QCOMPARE(outcome.versions.value(Enums::Method::PackageUpdate), package);
    QCOMPARE(outcome.versions.value(Enums::Method::ResetUpdate), reset);
    QCOMPARE(outcome.versions.size(), int(!package.isEmpty()) + int(!reset.isEmpty()));
    QCOMPARE(m_server.requests(), requests);
}

void MetadataManagerTest::serverNeverAnswers()
{
    // Each request gives up after the transfer time-out: version 2 falls back
    // to version 1, whose failure ends the check.
    SsuConfig::setDevice(QStringLiteral("kovra-one"), QStringLiteral("4.5.0.19"), ReleaseServer::releaseHost());
    m_server.reset({{V2, ReleaseServer::hang()}, {V1, ReleaseServer::hang()}});

    Outcome outcome;
    runCheck(false, QStringLiteral("latest"), outcome);

    QCOMPARE(outcome.signalCount, 1);
    QCOMPARE(outcome.error, Enums::UpdateError::NetworkError);
    // Both hanging requests are abandoned, and the details of the last abandoned transfer are what
    // the check reports.
    QCOMPARE(outcome.details, QStringLiteral("Operation canceled"));
    QCOMPARE(m_server.requests(), (QStringList{request(ReleaseServer::releaseHost(), V2),
                                               request(ReleaseServer::releaseHost(), V1)}));
}

QTEST_GUILESS_MAIN(MetadataManagerTest)

#include "metadatamanagertest.moc"
