/*
 * Integration tests that talk to the root proxy from outside, over the system bus. The callers
 * rows run gdbus as different users with calls that change nothing, and expect either a reply or
 * the bus's AccessDenied error. Other tests ask the bus daemon for the uid and pid of the name's
 * owner and read that process's environment from /proc. describeInterface turns introspection XML
 * into one line per method, so the live interfaces and the installed description files are
 * compared with the same expected list. The last two tests start the binary themselves and expect
 * exit code 0 plus a log message when the name is taken or there is no bus.
 */
#include "daemonprocess.h"
#include "grellonbus.h"
#include "hostcommand.h"

#include <QDBusConnectionInterface>
#include <QXmlStreamReader>
#include <QtTest>

// The root proxy as the bus shows it: its objects and interfaces, who may
// call it, bus activation, and its start-up failures.
class GrellonBusTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void callers_data();
    void callers();
    void activatedAsRoot();
    void activatedWithoutEnvironment();
    void interfacesMatchInstalledDescriptions_data();
    void interfacesMatchInstalledDescriptions();
    void secondInstanceLeaves();
    void noSystemBus();

private:
    // "method(in s name, out i)" lines of one interface in introspection XML.
    static QStringList describeInterface(const QString &xml, const QString &interfaceName);
};

// Each row pairs a user with whether the bus lets that user's calls through to the proxy.
void GrellonBusTest::callers_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<bool>("served");

    QTest::newRow("root") << "root" << true;
    QTest::newRow("device-management agent") << "sailfish-mdm" << true;
    QTest::newRow("device owner") << "defaultuser" << false;
    QTest::newRow("guest") << "guest" << false;
}

// For each user both objects are called, so the access rule is checked on two interfaces, not just
// one.
void GrellonBusTest::callers()
{
    QFETCH(QString, user);
    QFETCH(bool, served);

    // An unknown command is answered without touching anything. The first
    // call that gets through starts the daemon through bus activation.
    for (const QString &object : {QStringLiteral("CertificateInstaller"), QStringLiteral("Ssu")}) {
        // gdbus takes the method as interface name, a dot and method name, hence the full names
        // here.
        const QString method = object == QLatin1String("Ssu")
                ? QStringLiteral("org.sailfishos.grellon.ssu.setExtraHeaders")
                : QStringLiteral("org.sailfishos.grellon.certificateinstaller.installCertificates");
        // gdbus reads each argument as GVariant text, so the quoted '[]' arrives as a string
        // holding an empty JSON array. The installer gets an unknown command and a file name,
        // which matches its two-string overload.
        const QStringList arguments = object == QLatin1String("Ssu")
                ? QStringList{QStringLiteral("'[]'")}
                : QStringList{QStringLiteral("no-such-command"), QStringLiteral("ca.crt")};
        const CommandResult result = HostCommand::runAs(
            user, QString(), QStringLiteral("gdbus"),
            QStringList{QStringLiteral("call"), QStringLiteral("--system"), QStringLiteral("--dest"),
                        GrellonBus::service(), QStringLiteral("--object-path"), GrellonBus::path(object),
                        QStringLiteral("--method"), method}
                + arguments);
        if (served) {
            QVERIFY2(result.ok(), qPrintable(result.errors));
            // gdbus prints the reply as a tuple: setExtraHeaders returns nothing and prints "()",
            // while the installer returns an int, 1 for the unknown command, printed as "(1,)".
            QCOMPARE(result.output.trimmed(), object == QLatin1String("Ssu") ? QStringLiteral("()")
                                                                            : QStringLiteral("(1,)"));
        } else {
            // A refused caller never reaches the daemon; the error comes from the bus, named
            // AccessDenied.
            QVERIFY(!result.ok());
            QVERIFY2(result.errors.contains(QLatin1String("org.freedesktop.DBus.Error.AccessDenied")),
                     qPrintable(result.errors));
        }
    }
}

