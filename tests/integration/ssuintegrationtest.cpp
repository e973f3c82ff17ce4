// Repository configuration access inside the device sandbox: the daemon's
// view of the files under /etc/ssu and its calls to the SSU service on a
// private session bus.

#include "fakessuservice.h"
#include "sessionbus.h"
#include "ssuconfig.h"
#include "ssuintegration.h"

#include <QtTest>

using Kestrune::SsuIntegration;

// Qt Test runs these slots in declaration order, which is why the test that stops the shared
// service is declared last; every other test relies on it still running.
class SsuIntegrationTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void enableRepositoriesCallOrder_data();
    void enableRepositoriesCallOrder();
    void setRelease();
    void credentialsWaitForTheLibrary_data();
    void credentialsWaitForTheLibrary();
    void releaseDomain_data();
    void releaseDomain();
    void featuresString_data();
    void featuresString();
    void distroId_data();
    void distroId();
    void repositories_data();
    void repositories();
    // Stops the service, so it runs last.
    void setReleaseWithoutService();

private:
    SessionBus m_sessionBus;
    FakeSsuService m_service;
};

// Runs once before all tests; the bus is started before the service, and a failed start here stops
// the whole test case before any test runs.
void SsuIntegrationTest::initTestCase()
{
    QVERIFY(m_sessionBus.start());
    QVERIFY(m_service.start());
}

// Runs before every data row, so no row sees configuration written or service calls recorded by an
// earlier row.
void SsuIntegrationTest::init()
{
    QVERIFY(SsuConfig::clear());
    m_service.clearCalls();
}

// Each name yields modifyRepo with 1 and then with 3, in input order, and a single updateRepos()
// always closes the list, even when no names are given.
void SsuIntegrationTest::enableRepositoriesCallOrder_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("calls");

    QTest::newRow("no repositories") << QStringList() << QStringList{QStringLiteral("updateRepos()")};
    QTest::newRow("two repositories, each added then enabled")
        << QStringList{QStringLiteral("adaptation0"), QStringLiteral("kovra")}
        << QStringList{QStringLiteral("modifyRepo(1, adaptation0)"), QStringLiteral("modifyRepo(3, adaptation0)"),
                       QStringLiteral("modifyRepo(1, kovra)"), QStringLiteral("modifyRepo(3, kovra)"),
                       QStringLiteral("updateRepos()")};
}

void SsuIntegrationTest::enableRepositoriesCallOrder()
{
    QFETCH(QStringList, names);
    QFETCH(QStringList, calls);

    SsuIntegration ssu;
    ssu.enableRepositories(names);
    // The whole recorded list is compared, so an extra, missing or reordered call fails the row.
    QCOMPARE(m_service.calls(), calls);
}

// Only the release may change: the service gets setRelease with the new value and false, release()
// reads back the new value, and rndRelease is left as it was.
void SsuIntegrationTest::setRelease()
{
    SsuConfig::setSsu(QStringLiteral("release"), QStringLiteral("4.6.0.15"));
    SsuConfig::setSsu(QStringLiteral("rndRelease"), QStringLiteral("latest"));

    SsuIntegration ssu;
    ssu.setRelease(QStringLiteral("5.0.0.20"));

    QCOMPARE(m_service.calls(), QStringList{QStringLiteral("setRelease(5.0.0.20, false)")});
    QCOMPARE(ssu.release(), QStringLiteral("5.0.0.20"));
    // Reads ssu.ini straight from disk, so the check sees what was written to the file rather than
    // a value cached by the object.
    QCOMPARE(QSettings(QStringLiteral("/etc/ssu/ssu.ini"), QSettings::IniFormat).value(QStringLiteral("rndRelease")),
             QVariant(QStringLiteral("latest")));
}

