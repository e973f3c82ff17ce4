/*
 * Tests the proxy's SystemdJournal object against the real journald.conf path. initTestCase reads
 * the stock file from TESTDATA and starts a dbusmock systemd manager that lives for the whole run.
 * Before each test, init rewrites the file with the stock bytes, root owned with mode 0644, makes
 * RestartUnit succeed, drops recorded calls and starts a fresh proxy; cleanup stops it and waits
 * for the name to go, so every test sees a daemon that loaded the file it just wrote. Each test
 * calls methods over the bus and then checks three things: the file's bytes, what getOption
 * answers, and which RestartUnit calls the mock recorded.
 */
#include "daemonprocess.h"
#include "grellonbus.h"
#include "hostcommand.h"

#include <QDBusArgument>
#include <QDBusInterface>
#include <QtTest>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

// The journal daemon's configuration through the root proxy, on a copy of
// a real journald.conf, with python-dbusmock standing in for systemd's
// manager so that restarting the journal can succeed or fail.
class GrellonJournalTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void readsOptions();
    void setOption_data();
    void setOption();
    void setOptionsAppliesAllAtOnce();
    void emptySetOptionsStillApplies();
    void refusedSetOptionsChangesNothing_data();
    void refusedSetOptionsChangesNothing();
    void disableOption_data();
    void disableOption();
    void failedRestartRollsBack_data();
    void failedRestartRollsBack();
    void failedSaveRollsBack();
    void missingConfiguration();
    void unparsableConfigurationIsLeftAlone_data();
    void unparsableConfigurationIsLeftAlone();
    void writeKeepsModeAndGroup_data();
    void writeKeepsModeAndGroup();

private:
    static QDBusMessage call(const QString &method, const QVariantList &arguments = {});
    static QString option(const QString &name);
    static QByteArray configFile();
    static void setRestartFails(bool fails);
    // The arguments of every RestartUnit call since the last check.
    static QList<QStringList> takeRestarts();
    void startDaemon();

    std::unique_ptr<DaemonProcess> m_systemd;
    // The proxy of the current test, started in init and stopped in cleanup.
    std::unique_ptr<DaemonProcess> m_daemon;
    // The stock journald.conf bytes each test starts from; refused or rolled-back changes must
    // leave the file equal to these.
    QByteArray m_stock;
};

namespace {
// The real path is overwritten by init before every test.
const QString ConfigFile = QStringLiteral("/etc/systemd/journald.conf");
const QString SystemdService = QStringLiteral("org.freedesktop.systemd1");
// What a single successful apply looks like: one RestartUnit call for the journal unit in replace
// mode.
const QList<QStringList> OneRestart{{QStringLiteral("systemd-journald.service"), QStringLiteral("replace")}};

// Calls the dbusmock control interface on the mock's manager object to change its methods or read
// the calls it has recorded.
QDBusMessage mockCall(const QString &method, const QVariantList &arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(
        SystemdService, QStringLiteral("/org/freedesktop/systemd1"), QStringLiteral("org.freedesktop.DBus.Mock"),
        method);
    message.setArguments(arguments);
    return QDBusConnection::systemBus().call(message);
}
} // namespace

void GrellonJournalTest::initTestCase()
{
    QFile stock(qEnvironmentVariable("TESTDATA") + QStringLiteral("/journald-configured.conf"));
    QVERIFY(stock.open(QIODevice::ReadOnly));
    m_stock = stock.readAll();

    // Runs dbusmock on the system bus, owning the systemd name with the manager interface on its
    // usual object path.
    m_systemd = std::make_unique<DaemonProcess>(
        QStringLiteral("/usr/bin/python3"),
        QStringList{QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--system"), SystemdService,
                    QStringLiteral("/org/freedesktop/systemd1"), QStringLiteral("org.freedesktop.systemd1.Manager")});
    QVERIFY(m_systemd->start());
    QVERIFY2(m_systemd->waitForName(SystemdService), qPrintable(m_systemd->log()));
    // The manager must offer RestartUnit before the proxy starts: it looks
    // the interface up once.
    setRestartFails(false);
}

