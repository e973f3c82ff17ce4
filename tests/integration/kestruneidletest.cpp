#include "daemonprocess.h"
#include "kestrunebus.h"

#include <QtTest>

// The update daemon quits a minute after it last became idle, unless told
// not to. Each case waits out that minute, so the cases run as separate
// programs in parallel.
class KestruneIdleTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void idleExit();
};

void KestruneIdleTest::idleExit()
{
    const bool autoShutdown = qEnvironmentVariableIsEmpty("KESTRUNE_NO_SHUTDOWN");
    DaemonProcess daemon(KestruneBus::binary(),
                         autoShutdown ? QStringList() : QStringList{QStringLiteral("--no-shutdown")});
    QVERIFY(daemon.start());
    QVERIFY2(daemon.waitForName(KestruneBus::service()), qPrintable(daemon.log()));

    // Reading properties does not keep the daemon alive.
    QTest::qWait(45000);
    QVERIFY(daemon.isRunning());
    QCOMPARE(KestruneBus::readEnum(KestruneBus::propertyValue(QStringLiteral("status"))), 0);

    const bool exited = daemon.waitForExit(30000);
    if (autoShutdown) {
        QVERIFY2(exited, "daemon still running 75 s after entering Idle");
        QCOMPARE(daemon.exitStatus(), QProcess::NormalExit);
        QCOMPARE(daemon.exitCode(), 0);
        QVERIFY(daemon.log().contains(QLatin1String("Service is destroyed")));
    } else {
        QVERIFY2(!exited, qPrintable(daemon.log()));
    }
}

QTEST_GUILESS_MAIN(KestruneIdleTest)
#include "kestruneidletest.moc"