void SsuIntegrationTest::credentialsWaitForTheLibrary_data()
{
    QTest::addColumn<bool>("registered");
    QTest::addColumn<bool>("nestedLoop");

    // Without registration the library has nothing to refresh and signals
    // at once; a registered device's refresh ends in the event loop.
    QTest::newRow("unregistered: done within the call") << false << false;
    QTest::newRow("registered: done from the event loop") << true << true;
}

// The test does not fix how credentials() waits; it only checks whether events were processed
// during the call.
void SsuIntegrationTest::credentialsWaitForTheLibrary()
{
    QFETCH(bool, registered);
    QFETCH(bool, nestedLoop);

    SsuConfig::setSsu(QStringLiteral("registered"), registered);
    SsuConfig::setSsu(QStringLiteral("credentialsScope"), QStringLiteral("store"));
    SsuConfig::setSsu(QStringLiteral("credentials-store/username"), QStringLiteral("device-4711"));
    SsuConfig::setSsu(QStringLiteral("credentials-store/password"), QStringLiteral("s3cret pass"));

    SsuIntegration ssu;
    // Runs only if credentials() spins the event loop.
    QObject context;
    bool eventsProcessed = false;
    // A queued invocation runs only when an event loop processes events; nothing else spins one
    // before the comparison, so the flag is true only if credentials() ran a nested loop.
    QMetaObject::invokeMethod(&context, [&eventsProcessed] { eventsProcessed = true; }, Qt::QueuedConnection);

    // Both rows expect the store scope's username and password, whether the device is registered
    // or not.
    const auto credentials = ssu.credentials(ssu.credentialsScope(QString(), false));
    QCOMPARE(credentials.first, QStringLiteral("device-4711"));
    QCOMPARE(credentials.second, QStringLiteral("s3cret pass"));
    QCOMPARE(eventsProcessed, nestedLoop);
}

void SsuIntegrationTest::releaseDomain_data()
{
    QTest::addColumn<QString>("domain");
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");

    const QString host = QStringLiteral("releases.kovra.test");
    const QString releaseDomain = QStringLiteral("releaseDomain");
    // The device domain kovra finds its own group; an unset domain falls back to the default
    // group; a missing key or a group for another domain yields an empty string.
    QTest::newRow("device's domain") << "kovra" << "kovra" << releaseDomain << host;
    QTest::newRow("default domain") << "" << "default" << releaseDomain << host;
    QTest::newRow("domain without releaseDomain") << "kovra" << "kovra" << "homeDomain" << "";
    QTest::newRow("domain not configured") << "kovra" << "other" << releaseDomain << "";
}

void SsuIntegrationTest::releaseDomain()
{
    QFETCH(QString, domain);
    QFETCH(QString, group);
    QFETCH(QString, key);
    QFETCH(QString, expected);

    // An empty row value leaves the domain key unwritten rather than empty, which is what sends
    // the lookup to the default group.
    if (!domain.isEmpty())
        SsuConfig::setSsu(QStringLiteral("domain"), domain);
    SsuConfig::setDomain(group, key, QStringLiteral("releases.kovra.test"));

    QCOMPARE(SsuIntegration().releaseDomain(), expected);
}

void SsuIntegrationTest::featuresString_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("expected");

    // Names are sorted by character code, so Gamma comes before alpha, and joined with dashes;
    // blanks inside a name become underscores, and an empty name falls back to its file's base
    // name, for example camera.ini gives camera.
    QTest::newRow("no features") << QStringList() << QStringList() << "";
    QTest::newRow("sorted whatever the file order")
        << QStringList{QStringLiteral("10-zeta.ini"), QStringLiteral("20-alpha.ini")}
        << QStringList{QStringLiteral("zeta"), QStringLiteral("alpha")} << "alpha-zeta";
    QTest::newRow("sorted case-sensitively")
        << QStringList{QStringLiteral("10.ini"), QStringLiteral("20.ini"), QStringLiteral("30.ini")}
        << QStringList{QStringLiteral("beta"), QStringLiteral("alpha"), QStringLiteral("Gamma")} << "Gamma-alpha-beta";
    QTest::newRow("blanks become underscores, dashes stay")
        << QStringList{QStringLiteral("10.ini"), QStringLiteral("20.ini")}
        << QStringList{QStringLiteral("vendor data"), QStringLiteral("x-ray")} << "vendor_data-x-ray";
    QTest::newRow("feature named after its file")
        << QStringList{QStringLiteral("camera.ini")} << QStringList{QString()} << "camera";
}