void GrellonJournalTest::cleanupTestCase()
{
    m_systemd.reset();
}

// Runs before every test, so a test may change the file, its mode or the mock's behaviour without
// affecting the next one.
void GrellonJournalTest::init()
{
    QFile config(ConfigFile);
    // Truncating keeps the file's owner and mode, so they are reset explicitly below;
    // writeKeepsModeAndGroup changes them.
    QVERIFY(config.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(config.write(m_stock), qint64(m_stock.size()));
    config.close();
    QCOMPARE(::chown(QFile::encodeName(ConfigFile).constData(), 0, 0), 0);
    QCOMPARE(::chmod(QFile::encodeName(ConfigFile).constData(), 0644), 0);
    // A previous test may have made RestartUnit fail.
    setRestartFails(false);
    // The result is dropped: this only clears calls left by the previous test, so checks see only
    // this test's calls.
    takeRestarts();
    startDaemon();
}

void GrellonJournalTest::startDaemon()
{
    m_daemon = GrellonBus::start();
    QVERIFY(m_daemon);
}

// stop waits until the name is released, so the next init reaches a new instance and not one about
// to exit.
void GrellonJournalTest::cleanup()
{
    QVERIFY(GrellonBus::stop(m_daemon));
}

QDBusMessage GrellonJournalTest::call(const QString &method, const QVariantList &arguments)
{
    return GrellonBus::call(QStringLiteral("SystemdJournal"), method, arguments);
}

// Errors come back as "error: " plus their message, so one string comparison covers both outcomes.
QString GrellonJournalTest::option(const QString &name)
{
    const QDBusMessage reply = call(QStringLiteral("getOption"), {name});
    return reply.type() == QDBusMessage::ReplyMessage ? reply.arguments().constFirst().toString()
                                                      : QStringLiteral("error: ") + reply.errorMessage();
}

// A missing file reads as "no file", which never equals the stock bytes or any expected content.
QByteArray GrellonJournalTest::configFile()
{
    QFile file(ConfigFile);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("no file");
}

// AddMethod replaces RestartUnit (two strings in, an object path out) each time, with Python code
// the mock runs per call: either raise a NoSuchUnit error or return a job path.
void GrellonJournalTest::setRestartFails(bool fails)
{
    const QString code = fails
            ? QStringLiteral("raise dbus.exceptions.DBusException('Unit systemd-journald.service not found.', "
                             "name='org.freedesktop.systemd1.NoSuchUnit')")
            : QStringLiteral("ret = dbus.ObjectPath('/org/freedesktop/systemd1/job/42')");
    // Reached before the proxy starts in init, since the proxy looks the interface up only once.
    const QDBusMessage reply = mockCall(QStringLiteral("AddMethod"),
                                        {QStringLiteral("org.freedesktop.systemd1.Manager"),
                                         QStringLiteral("RestartUnit"), QStringLiteral("ss"), QStringLiteral("o"), code});
    if (reply.type() != QDBusMessage::ReplyMessage)
        qWarning() << "AddMethod failed:" << reply.errorMessage();
}

// GetMethodCalls returns an array of (timestamp, array of variants); each call becomes its
// arguments as strings, e.g. RestartUnit("systemd-journald.service", "replace") becomes the single
// entry of OneRestart. ClearCalls runs right after, even when reading failed, so each check sees
// only calls since the last one.
QList<QStringList> GrellonJournalTest::takeRestarts()
{
    const QDBusMessage reply = mockCall(QStringLiteral("GetMethodCalls"), {QStringLiteral("RestartUnit")});
    mockCall(QStringLiteral("ClearCalls"), {});
    QList<QStringList> calls;
    if (reply.type() != QDBusMessage::ReplyMessage) {
        qWarning() << "GetMethodCalls failed:" << reply.errorMessage();
        return calls;
    }
    const QDBusArgument argument = reply.arguments().constFirst().value<QDBusArgument>();
    argument.beginArray();
    while (!argument.atEnd()) {
        quint64 timestamp = 0;
        QStringList arguments;
        argument.beginStructure();
        argument >> timestamp;
        argument.beginArray();
        while (!argument.atEnd()) {
            QDBusVariant value;
            argument >> value;
            arguments << value.variant().toString();
        }
        argument.endArray();
        argument.endStructure();
        calls << arguments;
    }
    argument.endArray();
    return calls;
}

// The expected map holds exactly the uncommented options of the stock file, so any extra or
// missing key fails.
void GrellonJournalTest::readsOptions()
{
    const QDBusMessage reply = call(QStringLiteral("getOptions"));
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    QCOMPARE(reply.signature(), QStringLiteral("a{sv}"));
    const QVariantMap expected{{QStringLiteral("Storage"), QStringLiteral("persistent")},
                               {QStringLiteral("SystemMaxUse"), QStringLiteral("64M")},
                               {QStringLiteral("ForwardToSyslog"), QStringLiteral("no")},
                               {QStringLiteral("MaxLevelStore"), QStringLiteral("info")}};
    QCOMPARE(qdbus_cast<QVariantMap>(reply.arguments().constFirst()), expected);

    QCOMPARE(option(QStringLiteral("Storage")), QStringLiteral("persistent"));
    // Options outside the table read like any other.
    QCOMPARE(option(QStringLiteral("ForwardToSyslog")), QStringLiteral("no"));

    // Commented out is not set.
    const QDBusMessage missing = call(QStringLiteral("getOption"), {QStringLiteral("Compress")});
    QCOMPARE(missing.errorName(), QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"));
    QCOMPARE(missing.errorMessage(), QStringLiteral("No Compress option in the config file"));
    QCOMPARE(takeRestarts(), QList<QStringList>());
}

// Two kinds of refusal: a bad value gives InvalidArgs "Value X is invalid", a name not allowed to
// change gives Failed "X is not modifiable". Rows show that names and values are case sensitive,
// sizes take upper-case units without B and no sign, intervals need a unit and counts allow a plus
// sign.
void GrellonJournalTest::setOption_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("errorName"); // empty when accepted
    QTest::addColumn<QString>("errorMessage");

    const QString invalidArgs = QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs");
    const QString failed = QStringLiteral("org.freedesktop.DBus.Error.Failed");
    auto accept = [](const char *row, const char *name, const char *value) {
        QTest::newRow(row) << QString::fromLatin1(name) << QString::fromLatin1(value) << QString() << QString();
    };
    auto refuseValue = [&](const char *row, const char *name, const char *value) {
        QTest::newRow(row) << QString::fromLatin1(name) << QString::fromLatin1(value) << invalidArgs
                           << QStringLiteral("Value %1 is invalid").arg(QString::fromLatin1(value));
    };

    accept("storage mode", "Storage", "volatile");
    refuseValue("storage mode in other case", "Storage", "Volatile");
    accept("level", "MaxLevelStore", "warning");
    refuseValue("level in other case", "MaxLevelStore", "Warning");
    refuseValue("level not in the list", "MaxLevelConsole", "verbose");
    accept("size with unit", "SystemMaxUse", "10G");
    accept("size in bytes", "RuntimeMaxUse", "512");
    accept("size zero", "SystemKeepFree", "0");
    refuseValue("negative size", "SystemMaxUse", "-1");
    refuseValue("negative size after blanks", "SystemMaxUse", " -1");
    refuseValue("size beyond any number", "SystemMaxUse", "99999999999999999999999G");
    refuseValue("empty size", "SystemMaxUse", "");
    refuseValue("size unit in lower case", "SystemMaxFileSize", "10g");
    refuseValue("size unit with B", "SystemMaxUse", "10GB");
    accept("interval in seconds", "RateLimitIntervalSec", "30s");
    accept("interval in minutes", "RateLimitIntervalSec", "1min");
    accept("interval in microseconds", "RateLimitIntervalSec", "500us");
    refuseValue("interval without unit", "RateLimitIntervalSec", "30");
    refuseValue("interval in months", "RateLimitIntervalSec", "1month");
    accept("plain count", "RateLimitBurst", "1000");
    accept("count with plus sign", "SystemMaxFiles", "+100");
    refuseValue("count with unit", "RateLimitBurst", "1000x");
    refuseValue("count with size unit", "RuntimeMaxFiles", "100K");
    QTest::newRow("option outside the table") << "Compress" << "yes" << failed
                                              << "Compress is not modifiable";
    QTest::newRow("option name in other case") << "storage" << "auto" << failed << "storage is not modifiable";
}

// An accepted value must show in getOption, in the file as its own "Name=value" line, and cause
// exactly one restart; a refused one must leave the file byte for byte and restart nothing.
void GrellonJournalTest::setOption()
{
    QFETCH(QString, name);
    QFETCH(QString, value);
    QFETCH(QString, errorName);
    QFETCH(QString, errorMessage);

    const QDBusMessage reply = call(QStringLiteral("setOption"), {name, value});
    if (errorName.isEmpty()) {
        QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
        QCOMPARE(option(name), value);
        QCOMPARE(takeRestarts(), OneRestart);
        const QByteArray file = configFile();
        QVERIFY2(file.contains('\n' + (name + QLatin1Char('=') + value).toUtf8() + '\n'), file.constData());
        // Everything else of the file, comments included, stays.
        QVERIFY(file.startsWith("#  This file is part of systemd.\n"));
        QVERIFY(file.contains("\n#Compress=yes\n"));
        QVERIFY(file.contains("\nForwardToSyslog=no\n"));
    } else {
        QCOMPARE(reply.type(), QDBusMessage::ErrorMessage);
        QCOMPARE(reply.errorName(), errorName);
        QCOMPARE(reply.errorMessage(), errorMessage);
        QCOMPARE(configFile(), m_stock);
        QCOMPARE(takeRestarts(), QList<QStringList>());
    }
}

void GrellonJournalTest::setOptionsAppliesAllAtOnce()
{
    // RateLimitBurst is passed as an int and must still land in the file as 200.
    const QVariantMap options{{QStringLiteral("Storage"), QStringLiteral("volatile")},
                              {QStringLiteral("RuntimeMaxUse"), QStringLiteral("16M")},
                              {QStringLiteral("RateLimitBurst"), 200}};
    // Three changes, yet only one restart.
    QCOMPARE(call(QStringLiteral("setOptions"), {options}).type(), QDBusMessage::ReplyMessage);
    QCOMPARE(takeRestarts(), OneRestart);
    const QByteArray file = configFile();
    QVERIFY(file.contains("\nStorage=volatile\n"));
    QVERIFY(file.contains("\nRuntimeMaxUse=16M\n"));
    QVERIFY(file.contains("\nRateLimitBurst=200\n"));
}

// With the file removed, an empty map still writes the configuration the daemon loaded at start,
// so the file comes back byte for byte and the journal is restarted once.
void GrellonJournalTest::emptySetOptionsStillApplies()
{
    QVERIFY(QFile::remove(ConfigFile));
    QCOMPARE(call(QStringLiteral("setOptions"), {QVariantMap()}).type(), QDBusMessage::ReplyMessage);
    QCOMPARE(takeRestarts(), OneRestart);
    QCOMPARE(configFile(), m_stock);
}

// Both rows put valid entries before the refused one, so a batch that was applied in part would
// show in the file.
void GrellonJournalTest::refusedSetOptionsChangesNothing_data()
{
    QTest::addColumn<QVariantMap>("options");
    QTest::addColumn<QString>("errorMessage");

    // Entries are taken in key order: the refused one comes after valid ones.
    QTest::newRow("invalid value")
        << QVariantMap{{QStringLiteral("MaxLevelStore"), QStringLiteral("debug")},
                       {QStringLiteral("RateLimitBurst"), QStringLiteral("50")},
                       {QStringLiteral("Storage"), QStringLiteral("bogus")}}
        << "Value bogus is invalid";
    QTest::newRow("option outside the table")
        << QVariantMap{{QStringLiteral("MaxLevelStore"), QStringLiteral("debug")},
                       {QStringLiteral("RateLimitBurst"), QStringLiteral("50")},
                       {QStringLiteral("Seal"), QStringLiteral("no")}}
        << "Seal is not modifiable";
}

// After a refused batch, neither the file nor the daemon's view may hold its earlier, valid
// entries.
void GrellonJournalTest::refusedSetOptionsChangesNothing()
{
    QFETCH(QVariantMap, options);
    QFETCH(QString, errorMessage);

    const QDBusMessage reply = call(QStringLiteral("setOptions"), {options});
    QCOMPARE(reply.type(), QDBusMessage::ErrorMessage);
    QCOMPARE(reply.errorMessage(), errorMessage);
    QCOMPARE(configFile(), m_stock);
    QCOMPARE(option(QStringLiteral("MaxLevelStore")), QStringLiteral("info"));

    // The next, unrelated change writes only itself.
    QCOMPARE(call(QStringLiteral("setOption"), {QStringLiteral("SystemMaxFiles"), QStringLiteral("10")}).type(),
             QDBusMessage::ReplyMessage);
    const QByteArray file = configFile();
    QVERIFY(file.contains("\nSystemMaxFiles=10\n"));
    QVERIFY2(file.contains("\nMaxLevelStore=info\n"), file.constData());
    QVERIFY(!file.contains("RateLimitBurst=50"));
    // One restart only: the refused batch restarted nothing.
    QCOMPARE(takeRestarts(), OneRestart);
}

void GrellonJournalTest::disableOption_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("option in the table") << "SystemMaxUse";
    // Anything set can be removed, even what cannot be set.
    QTest::newRow("option outside the table") << "ForwardToSyslog";
}

