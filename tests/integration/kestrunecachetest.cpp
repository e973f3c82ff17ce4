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

QTEST_GUILESS_MAIN(KestruneCacheTest)
#include "kestrunecachetest.moc"