void SsuIntegrationTest::featuresString()
{
    QFETCH(QStringList, files);
    QFETCH(QStringList, names);
    QFETCH(QString, expected);

    // The two lists are parallel, so every row must give exactly one name per file.
    for (int i = 0; i < files.size(); ++i)
        SsuConfig::addFeature(files.at(i), names.at(i));

    QCOMPARE(SsuIntegration().featuresString(), expected);
}

void SsuIntegrationTest::distroId_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("expected");

    // The result is the fixed prefix followed by the board model as is, spaces kept; with no model
    // the trailing dash remains.
    QTest::newRow("model as configured") << "Kovra One" << "kovra-configuration-Kovra One";
    QTest::newRow("no model") << "" << "kovra-configuration-";
}

void SsuIntegrationTest::distroId()
{
    QFETCH(QString, model);
    QFETCH(QString, expected);

    // An empty model leaves the board key unset rather than writing an empty value.
    if (!model.isEmpty())
        SsuConfig::setBoard(QStringLiteral("model"), model);
    QCOMPARE(SsuIntegration().distroId(), expected);
}

void SsuIntegrationTest::repositories_data()
{
    QTest::addColumn<bool>("rndMode");
    QTest::addColumn<QStringList>("expected");

    // The user's disabled repositories do not count: the update needs the
    // board's own ones.
    QTest::newRow("release mode") << false << QStringList{QStringLiteral("adaptation0"), QStringLiteral("kovra")};
    // In both modes the user's disabled list names kovra and tools, yet they still appear, so
    // repositories() returns the board list for the mode unfiltered.
    QTest::newRow("RnD mode") << true
                              << QStringList{QStringLiteral("adaptation0"), QStringLiteral("kovra-rnd"),
                                             QStringLiteral("tools")};
}

void SsuIntegrationTest::repositories()
{
    QFETCH(bool, rndMode);
    QFETCH(QStringList, expected);

    SsuConfig::setSsu(QStringLiteral("rndMode"), rndMode);
    SsuConfig::setSsu(QStringLiteral("disabledRepositories"), QStringList{QStringLiteral("kovra"), QStringLiteral("tools")});
    SsuConfig::setBoard(QStringLiteral("repositories"), QStringList{QStringLiteral("adaptation0"), QStringLiteral("kovra")});
    SsuConfig::setBoard(QStringLiteral("rndRepositories"),
                        QStringList{QStringLiteral("adaptation0"), QStringLiteral("kovra-rnd"), QStringLiteral("tools")});

    // Declared const, which also checks that isRndMode() and repositories() can be called on a
    // const object.
    const SsuIntegration ssu;
    QCOMPARE(ssu.isRndMode(), rndMode);
    QCOMPARE(ssu.repositories(), expected);
}

void SsuIntegrationTest::setReleaseWithoutService()
{
    // The service stays stopped for the rest of the run.
    m_service.stop();
    SsuConfig::setSsu(QStringLiteral("release"), QStringLiteral("4.6.0.15"));

    // The bus call fails unread; the library's release switch stands.
    SsuIntegration ssu;
    ssu.setRelease(QStringLiteral("5.0.0.20"));
    // Even though the service cannot be reached, release() still reports the new value.
    QCOMPARE(ssu.release(), QStringLiteral("5.0.0.20"));
}

// Starts a QCoreApplication without a GUI and runs every private slot of the class.
QTEST_GUILESS_MAIN(SsuIntegrationTest)

#include "ssuintegrationtest.moc"