// Removing an option drops its line and makes getOption fail as if it had never been set.
void GrellonJournalTest::disableOption()
{
    QFETCH(QString, name);

    QCOMPARE(call(QStringLiteral("disableOption"), {name}).type(), QDBusMessage::ReplyMessage);
    QCOMPARE(takeRestarts(), OneRestart);
    QVERIFY(!configFile().contains('\n' + name.toUtf8() + '='));
    QCOMPARE(option(name), QStringLiteral("error: No %1 option in the config file").arg(name));

    // Once gone, there is nothing to disable.
    const QDBusMessage again = call(QStringLiteral("disableOption"), {name});
    QCOMPARE(again.errorName(), QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"));
    QCOMPARE(again.errorMessage(), QStringLiteral("No %1 option in the config file").arg(name));
    QCOMPARE(takeRestarts(), QList<QStringList>());
}

void GrellonJournalTest::failedRestartRollsBack_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QVariantList>("arguments");

    QTest::newRow("setOption") << "setOption" << QVariantList{QStringLiteral("Storage"), QStringLiteral("none")};
    QTest::newRow("setOptions") << "setOptions"
                                << QVariantList{QVariantMap{{QStringLiteral("Storage"), QStringLiteral("none")}}};
    QTest::newRow("disableOption") << "disableOption" << QVariantList{QStringLiteral("Storage")};
}

