/*
 * Checks what the Service takes from its cache file when it starts. Each test stops the fixture's
 * Service, copies a file from the test data to the cache path with a chosen owner and group, then
 * restarts the Service so that it reads that file. The outcome shows in the Service's properties
 * and in how many managers the factory created. A rejected file leaves no methods and no manager;
 * an accepted one leaves a selected method that is prepared again.
 */
#include "hostcommand.h"
#include "servicefixture.h"

#include <QtTest>

using namespace Kestrune;
using Method = Enums::Method;

// What the Service takes from the cache file at start: only files the system
// wrote are trusted, and a damaged file never brings back stale state.
class ServiceCacheTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void trust_data();
    void trust();
    void content_data();
    void content();
    void hostileContent_data();
    void hostileContent();
    void failedWriteLeavesNoPartialCache();

private:
    // Copies $TESTDATA/cache/<fixture> to the cache path, creating the directory first, and sets
    // its owner and group. A failed command is recorded as a failure of the calling test.
    static void installCache(const QString &fixture, const QString &ownership);
    std::unique_ptr<ServiceFixture> m_fixture;
};

void ServiceCacheTest::init()
{
    m_fixture = std::make_unique<ServiceFixture>();
    // The fixture's constructor starts a Service at once. Stopping it lets each test put its cache
    // file in place before the next start reads it.
    m_fixture->stop();
}

void ServiceCacheTest::cleanup()
{
    // Destroying the fixture also removes the cache file, so no test reads another test's file.
    m_fixture.reset();
}

void ServiceCacheTest::installCache(const QString &fixture, const QString &ownership)
{
    const QString source = qEnvironmentVariable("TESTDATA") + QStringLiteral("/cache/") + fixture;
    QVERIFY(HostCommand::shell(QStringLiteral("mkdir -p /home/.system-updates && cp %1 %2 && chown %3 %2")
                                   .arg(source, ServiceFixture::cacheFile(), ownership)));
}

void ServiceCacheTest::trust_data()
{
    QTest::addColumn<QString>("ownership");
    QTest::addColumn<bool>("trusted");
    // Accepted when the owner is root or the group is privileged; any other owner and group
    // combination is rejected.
    QTest::newRow("root") << "root:root" << true;
    QTest::newRow("root, any group") << "root:guest" << true;
    QTest::newRow("privileged group") << "guest:privileged" << true;
    QTest::newRow("ordinary user") << "guest:guest" << false;
    QTest::newRow("management agent") << "sailfish-mdm:sailfish-mdm" << false;
}

void ServiceCacheTest::trust()
{
    QFETCH(QString, ownership);
    QFETCH(bool, trusted);

    installCache(QStringLiteral("package-downloaded.json"), ownership);
    if (!trusted)
        QTest::ignoreMessage(QtWarningMsg, "Fake OS info cache detected!");
    m_fixture->restart();

    Service *service = m_fixture->service();
    // A rejected file is deleted at start, while an accepted one is kept.
    QCOMPARE(QFile::exists(ServiceFixture::cacheFile()), trusted);
    if (!trusted) {
        QCOMPARE(service->supportedMethods(), MethodList());
        QCOMPARE(m_fixture->factory.created(), 0);
        return;
    }
    // The cached method is selected and prepared again.
    QCOMPARE(service->supportedMethods(), MethodList{Method::PackageUpdate});
    QCOMPARE(service->method(), Method::PackageUpdate);
    // The cached version is prepared again at start, on a manager built for the cached method.
    QCOMPARE(m_fixture->manager()->calls(), QStringList{QStringLiteral("prepare 4.1.0.20")});
    QCOMPARE(service->codeName(), QStringLiteral("Kaunas"));
    QCOMPARE(service->summary(), QStringLiteral("Security fixes"));
    QCOMPARE(service->cover(), QStringLiteral("cover.png"));
    QCOMPARE(service->website(), QStringLiteral("https://example.com/4.1"));
    QCOMPARE(service->lastChecked(), qint64(1790000000000));
    QCOMPARE(service->size(), qint64(1000));
    QCOMPARE(service->downloadedSize(), qint64(1000));
    QVERIFY(service->isDownloaded());
    QCOMPARE(service->packagesToRemove(), QStringList{QStringLiteral("old-app;1.0;armv7hl;installed")});
}