void GrellonBusTest::activatedAsRoot()
{
    // The call comes first so that the name is owned, by activation if needed, before its owner's
    // uid is asked for.
    const QDBusMessage reply = GrellonBus::call(QStringLiteral("CertificateInstaller"),
                                                QStringLiteral("installCertificates"),
                                                {QStringLiteral("no-such-command"), QStringLiteral("ca.crt")});
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    const QDBusReply<uint> uid = QDBusConnection::systemBus().interface()->serviceUid(GrellonBus::service());
    QVERIFY(uid.isValid());
    QCOMPARE(uid.value(), 0u);
}

void GrellonBusTest::activatedWithoutEnvironment()
{
    // The settings store needs its partition before the first Settings call can succeed.
    const CommandResult partition = HostCommand::run(
        QStringLiteral("device-partition"),
        {QStringLiteral("system"), QStringLiteral("64"), QStringLiteral("ext4"), QStringLiteral("32")});
    QVERIFY2(partition.ok(), qPrintable(partition.errors));

    // Without systemd the bus starts the daemon through its launch helper,
    // which hands over no environment, not even PATH: the settings store
    // must still find e2fsck and resize2fs to mount its partition.
    const QDBusMessage reply = GrellonBus::call(QStringLiteral("Settings"), QStringLiteral("allKeys"));
    QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
    // A store with nothing saved answers allKeys with an empty list.
    QCOMPARE(reply.arguments().constFirst().toStringList(), QStringList());

    const QDBusReply<uint> pid = QDBusConnection::systemBus().interface()->servicePid(GrellonBus::service());
    QVERIFY(pid.isValid());
    QFile environment(QStringLiteral("/proc/%1/environ").arg(pid.value()));
    QVERIFY(environment.open(QIODevice::ReadOnly));
    // The environ file separates variables with NUL bytes; the trailing NUL leaves one empty
    // element, which never matches PATH=.
    const QList<QByteArray> variables = environment.readAll().split('\0');
    // On failure the message lists every variable of the daemon, joined by spaces.
    QVERIFY2(std::none_of(variables.cbegin(), variables.cend(),
                          [](const QByteArray &variable) { return variable.startsWith("PATH="); }),
             qPrintable(QString::fromLocal8Bit(variables.join(' '))));
}

// Walks the XML once, tracking whether it is inside the named interface. A method start clears the
// arguments, each arg adds "direction type name" trimmed, so a missing attribute leaves no stray
// space, and a method end emits the line. Example: method getOption with arg type s direction out
// and arg option type s direction in gives "getOption(out s, in s option)". Methods come out in
// document order. On malformed XML it warns and returns what it read so far.
QStringList GrellonBusTest::describeInterface(const QString &xml, const QString &interfaceName)
{
    QStringList methods;
    QXmlStreamReader reader(xml);
    bool inInterface = false;
    QString method;
    QStringList arguments;
    while (!reader.atEnd()) {
        reader.readNext();
        const auto attributes = reader.attributes();
        if (reader.isStartElement() && reader.name() == QLatin1String("interface")) {
            // Any later interface start switches the flag again, so methods of other interfaces
            // are never collected.
            inInterface = attributes.value(QLatin1String("name")) == interfaceName;
        } else if (inInterface && reader.isStartElement() && reader.name() == QLatin1String("method")) {
            method = attributes.value(QLatin1String("name")).toString();
            arguments.clear();
        } else if (inInterface && reader.isStartElement() && reader.name() == QLatin1String("arg")) {
            arguments << QStringLiteral("%1 %2 %3").arg(attributes.value(QLatin1String("direction")),
                                                        attributes.value(QLatin1String("type")),
                                                        attributes.value(QLatin1String("name")))
                             .trimmed();
        } else if (inInterface && reader.isEndElement() && reader.name() == QLatin1String("method")) {
            methods << method + QLatin1Char('(') + arguments.join(QLatin1String(", ")) + QLatin1Char(')');
        } else if (reader.isEndElement() && reader.name() == QLatin1String("interface")) {
            inInterface = false;
        }
    }
    if (reader.hasError())
        qWarning() << "introspection data:" << reader.errorString();
    return methods;
}