// The restart is tried once and fails; the file and the daemon's values must both return to the
// stock ones.
void GrellonJournalTest::failedRestartRollsBack()
{
    QFETCH(QString, method);
    QFETCH(QVariantList, arguments);

    setRestartFails(true);
    const QDBusMessage reply = call(method, arguments);
    QCOMPARE(reply.errorName(), QStringLiteral("org.freedesktop.DBus.Error.Failed"));
    QCOMPARE(reply.errorMessage(), QStringLiteral("Can't apply changes"));
    QCOMPARE(takeRestarts(), OneRestart);
    QCOMPARE(configFile(), m_stock);
    QCOMPARE(option(QStringLiteral("Storage")), QStringLiteral("persistent"));
    // QTRY because the daemon's log is read from its output as that arrives, so the line may show
    // up after the reply.
    QTRY_VERIFY2(m_daemon->log().contains(QLatin1String(
                     "Can not reload systemd-journald service: \"Unit systemd-journald.service not found.\"")),
                 qPrintable(m_daemon->log()));
}

void GrellonJournalTest::failedSaveRollsBack()
{
    // A read-only bind mount of the directory over itself makes the save fail while the file stays
    // readable.
    QVERIFY(HostCommand::shell(QStringLiteral("mount --bind -o ro /etc/systemd /etc/systemd")));
    const QDBusMessage reply = call(QStringLiteral("setOption"), {QStringLiteral("Storage"), QStringLiteral("none")});
    // The option is read while the mount is still there; the checks come after umount so a failing
    // check cannot leave /etc/systemd read-only for later tests.
    const QString storage = option(QStringLiteral("Storage"));
    QVERIFY(HostCommand::shell(QStringLiteral("umount /etc/systemd")));

    QCOMPARE(reply.errorName(), QStringLiteral("org.freedesktop.DBus.Error.Failed"));
    QCOMPARE(reply.errorMessage(), QStringLiteral("Can't apply changes"));
    QCOMPARE(storage, QStringLiteral("persistent"));
    // The save fails before any restart, so none is recorded.
    QCOMPARE(takeRestarts(), QList<QStringList>());
    QCOMPARE(configFile(), m_stock);
    QTRY_VERIFY2(m_daemon->log().contains(QLatin1String("Error while saving config file: ")),
                 qPrintable(m_daemon->log()));
}

