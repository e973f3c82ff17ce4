#include "daemonprocess.h"
#include "hostcommand.h"
#include "kestrunebus.h"

#include <QtTest>

// A restarted daemon picks up what its cache says, if the system wrote it.
class KestruneCacheTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void restart_data();
    void restart();
    void notARegularFile_data();
    void notARegularFile();
};

void KestruneCacheTest::restart_data()
{
    QTest::addColumn<QString>("ownership");
    QTest::addColumn<QList<int>>("methods");
    QTest::newRow("written by the daemon") << "root:root" << QList<int>{1};
    QTest::newRow("privileged group") << "defaultuser:privileged" << QList<int>{1};
    QTest::newRow("planted by a user") << "defaultuser:defaultuser" << QList<int>();
}

void KestruneCacheTest::restart()
{
    QFETCH(QString, ownership);
    QFETCH(QList<int>, methods);

    const QString cache = QStringLiteral("/home/.system-updates/os-info.json");
    QVERIFY(HostCommand::shell(QStringLiteral("mkdir -p /home/.system-updates && cp %1/cache/package-downloaded.json %2 && chown %3 %2")
                                   .arg(qEnvironmentVariable("TESTDATA"), cache, ownership)));

    const auto daemon = KestruneBus::start();
    QVERIFY(daemon);
    QCOMPARE(KestruneBus::readEnumList(KestruneBus::propertyValue(QStringLiteral("supportedMethods"))), methods);
    QCOMPARE(QFile::exists(cache), !methods.isEmpty());
    if (methods.isEmpty())
        QVERIFY(daemon->log().contains(QLatin1String("Fake OS info cache detected!")));
    else
        QVERIFY2(daemon->log().contains(QLatin1String("New method: Kestrune::Enums::Method::Any")), qPrintable(daemon->log()));
    QFile::remove(cache);
}

void KestruneCacheTest::notARegularFile_data()
{
    QTest::addColumn<QString>("plant"); // shell commands making the cache path
    QTest::addColumn<QString>("reason");

    // Opening a FIFO for reading waits for a writer: start-up would hang
    // before the bus name is taken.
    QTest::newRow("FIFO") << "mkfifo $cache" << "Not a regular file";
    // A link to a file that root wrote, with a cache the daemon would trust.
    QTest::newRow("link to a trusted file")
        << "cp $TESTDATA/cache/package-downloaded.json /var/lib/trusted.json && ln -s /var/lib/trusted.json $cache"
        << "Too many levels of symbolic links";
}

void KestruneCacheTest::notARegularFile()
{
    QFETCH(QString, plant);
    QFETCH(QString, reason);

    const QString cache = QStringLiteral("/home/.system-updates/os-info.json");
    QVERIFY(HostCommand::shell(QStringLiteral("cache=%1; mkdir -p /home/.system-updates && rm -f $cache && ").arg(cache) + plant));

    const auto daemon = KestruneBus::start();
    QVERIFY(daemon);
    QCOMPARE(KestruneBus::readEnumList(KestruneBus::propertyValue(QStringLiteral("supportedMethods"))), QList<int>());
    QVERIFY2(daemon->log().contains(QStringLiteral("Can't open cache file: \"%1\"").arg(reason)),
             qPrintable(daemon->log()));
    // What was planted is gone, and a link's target is left alone.
    QVERIFY(!QFileInfo::exists(cache) && !QFileInfo(cache).isSymLink());
    if (plant.contains(QLatin1String("ln -s")))
        QVERIFY(QFile::remove(QStringLiteral("/var/lib/trusted.json")));
}

QTEST_GUILESS_MAIN(KestruneCacheTest)
#include "kestrunecachetest.moc"
