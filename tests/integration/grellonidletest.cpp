#include "daemonprocess.h"
#include "grellonbus.h"

#include <QElapsedTimer>
#include <QtTest>

// The root proxy lives for 30 seconds from its start, whatever it is asked
// in between. This waits that long, so it is a program of its own and runs
// beside the others.
class GrellonIdleTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void quitsThirtySecondsAfterStart();
};

void GrellonIdleTest::quitsThirtySecondsAfterStart()
{
    QElapsedTimer sinceStart;
    sinceStart.start();
    DaemonProcess daemon(GrellonBus::binary());
    QVERIFY(daemon.start());
    QVERIFY2(daemon.waitForName(GrellonBus::service()), qPrintable(daemon.log()));

    // A request late in its life does not extend it: were the countdown
    // restarted here, the daemon would live until 50 s after start.
    QTest::qWait(20000 - int(sinceStart.elapsed()));
    QVERIFY(daemon.isRunning());
    const QDBusMessage reply = GrellonBus::call(QStringLiteral("CertificateInstaller"),
                                                QStringLiteral("installCertificates"),
                                                {QStringLiteral("no-such-command"), QStringLiteral("ca.crt")});
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);

    QVERIFY2(daemon.waitForExit(45000 - int(sinceStart.elapsed())), "grellon still running 45 s after start");
    QCOMPARE(daemon.exitStatus(), QProcess::NormalExit);
    QCOMPARE(daemon.exitCode(), 0);
    QVERIFY(waitForNameGone(GrellonBus::service(), 5000));
}

QTEST_GUILESS_MAIN(GrellonIdleTest)
#include "grellonidletest.moc"