// The lists are compared as ordered lists, so each must follow the order in which the methods
// appear in the XML; both installCertificates overloads are listed separately.
void GrellonBusTest::interfacesMatchInstalledDescriptions_data()
{
    QTest::addColumn<QString>("object");
    QTest::addColumn<QStringList>("methods");

    QTest::newRow("SystemdJournal")
        << "SystemdJournal"
        << QStringList{QStringLiteral("disableOption(in s option)"),
                       QStringLiteral("getOption(out s, in s option)"),
                       QStringLiteral("getOptions(out a{sv})"),
                       QStringLiteral("setOption(in s option, in s value)"),
                       QStringLiteral("setOptions(in a{sv} options)")};
    QTest::newRow("Settings")
        << "Settings"
        << QStringList{QStringLiteral("setValues(in a{sv} settingsToSave)"),
                       QStringLiteral("getValue(out v, in s key)"),
                       QStringLiteral("remove(in s key)"),
                       QStringLiteral("allKeys(out as)"),
                       QStringLiteral("clear()")};
    QTest::newRow("Ssu") << "Ssu" << QStringList{QStringLiteral("setExtraHeaders(in s json)")};
    QTest::newRow("CertificateInstaller")
        << "CertificateInstaller"
        << QStringList{QStringLiteral("installCertificates(out i, in s command, in s fileName, in ay data)"),
                       QStringLiteral("installCertificates(out i, in s command, in s fileName)")};
}

// The same expected list is checked against what the running daemon reports and against the
// installed description file, so the two must agree with each other as well.
void GrellonBusTest::interfacesMatchInstalledDescriptions()
{
    QFETCH(QString, object);
    QFETCH(QStringList, methods);

    const QDBusMessage reply = QDBusConnection::systemBus().call(QDBusMessage::createMethodCall(
        GrellonBus::service(), GrellonBus::path(object), QStringLiteral("org.freedesktop.DBus.Introspectable"),
        QStringLiteral("Introspect")));
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    QCOMPARE(describeInterface(reply.arguments().value(0).toString(), GrellonBus::interface(object)), methods);

    // The description file is named after the interface, e.g. org.sailfishos.grellon.settings.xml
    // for Settings.
    QFile installed(QStringLiteral("/usr/share/dbus-1/interfaces/%1.xml").arg(GrellonBus::interface(object)));
    QVERIFY2(installed.open(QIODevice::ReadOnly), qPrintable(installed.fileName()));
    QCOMPARE(describeInterface(QString::fromUtf8(installed.readAll()), GrellonBus::interface(object)), methods);
}

void GrellonBusTest::secondInstanceLeaves()
{
    // Bus activation starts the first instance if none runs yet.
    QVERIFY(QDBusConnection::systemBus().interface()->startService(GrellonBus::service()).isValid());
    QVERIFY(systemBusHasName(GrellonBus::service()));

    // Started directly rather than by the bus, so its log is available to check.
    DaemonProcess second(GrellonBus::binary());
    QVERIFY(second.start());
    QVERIFY(second.waitForExit(10000));
    // Finding the name taken counts as a normal end: exit code 0, not a failure.
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QVERIFY2(second.log().contains(QLatin1String("Service name is already in use: \"org.sailfishos.grellon\"")),
             qPrintable(second.log()));
}

void GrellonBusTest::noSystemBus()
{
    DaemonProcess daemon(GrellonBus::binary());
    // The daemon gets the whole test environment with only the bus address pointed at a socket
    // that does not exist.
    QStringList environment = QProcess::systemEnvironment();
    environment << QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS=unix:path=/run/no-such-bus");
    daemon.setEnvironment(environment);
    QVERIFY(daemon.start());
    QVERIFY(daemon.waitForExit(10000));
    QCOMPARE(daemon.exitStatus(), QProcess::NormalExit);
    // No bus is also a clean exit with code 0, with the reason in the log.
    QCOMPARE(daemon.exitCode(), 0);
    QVERIFY2(daemon.log().contains(QLatin1String("Could not connect to system bus.")), qPrintable(daemon.log()));
}

QTEST_GUILESS_MAIN(GrellonBusTest)
#include "grellonbustest.moc"