void ServiceCacheTest::content_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QString>("version"); // of the package method; empty when no record
    QTest::addColumn<qint64>("size");

    // The file holds the same method twice, and the later entry supplies version 4.1.
    QTest::newRow("later duplicate wins") << "duplicate-methods.json" << "4.1" << qint64(-1);
    // Both malformed files must end like having no cache at all: no method and no manager.
    QTest::newRow("array instead of object") << "top-level-array.json" << QString() << qint64(-1);
    QTest::newRow("cut off mid-write") << "truncated.json" << QString() << qint64(-1);
}

void ServiceCacheTest::content()
{
    QFETCH(QString, fixture);
    QFETCH(QString, version);
    QFETCH(qint64, size);

    installCache(fixture, QStringLiteral("root:root"));
    m_fixture->restart();
    Service *service = m_fixture->service();
    if (version.isEmpty()) {
        QCOMPARE(service->supportedMethods(), MethodList());
        QCOMPARE(m_fixture->factory.created(), 0);
        return;
    }
    QCOMPARE(service->supportedMethods(), MethodList{Method::PackageUpdate});
    QCOMPARE(service->version(), version);
    QCOMPARE(service->size(), size);
    // downloadedSize stays -1 in every accepted row.
    QCOMPARE(service->downloadedSize(), qint64(-1));
}

void ServiceCacheTest::hostileContent_data()
{
    QTest::addColumn<QString>("fixture"); // in hostile-cache/; its first entry is discarded
    QTest::addColumn<MethodList>("methods");

    // Each of these files holds one entry with one bad field, so discarding it leaves no method.
    for (const char *name : {"method-minus-one", "method-any", "method-outside-enumeration", "method-fraction",
                             "method-huge", "method-text", "size-huge", "size-fraction", "size-just-beyond-int64",
                             "downloaded-size-negative-huge", "install-size-fraction", "last-checked-huge"})
        QTest::newRow(name) << QStringLiteral("%1.json").arg(QLatin1String(name)) << MethodList();
    QTest::newRow("bad entry beside a good one")
        << "bad-entry-beside-good-one.json" << MethodList{Method::PackageUpdate};
}

void ServiceCacheTest::hostileContent()
{
    QFETCH(QString, fixture);
    QFETCH(MethodList, methods);

    // The path climbs out of cache/ into the hostile-cache/ directory beside it.
    installCache(QStringLiteral("../hostile-cache/") + fixture, QStringLiteral("root:root"));
    // Index 0 is the bad entry in every file, so this warning is expected in each row.
    QTest::ignoreMessage(QtWarningMsg, "Invalid OS info cache entry discarded: 0");
    m_fixture->restart();

    Service *service = m_fixture->service();
    QCOMPARE(service->supportedMethods(), methods);
    // One manager is made for the surviving entry, or none when nothing survives.
    QCOMPARE(m_fixture->factory.created(), methods.isEmpty() ? 0 : 1);
    if (!methods.isEmpty()) {
        QCOMPARE(service->version(), QStringLiteral("4.1"));
        QCOMPARE(service->size(), qint64(1000));
    }
}

void ServiceCacheTest::failedWriteLeavesNoPartialCache()
{
    // A 64 KiB tmpfs covers the real /home, so a single dd can fill it.
    QVERIFY(HostCommand::shell(QStringLiteral("mount -t tmpfs -o size=64k home /home")));
    m_fixture->restart();
    m_fixture->preparePackage(QStringLiteral("4.1"), 1000);

    // Fill the disk, then make the Service write again: the write fails when
    // its data reaches the file system. A half-written cache must not be
    // left behind for the next start, nor any temporary file.
    HostCommand::shell(QStringLiteral("dd if=/dev/zero of=/home/filler bs=4k 2>/dev/null"));
    // Shows that the write failed; only the constant start of the message is matched.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Can't open cache file:")));
    m_fixture->service()->Download();
    // Finishing the download makes the Service rewrite its cache, now on a full file system.
    emit m_fixture->manager()->downloadFinished();

    // Listed before the fixture goes, because its destructor deletes the cache file and would hide
    // a leftover.
    const QStringList left = QDir(QStringLiteral("/home/.system-updates")).entryList(QDir::Files | QDir::Hidden);
    m_fixture.reset();
    // Unmounted before the comparison, because a failing QCOMPARE returns at once and would
    // otherwise leave the small tmpfs over /home.
    HostCommand::shell(QStringLiteral("umount /home"));
    QCOMPARE(left, QStringList());
}

QTEST_GUILESS_MAIN(ServiceCacheTest)
#include "servicecachetest.moc"