void GrellonJournalTest::missingConfiguration()
{
    // The daemon is restarted so it loads with no file at all.
    QVERIFY(GrellonBus::stop(m_daemon));
    QVERIFY(QFile::remove(ConfigFile));
    startDaemon();
    QTRY_VERIFY2(m_daemon->log().contains(QLatin1String("Error while loading config file: ")),
                 qPrintable(m_daemon->log()));

    QCOMPARE(option(QStringLiteral("Storage")), QStringLiteral("error: No Storage option in the config file"));
    const QDBusMessage keys = call(QStringLiteral("getOptions"));
    QCOMPARE(keys.errorName(), QStringLiteral("org.freedesktop.DBus.Error.Failed"));
    QCOMPARE(keys.errorMessage(), QStringLiteral("Can not get keys from the config file"));

    // A set still works on the empty configuration and writes a file with just the Journal group
    // and that option.
    QCOMPARE(call(QStringLiteral("setOption"), {QStringLiteral("Storage"), QStringLiteral("auto")}).type(),
             QDBusMessage::ReplyMessage);
    // Nothing else goes to disk, e.g. setting Storage=auto gives "[Journal]\nStorage=auto\n".
    QCOMPARE(configFile(), QByteArray("[Journal]\nStorage=auto\n"));
    QCOMPARE(takeRestarts(), OneRestart);
}

