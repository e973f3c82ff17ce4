#include "childprocess.h"
#include "daemonprocess.h"
#include "hostcommand.h"
#include "kestrunebus.h"

#include <QtTest>

#include <csignal>

// Who may use the update daemon, checked with real users and groups: the
// caller's user comes from the bus, its process group from /proc, group
// membership from the group database, the policy from the device-management
// setting.
class KestruneCallerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void callers_data();
    void callers();
    void everyRequestIsChecked_data();
    void everyRequestIsChecked();
    void identityChangedAfterConnecting_data();
    void identityChangedAfterConnecting();

private:
    static void setPolicy(bool osUpdatesEnabled);
    // Calls a method as the given user and group; returns the client's pid
    // and the gdbus result.
    static CommandResult callAs(const QString &user, const QString &group, const QString &method,
                                const QStringList &arguments, qint64 *pid);

    std::unique_ptr<DaemonProcess> m_daemon;
};

namespace {

// A program that waits on its input and runs in the group "privileged"
// whoever starts it.
const QString SetGidProgram = QStringLiteral("/usr/local/bin/privileged-cat");

} // namespace

void KestruneCallerTest::initTestCase()
{
    QVERIFY(HostCommand::shell(QStringLiteral("install -D -o root -g privileged -m 2755 /bin/cat %1").arg(SetGidProgram)));
    m_daemon = KestruneBus::start();
    QVERIFY(m_daemon);
}

void KestruneCallerTest::cleanupTestCase()
{
    m_daemon.reset();
    QFile::remove(SetGidProgram);
    QFile::remove(QStringLiteral("/etc/sailfish-access-policy/policy.conf"));
}

void KestruneCallerTest::setPolicy(bool osUpdatesEnabled)
{
    QVERIFY(QDir().mkpath(QStringLiteral("/etc/sailfish-access-policy")));
    QFile file(QStringLiteral("/etc/sailfish-access-policy/policy.conf"));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(osUpdatesEnabled ? "[Policy]\nOsUpdatesEnabled=true\n" : "[Policy]\nOsUpdatesEnabled=false\n");
}

CommandResult KestruneCallerTest::callAs(const QString &user, const QString &group, const QString &method,
                                         const QStringList &arguments, qint64 *pid)
{
    // exec keeps the shell's pid, so the pid printed is the bus client's.
    QString script = QStringLiteral("echo $$; exec gdbus call --system --dest kovra.Kestrune "
                                    "--object-path /kovra/Kestrune --method kovra.Kestrune.%1").arg(method);
    for (const QString &argument : arguments)
        script += QStringLiteral(" \"%1\"").arg(argument);
    CommandResult result = HostCommand::runAs(user, group, QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script});
    const int newline = result.output.indexOf(QLatin1Char('\n'));
    *pid = result.output.left(newline).toLongLong();
    result.output = result.output.mid(newline + 1);
    return result;
}

void KestruneCallerTest::callers_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("group");
    QTest::addColumn<bool>("osUpdatesEnabled");
    QTest::addColumn<QString>("refusal"); // %1 = client pid, empty when allowed

    QTest::newRow("root, updates disabled") << "root" << "root" << false << QString();
    QTest::newRow("management agent, updates disabled") << "sailfish-mdm" << "sailfish-mdm" << false << QString();
    QTest::newRow("management agent, updates enabled") << "sailfish-mdm" << "sailfish-mdm" << true << QString();
    QTest::newRow("privileged system user") << "defaultuser" << "privileged" << true << QString();
    QTest::newRow("privileged system user, updates disabled")
        << "defaultuser" << "privileged" << false << QStringLiteral("Disabled by MDM");
    QTest::newRow("ordinary group") << "defaultuser" << "defaultuser" << true
                                    << QStringLiteral("PID %1 is not in privileged group");
    QTest::newRow("ordinary group, updates disabled")
        << "guest" << "guest" << false << QStringLiteral("Disabled by MDM");
    QTest::newRow("privileged group, not in sailfish-system")
        << "guest" << "privileged" << true << QStringLiteral("UID 100001 is not in sailfish-system group");
    QTest::newRow("group name is case-sensitive") << "defaultuser" << "sailfish-system" << true
                                                  << QStringLiteral("PID %1 is not in privileged group");
}

void KestruneCallerTest::callers()
{
    QFETCH(QString, user);
    QFETCH(QString, group);
    QFETCH(bool, osUpdatesEnabled);
    QFETCH(QString, refusal);

    setPolicy(osUpdatesEnabled);
    qint64 pid = 0;
    const CommandResult result = callAs(user, group, QStringLiteral("CancelDownload"), {}, &pid);
    QVERIFY(pid > 0);

    if (refusal.isEmpty()) {
        QVERIFY2(result.ok(), qPrintable(result.errors));
        QCOMPARE(result.output.trimmed(), QStringLiteral("()"));
    } else {
        QVERIFY(!result.ok());
        const QString expected = QStringLiteral("org.freedesktop.DBus.Error.AccessDenied: ") + refusal.arg(pid);
        QVERIFY2(result.errors.contains(expected), qPrintable(result.errors + QStringLiteral(" / ") + expected));
    }
}

