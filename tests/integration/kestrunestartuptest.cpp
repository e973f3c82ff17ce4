/*
 * Each test launches the update daemon either as a child process or by bus activation, then checks
 * its exit code, its log text and which names it holds on the system bus. The cleanup step runs
 * after every test and every data row. It stops any daemon that still owns the service name and
 * waits for that name to be released, so each test begins with the name free.
 * startedByBusActivation relies on this, because it requires the name to be absent before it sends
 * its first call.
 */
#include "daemonprocess.h"
#include "kestrunebus.h"

#include <QDBusConnectionInterface>
#include <QtTest>

#include <signal.h>

// Start-up of the update daemon: its exit statuses and what it publishes.
class KestruneStartupTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup();
    void startsWithFlags_data();
    void startsWithFlags();
    void unknownOption();
    void refusesBesideOldService_data();
    void refusesBesideOldService();
    void failsWithoutBus();
    void startedByBusActivation();
};

// The PID query returns an invalid reply when no one owns the service name. In that case nothing
// is killed, but the wait still runs, so a name still held by a stray owner fails the test here.
void KestruneStartupTest::cleanup()
{
    // A daemon that a test started through the bus is stopped here.
    const QDBusReply<uint> pid = QDBusConnection::systemBus().interface()->servicePid(KestruneBus::service());
    if (pid.isValid())
        ::kill(pid.value(), SIGTERM);
    QVERIFY(waitForNameGone(KestruneBus::service(), 10000));
}

// The rows cover one flag alone and both flags in either order, so that option parsing is shown
// not to depend on argument position.
void KestruneStartupTest::startsWithFlags_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("no-shutdown") << QStringList{QStringLiteral("--no-shutdown")};
    QTest::newRow("both") << QStringList{QStringLiteral("--insecure"), QStringLiteral("--no-shutdown")};
    QTest::newRow("both, other order") << QStringList{QStringLiteral("--no-shutdown"), QStringLiteral("--insecure")};
}

void KestruneStartupTest::startsWithFlags()
{
    QFETCH(QStringList, arguments);
    const auto daemon = KestruneBus::start(arguments);
    QVERIFY(daemon);

    // The previous service's name was taken only for an instant.
    QVERIFY(!systemBusHasName(QStringLiteral("org.sailfishos.osupdate")));
    // The status property is decoded as an enum, and it must be 0 immediately after start-up.
    QCOMPARE(KestruneBus::readEnum(KestruneBus::propertyValue(QStringLiteral("status"))), 0);
    QVERIFY(daemon->log().contains(QLatin1String("Service is created")));
}

// An unknown option must end the process normally with exit code 1, not with a crash. The log
// names the option without its dashes, and the daemon never registers its bus name.
void KestruneStartupTest::unknownOption()
{
    DaemonProcess daemon(KestruneBus::binary(), {QStringLiteral("--bogus")});
    QVERIFY(daemon.start());
    QVERIFY(daemon.waitForExit(10000));
    QCOMPARE(daemon.exitStatus(), QProcess::NormalExit);
    QCOMPARE(daemon.exitCode(), 1);
    QVERIFY2(daemon.log().contains(QLatin1String("Unknown option 'bogus'")), qPrintable(daemon.log()));
    QVERIFY(!systemBusHasName(KestruneBus::service()));
}

// Each row takes one bus name before the daemon starts and gives the message the daemon must log
// when it refuses to run alongside that name.
void KestruneStartupTest::refusesBesideOldService_data()
{
    QTest::addColumn<QString>("takenName");
    QTest::addColumn<QString>("message");
    QTest::newRow("previous update service") << QStringLiteral("org.sailfishos.osupdate")
                                             << QStringLiteral("Old service is running. Stop it before using this service.");
    QTest::newRow("another instance") << QStringLiteral("kovra.Kestrune")
                                      << QStringLiteral("Could not register D-Bus service");
}

// The test's own connection owns the name, so the daemon sees it as taken.
void KestruneStartupTest::refusesBesideOldService()
{
    QFETCH(QString, takenName);
    QFETCH(QString, message);

    QDBusConnection bus = QDBusConnection::systemBus();
    QVERIFY(bus.registerService(takenName));

    DaemonProcess daemon(KestruneBus::binary(), {QStringLiteral("--no-shutdown")});
    QVERIFY(daemon.start());
    const bool exited = daemon.waitForExit(10000);
    // The name is released before any QVERIFY runs, because a failing check returns from the
    // function and would otherwise leave the name held for the tests that follow.
    bus.unregisterService(takenName);

    QVERIFY(exited);
    QCOMPARE(daemon.exitCode(), 1);
    const QString log = daemon.log();
    QVERIFY2(log.contains(message), qPrintable(log));
    // Exactly one critical line is allowed, so the refusal is reported once and not repeated.
    QCOMPARE(log.count(QLatin1String("[critical]")), 1);
    QVERIFY(!systemBusHasName(KestruneBus::service()));
}

void KestruneStartupTest::failsWithoutBus()
{
    DaemonProcess daemon(KestruneBus::binary(), {QStringLiteral("--no-shutdown")});
    QStringList environment = QProcess::systemEnvironment();
    // This points the system bus at a socket path where the test expects no bus to listen, so the
    // connection attempt fails.
    environment << QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS=unix:path=/run/no-bus-here");
    daemon.setEnvironment(environment);
    QVERIFY(daemon.start());
    QVERIFY(daemon.waitForExit(10000));
    QCOMPARE(daemon.exitCode(), 1);

    // The Service exists (and has read its cache) before the bus is looked at.
    const QString log = daemon.log();
    const int created = log.indexOf(QLatin1String("Service is created"));
    const int failed = log.indexOf(QLatin1String("Bus is not connected"));
    // Comparing the two indexOf results checks that both lines are present and that creation comes
    // first. For example, -1 for "created" fails the check, and so does a "failed" that appears
    // earlier.
    QVERIFY2(created >= 0 && failed > created, qPrintable(log));
    QVERIFY(log.contains(QLatin1String("Service is destroyed")));
}

// No daemon is running at this point. The property read makes the bus start one, and the /proc
// checks then confirm that the started process is the same binary and runs as root.
void KestruneStartupTest::startedByBusActivation()
{
    QVERIFY(!systemBusHasName(KestruneBus::service()));
    const QDBusMessage reply = KestruneBus::getProperty(QStringLiteral("status"));
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);

    const QDBusReply<uint> pid = QDBusConnection::systemBus().interface()->servicePid(KestruneBus::service());
    QVERIFY(pid.isValid());
    const QFileInfo executable(QStringLiteral("/proc/%1/exe").arg(pid.value()));
    QCOMPARE(executable.symLinkTarget(), KestruneBus::binary());
    QCOMPARE(QFileInfo(QStringLiteral("/proc/%1").arg(pid.value())).owner(), QStringLiteral("root"));
}

QTEST_GUILESS_MAIN(KestruneStartupTest)
#include "kestrunestartuptest.moc"