void GrellonJournalTest::unparsableConfigurationIsLeftAlone_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QVariantList>("arguments");

    QTest::newRow("setOption") << "setOption" << QVariantList{QStringLiteral("Storage"), QStringLiteral("auto")};
    QTest::newRow("setOptions") << "setOptions"
                                << QVariantList{QVariantMap{{QStringLiteral("Storage"), QStringLiteral("auto")}}};
    QTest::newRow("disableOption") << "disableOption" << QVariantList{QStringLiteral("SystemMaxUse")};
    QTest::newRow("getOptions") << "getOptions" << QVariantList();
}

// Every method, reading included, is refused with "invalid state", and the file keeps its exact
// bytes.
void GrellonJournalTest::unparsableConfigurationIsLeftAlone()
{
    QFETCH(QString, method);
    QFETCH(QVariantList, arguments);

    // A file GLib cannot read is not an empty configuration: what it holds
    // would be lost with the next write.
    QVERIFY(GrellonBus::stop(m_daemon));
    // The fixture has a key before any group, which the loader rejects.
    QFile fixture(qEnvironmentVariable("TESTDATA") + QStringLiteral("/journald-key-before-group/journald.conf"));
    QVERIFY(fixture.open(QIODevice::ReadOnly));
    const QByteArray content = fixture.readAll();
    QFile config(ConfigFile);
    QVERIFY(config.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(config.write(content), qint64(content.size()));
    config.close();
    startDaemon();

    const QDBusMessage reply = call(method, arguments);
    QCOMPARE(reply.type(), QDBusMessage::ErrorMessage);
    QCOMPARE(reply.errorName(), QStringLiteral("org.freedesktop.DBus.Error.Failed"));
    QCOMPARE(reply.errorMessage(), QStringLiteral("SystemdJournal module in invalid state"));
    QCOMPARE(configFile(), content);
    QCOMPARE(takeRestarts(), QList<QStringList>());
    QVERIFY2(m_daemon->log().contains(QLatin1String("Error while loading config file: ")), qPrintable(m_daemon->log()));
}

// The rolled-back row writes twice, change then restore, and the restore must keep mode and group
// too.
void GrellonJournalTest::writeKeepsModeAndGroup_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QVariantList>("arguments");
    QTest::addColumn<bool>("restartFails");

    QTest::newRow("setOption") << "setOption" << QVariantList{QStringLiteral("Storage"), QStringLiteral("auto")}
                               << false;
    QTest::newRow("disableOption") << "disableOption" << QVariantList{QStringLiteral("SystemMaxUse")} << false;
    // The old configuration goes back to disk the same way.
    QTest::newRow("rolled back") << "setOption" << QVariantList{QStringLiteral("Storage"), QStringLiteral("auto")}
                                 << true;
}