void KestruneCallerTest::everyRequestIsChecked_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("Check") << "Check" << QStringList{QStringLiteral("'latest'"), QStringLiteral("true")};
    QTest::newRow("SetMethod") << "SetMethod" << QStringList{QStringLiteral("(1,)")};
    QTest::newRow("Download") << "Download" << QStringList();
    QTest::newRow("DownloadVendorData") << "DownloadVendorData" << QStringList{QStringLiteral("'https://example.com/vd'")};
    QTest::newRow("CancelDownload") << "CancelDownload" << QStringList();
    QTest::newRow("Install") << "Install" << QStringList{QStringLiteral("true")};
}

void KestruneCallerTest::everyRequestIsChecked()
{
    QFETCH(QString, method);
    QFETCH(QStringList, arguments);

    setPolicy(true);
    qint64 pid = 0;
    const CommandResult result = callAs(QStringLiteral("guest"), QStringLiteral("guest"), method, arguments, &pid);
    QVERIFY(!result.ok());
    QVERIFY2(result.errors.contains(QStringLiteral("PID %1 is not in privileged group").arg(pid)),
             qPrintable(result.errors));
    // A refused request goes no further: the daemon stays idle.
    QCOMPARE(KestruneBus::readEnum(KestruneBus::propertyValue(QStringLiteral("status"))), 0);
    QTRY_VERIFY(m_daemon->log().contains(QLatin1String("Not privileged group")));
}

void KestruneCallerTest::identityChangedAfterConnecting_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("group");
    QTest::addColumn<bool>("osUpdatesEnabled");
    QTest::addColumn<QString>("refusal"); // logged once per refused call
    QTest::addColumn<QString>("program"); // what the client execs
    QTest::addColumn<QString>("identity"); // of /proc/PID afterwards, "owner:group"

    const QString passwd = QStringLiteral("/usr/bin/passwd");
    QTest::newRow("ordinary user") << "guest" << "guest" << true << "Not privileged group" << passwd << "root:guest";
    QTest::newRow("ordinary user, updates disabled")
        << "guest" << "guest" << false << "Disabled by MDM" << passwd << "root:guest";
    // Would pass as itself, but /proc no longer shows the user it connected as.
    QTest::newRow("privileged system user")
        << "defaultuser" << "privileged" << true << "Not privileged group" << passwd << "root:privileged";
    QTest::newRow("privileged system user, updates disabled")
        << "defaultuser" << "privileged" << false << "Disabled by MDM" << passwd << "root:privileged";
    // The user and its groups in the system's database would pass; only the
    // groups it connected with show that it was not in "privileged" then.
    QTest::newRow("system user in an ordinary group, set-gid program")
        << "defaultuser" << "defaultuser" << true << "Not privileged group" << SetGidProgram
        << "defaultuser:privileged";
}

void KestruneCallerTest::identityChangedAfterConnecting()
{
    QFETCH(QString, user);
    QFETCH(QString, group);
    QFETCH(bool, osUpdatesEnabled);
    QFETCH(QString, refusal);
    QFETCH(QString, program);
    QFETCH(QString, identity);

    setPolicy(osUpdatesEnabled);
    const int calls = 24;
    const int refusedBefore = m_daemon->log().count(refusal);

    // The daemon is held still while the client queues its calls and execs
    // a set-uid or set-gid program that waits on its input; so every call is
    // checked while /proc shows the process with the program's identity.
    const qint64 daemonPid = m_daemon->pid();
    QVERIFY(::kill(pid_t(daemonPid), SIGSTOP) == 0);
    const auto resume = qScopeGuard([daemonPid] { ::kill(pid_t(daemonPid), SIGCONT); });

    QProcess client;
    client.start(QStringLiteral("setpriv"),
                 {QStringLiteral("--reuid=") + user, QStringLiteral("--regid=") + group, QStringLiteral("--init-groups"),
                  QStringLiteral("--"), QStringLiteral(CALLER_CLIENT), QString::number(calls),
                  program});
    const auto stopClient = qScopeGuard([&client] {
        // Both programs end at the end of their input.
        client.closeWriteChannel();
        if (!client.waitForFinished(5000))
            ChildProcess::stop(client);
    });
    QVERIFY(client.waitForStarted());
    QTRY_VERIFY2(client.canReadLine(), qPrintable(QString::fromLocal8Bit(client.readAllStandardError())));
    const QString process = QStringLiteral("/proc/%1").arg(client.processId());
    QTRY_COMPARE(QFileInfo(process + QStringLiteral("/exe")).symLinkTarget(), program);
    QTRY_COMPARE(QFileInfo(process).owner() + QLatin1Char(':') + QFileInfo(process).group(), identity);

    QVERIFY(::kill(pid_t(daemonPid), SIGCONT) == 0);
    QTRY_COMPARE(m_daemon->log().count(refusal) - refusedBefore, calls);
    QVERIFY(client.state() == QProcess::Running);
    // None of the calls went further than the check.
    QVERIFY2(!m_daemon->log().contains(QLatin1String("New status:")), qPrintable(m_daemon->log()));
    QCOMPARE(KestruneBus::readEnum(KestruneBus::propertyValue(QStringLiteral("status"))), 0);
}

QTEST_GUILESS_MAIN(KestruneCallerTest)
#include "kestrunecallertest.moc"