void GrellonJournalTest::writeKeepsModeAndGroup()
{
    QFETCH(QString, method);
    QFETCH(QVariantList, arguments);
    QFETCH(bool, restartFails);

    // The adm group must exist on the host; its id is what the file must keep.
    const group *adm = ::getgrnam("adm");
    QVERIFY(adm);
    const gid_t admGroup = adm->gr_gid;
    // The file is set to group adm and mode 0640 before the write, differing from init's root and
    // 0644.
    QVERIFY(HostCommand::shell(QStringLiteral("chgrp adm %1 && chmod 0640 %1").arg(ConfigFile)));
    setRestartFails(restartFails);

    const QDBusMessage reply = call(method, arguments);
    QCOMPARE(reply.type(), restartFails ? QDBusMessage::ErrorMessage : QDBusMessage::ReplyMessage);
    // A successful write changes the file and a rollback restores it, so equality with the stock
    // bytes matches restartFails.
    QCOMPARE(configFile() == m_stock, restartFails);
    // Each row, failing or not, tries the restart exactly once.
    QCOMPARE(takeRestarts().size(), 1);
    struct stat status;
    QCOMPARE(::stat(QFile::encodeName(ConfigFile).constData(), &status), 0);
    // Only the permission bits are compared; the file type bits are masked off.
    QCOMPARE(status.st_mode & 07777, mode_t(0640));
    QCOMPARE(status.st_gid, admGroup);
    QCOMPARE(status.st_uid, uid_t(0));
}

QTEST_GUILESS_MAIN(GrellonJournalTest)
#include "grellonjournaltest.moc"
