/*
 * Drives the daemon's settings interface over the system bus against a real partition, and checks
 * both the replies and the bytes left on disk. initTestCase creates the partition once and keeps
 * its device path. Before each test or data row, init deletes the store file and any filler from
 * it and starts a fresh daemon; cleanup stops that daemon. The static helpers mount the partition
 * for each direct look and unmount it again, so between steps nothing is mounted. That lets
 * partitionMounted show that the daemon itself unmounts after each call.
 */
#include "daemonprocess.h"
#include "grellonbus.h"
#include "hostcommand.h"

#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QDBusSignature>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QProcess>
#include <QtTest>

#include <sys/stat.h>

// The device-management agent's settings store on a real system partition:
// every call checks, grows and mounts the partition and unmounts it again.
class GrellonSettingsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void roundTrip();
    void storesEveryKeptType_data();
    void storesEveryKeptType();
    void refusesWhatCannotBeKept_data();
    void refusesWhatCannotBeKept();
    void absentKeyReadsEmpty_data();
    void absentKeyReadsEmpty();
    void unreadableValueReadsAbsent_data();
    void unreadableValueReadsAbsent();
    void removeKeyOrSection();
    void clearEmptiesStore();
    void emptySaveCreatesPrivateFile();
    void checkFailureRefusesEveryCall_data();
    void checkFailureRefusesEveryCall();
    void storeThatIsNoFileIsLeftAlone_data();
    void storeThatIsNoFileIsLeftAlone();
    void fullPartitionKeepsStore();
    void waitsForTheInstall_data();
    void waitsForTheInstall();

private:
    // Sends a method to the Settings object through GrellonBus and returns the raw reply, error
    // replies included, so tests can compare error names and messages.
    static QDBusMessage call(const QString &method, const QVariantList &arguments = {});
    // Any error reply, or a reply that is not a single variant, is logged and becomes an invalid
    // QVariant, so the caller's comparison fails instead of reading a missing argument.
    static QVariant value(const QString &key);
    // Sorted so comparisons do not depend on the daemon's key order; on an error reply it returns
    // the single entry "failed", which matches no expected list and gives a size of 1.
    static QStringList allKeys();
    // Reads the store file with the partition mounted by the test.
    static QByteArray storeFile(uint *mode = nullptr);
    // Leaves the file at mode 0604 (owner read and write plus others read), which
    // emptySaveCreatesPrivateFile relies on. The unmount is tried even when opening or writing
    // failed, and a failure of either step gives false.
    static bool writeStoreFile(const QByteArray &content);
    // Runs a shell script as root with the partition mounted at /fimage.
    static bool onPartition(const QString &script);
    // True only when /fimage is itself the root of a mount; unmounted, QStorageInfo reports the
    // file system that contains /fimage, whose root path is different.
    static bool partitionMounted();

    // Device path printed by device-partition; init and the debugfs, e2fsck and resize2fs steps
    // use it, while the helpers mount by partition label instead.
    QString m_device;
    // Started in init and stopped in cleanup; tests search its log for the daemon's own messages,
    // which can arrive after the reply.
    std::unique_ptr<DaemonProcess> m_daemon;
};

namespace {
// Path of the store while the partition is mounted at /fimage; the daemon's log messages name the
// same path.
const QString StoreFile = QStringLiteral("/fimage/mdm-settings.ini");
// The one message shared by every refusal to reach the partition: a failed check, a store that is
// not a regular file, and a lock held past the daemon's wait.
const QString MountFailure =
    QStringLiteral("An error occurred while mounting the save directory. Operation will not be performed");
} // namespace

void GrellonSettingsTest::initTestCase()
{
    // Runs once for the whole test run; the command's trimmed output is the device path.
    const CommandResult result = HostCommand::run(
        QStringLiteral("device-partition"),
        {QStringLiteral("system"), QStringLiteral("64"), QStringLiteral("ext4"), QStringLiteral("32")});
    QVERIFY2(result.ok(), qPrintable(result.errors));
    m_device = result.output.trimmed();
}

void GrellonSettingsTest::init()
{
    // Mounting, deleting and unmounting form one && chain, so a failed mount fails init. rm -rf
    // also clears a directory or link planted by storeThatIsNoFileIsLeftAlone.
    QVERIFY(HostCommand::shell(QStringLiteral("mount -t ext4 %1 /fimage && rm -rf %2 /fimage/filler && umount /fimage")
                                   .arg(m_device, StoreFile)));
    m_daemon = GrellonBus::start();
    QVERIFY(m_daemon);
}

void GrellonSettingsTest::cleanup()
{
    // The unmount result is ignored: usually nothing is mounted and it fails, but it frees /fimage
    // if a test stopped between a helper's mount and its unmount.
    QVERIFY(GrellonBus::stop(m_daemon));
    HostCommand::run(QStringLiteral("umount"), {QStringLiteral("/fimage")});
}

QDBusMessage GrellonSettingsTest::call(const QString &method, const QVariantList &arguments)
{
    return GrellonBus::call(QStringLiteral("Settings"), method, arguments);
}

QVariant GrellonSettingsTest::value(const QString &key)
{
    const QDBusMessage reply = call(QStringLiteral("getValue"), {key});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.signature() != QLatin1String("v")) {
        qWarning() << "getValue" << key << "failed:" << reply.errorMessage();
        return QVariant();
    }
    // Unwraps the variant sent on the bus, so the result carries the daemon's type, for example
    // the QString "3600" for an integer stored earlier.
    return qvariant_cast<QDBusVariant>(reply.arguments().constFirst()).variant();
}

QStringList GrellonSettingsTest::allKeys()
{
    const QDBusMessage reply = call(QStringLiteral("allKeys"));
    if (reply.type() != QDBusMessage::ReplyMessage) {
        qWarning() << "allKeys failed:" << reply.errorMessage();
        return {QStringLiteral("failed")};
    }
    QStringList keys = reply.arguments().constFirst().toStringList();
    keys.sort();
    return keys;
}

bool GrellonSettingsTest::partitionMounted()
{
    const QStorageInfo storage(QStringLiteral("/fimage"));
    return storage.isValid() && storage.rootPath() == QLatin1String("/fimage");
}

QByteArray GrellonSettingsTest::storeFile(uint *mode)
{
    // A read-only mount keeps reading from changing the store. A failed mount gives the marker
    // "not mounted", which equals no expected content.
    if (!HostCommand::shell(QStringLiteral("mount -t ext4 -o ro /dev/disk/by-partlabel/system /fimage")))
        return "not mounted";
    QFile file(StoreFile);
    // "no file" marks a missing or unopenable file, so tests can tell it apart from an empty one.
    const QByteArray content = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("no file");
    struct stat status;
    if (mode)
        *mode = ::stat(QFile::encodeName(StoreFile).constData(), &status) == 0 ? status.st_mode & 07777 : 0;
    file.close();
    HostCommand::shell(QStringLiteral("umount /fimage"));
    return content;
}

bool GrellonSettingsTest::onPartition(const QString &script)
{
    if (!HostCommand::shell(QStringLiteral("mount -t ext4 /dev/disk/by-partlabel/system /fimage")))
        return false;
    // The unmount runs whatever the script returned, and a failure of either one is reported as
    // false.
    const bool done = HostCommand::shell(script);
    return HostCommand::shell(QStringLiteral("umount /fimage")) && done;
}

bool GrellonSettingsTest::writeStoreFile(const QByteArray &content)
{
    if (!HostCommand::shell(QStringLiteral("mount -t ext4 /dev/disk/by-partlabel/system /fimage")))
        return false;
    QFile file(StoreFile);
    const bool written = file.open(QIODevice::WriteOnly) && file.write(content) == content.size()
            && file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    file.close();
    return HostCommand::shell(QStringLiteral("umount /fimage")) && written;
}

void GrellonSettingsTest::roundTrip()
{
    const QVariantMap values{{QStringLiteral("server"), QStringLiteral("https://mdm.example.com/enrol")},
                             {QStringLiteral("agent/enrolled"), true},
                             {QStringLiteral("agent/interval"), 3600}};
    // The partition is already unmounted by the time the reply arrives.
    QCOMPARE(call(QStringLiteral("setValues"), {values}).type(), QDBusMessage::ReplyMessage);
    QVERIFY(!partitionMounted());

    // The store is an INI file: values come back as text.
    QCOMPARE(value(QStringLiteral("server")), QVariant(QStringLiteral("https://mdm.example.com/enrol")));
    // The boolean true is read back as the text "true" and the integer 3600 as "3600".
    QCOMPARE(value(QStringLiteral("agent/enrolled")), QVariant(QStringLiteral("true")));
    QCOMPARE(value(QStringLiteral("agent/interval")), QVariant(QStringLiteral("3600")));
    // A key in a section is listed as section/key, and the sort puts "agent/..." before "server".
    QCOMPARE(allKeys(), (QStringList{QStringLiteral("agent/enrolled"), QStringLiteral("agent/interval"),
                                     QStringLiteral("server")}));
    QVERIFY(!partitionMounted());

    const QByteArray file = storeFile();
    // Only substrings are checked, so the order of the sections within the file is left open.
    QVERIFY2(file.contains("[agent]\nenrolled=true\ninterval=3600\n"), file.constData());
    QVERIFY2(file.contains("server=https://mdm.example.com/enrol\n"), file.constData());
}

void GrellonSettingsTest::storesEveryKeptType_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QVariant>("readBack");

    // Numbers and booleans are kept as text, as the INI file writes them.
    QTest::newRow("string") << QVariant(QStringLiteral("text")) << QVariant(QStringLiteral("text"));
    // Line breaks, quotes and commas must survive the round trip unchanged.
    QTest::newRow("string with line break and quotes")
        << QVariant(QStringLiteral("two\n\"lines\", here")) << QVariant(QStringLiteral("two\n\"lines\", here"));
    // Text shaped like a stored-type marker must come back as the same text, not be interpreted.
    QTest::newRow("string that looks like a stored type")
        << QVariant(QStringLiteral("@Variant(x)")) << QVariant(QStringLiteral("@Variant(x)"));
    QTest::newRow("boolean") << QVariant(false) << QVariant(QStringLiteral("false"));
    // Integers of every width come back as their decimal text.
    QTest::newRow("byte") << QVariant::fromValue<uchar>(200) << QVariant(QStringLiteral("200"));
    QTest::newRow("int16") << QVariant::fromValue<short>(-300) << QVariant(QStringLiteral("-300"));
    QTest::newRow("uint16") << QVariant::fromValue<ushort>(60000) << QVariant(QStringLiteral("60000"));
    QTest::newRow("int32") << QVariant(-70000) << QVariant(QStringLiteral("-70000"));
    // 4000000000 is above the int32 maximum of 2147483647, so it only fits as unsigned.
    QTest::newRow("uint32") << QVariant(4000000000u) << QVariant(QStringLiteral("4000000000"));
    QTest::newRow("int64") << QVariant(qlonglong(-9000000000LL)) << QVariant(QStringLiteral("-9000000000"));
    // 18000000000000000000 is above the int64 maximum of about 9.22e18, so only the unsigned
    // 64-bit type holds it.
    QTest::newRow("uint64") << QVariant(qulonglong(18000000000000000000ULL))
                            << QVariant(QStringLiteral("18000000000000000000"));
    QTest::newRow("double") << QVariant(0.25) << QVariant(QStringLiteral("0.25"));
    // A string list comes back as a list, not as text, and "b, c" stays one element.
    QTest::newRow("string list") << QVariant(QStringList{QStringLiteral("a"), QStringLiteral("b, c")})
                                 << QVariant(QStringList{QStringLiteral("a"), QStringLiteral("b, c")});
    // The explicit size 6 is needed because the literal starts with a NUL byte; the bytes must
    // come back unchanged, including 0xff.
    QTest::newRow("byte array") << QVariant(QByteArray("\0\x01\xff(x)", 6))
                                << QVariant(QByteArray("\0\x01\xff(x)", 6));
}

void GrellonSettingsTest::storesEveryKeptType()
{
    QFETCH(QVariant, stored);
    QFETCH(QVariant, readBack);

    // Each row stores a one-key map under "kept" and reads it back.
    QCOMPARE(call(QStringLiteral("setValues"), {QVariantMap{{QStringLiteral("kept"), stored}}}).type(),
             QDBusMessage::ReplyMessage);
    QCOMPARE(value(QStringLiteral("kept")), readBack);
}

void GrellonSettingsTest::refusesWhatCannotBeKept_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QVariantList>("arguments");
    QTest::addColumn<QString>("errorMessage");

    // Builds the single map argument of setValues with the tested entry next to two acceptable
    // ones. The file comparison after the call then shows that the whole call was refused, not
    // just the bad entry.
    const auto setting = [](const QString &key, const QVariant &value) {
        // Good values on both sides: nothing of the call may be stored.
        return QVariantList{QVariantMap{{QStringLiteral("a"), QStringLiteral("before")},
                                        {key, value},
                                        {QStringLiteral("z"), QStringLiteral("after")}}};
    };
    // %1 is the key whose value is refused.
    const QString notKept = QStringLiteral("Value of %1 cannot be stored: the store keeps strings, numbers, "
                                           "booleans, string lists and byte arrays");
    // A hand-marshalled structure of an int and a string, a bus type with no kept form.
    QDBusArgument structure;
    structure.beginStructure();
    structure << 1 << QStringLiteral("x");
    structure.endStructure();

    QTest::newRow("dictionary") << "setValues"
                                << setting(QStringLiteral("m"), QVariantMap{{QStringLiteral("x"), 1}})
                                << notKept.arg(QLatin1String("m"));
    QTest::newRow("structure") << "setValues" << setting(QStringLiteral("m"), QVariant::fromValue(structure))
                               << notKept.arg(QLatin1String("m"));
    // Sent as an array of integers, which differs from a string list.
    QTest::newRow("integer array") << "setValues" << setting(QStringLiteral("m"), QVariant::fromValue(QList<int>{1, 2}))
                                   << notKept.arg(QLatin1String("m"));
    // A QVariantList goes as an array of variants, even though each element alone could be kept.
    QTest::newRow("variant array") << "setValues"
                                   << setting(QStringLiteral("m"), QVariantList{QStringLiteral("x"), 1})
                                   << notKept.arg(QLatin1String("m"));
    // m/p addresses p in section m, which the seeded file already holds as p=2; that value must
    // survive the refused call.
    QTest::newRow("object path") << "setValues"
                                 << setting(QStringLiteral("m/p"), QVariant::fromValue(QDBusObjectPath("/a/b")))
                                 << notKept.arg(QLatin1String("m/p"));
    QTest::newRow("signature") << "setValues"
                               << setting(QStringLiteral("m"), QVariant::fromValue(QDBusSignature("a{sv}")))
                               << notKept.arg(QLatin1String("m"));
    // A variant inside the variant argument.
    QTest::newRow("nested variant") << "setValues"
                                    << setting(QStringLiteral("m"), QVariant::fromValue(QDBusVariant(1)))
                                    << notKept.arg(QLatin1String("m"));

    // An empty key would address the whole store.
    const QString emptyKey = QStringLiteral("Key must not be empty");
    QTest::newRow("set empty key") << "setValues" << setting(QString(), 1) << emptyKey;
    // "/" and "//" are refused with the same message as an empty key.
    QTest::newRow("set slash key") << "setValues" << setting(QStringLiteral("/"), 1) << emptyKey;
    QTest::newRow("remove empty key") << "remove" << QVariantList{QString()} << emptyKey;
    QTest::newRow("remove slash key") << "remove" << QVariantList{QStringLiteral("/")} << emptyKey;
    QTest::newRow("remove slashes") << "remove" << QVariantList{QStringLiteral("//")} << emptyKey;
}

void GrellonSettingsTest::refusesWhatCannotBeKept()
{
    QFETCH(QString, method);
    QFETCH(QVariantList, arguments);
    QFETCH(QString, errorMessage);

    // Seed file: "kept" at the top level and "p" in section m.
    const QByteArray content = "[General]\nkept=1\n\n[m]\np=2\n";
    QVERIFY(writeStoreFile(content));
    const QDBusMessage reply = call(method, arguments);
    QCOMPARE(reply.type(), QDBusMessage::ErrorMessage);
    QCOMPARE(reply.errorName(), QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"));
    QCOMPARE(reply.errorMessage(), errorMessage);
    // The file must be unchanged byte for byte, not just hold equal values.
    QCOMPARE(storeFile(), content);
    // A top-level key is listed without a section prefix.
    QCOMPARE(allKeys(), (QStringList{QStringLiteral("kept"), QStringLiteral("m/p")}));
}

void GrellonSettingsTest::absentKeyReadsEmpty_data()
{
    QTest::addColumn<QString>("key");
    QTest::newRow("never written") << "never/written";
    // A section name is not a key, so it reads empty just like an unknown key.
    QTest::newRow("section") << "agent";
    // On getValue an empty or "/" key gives an empty value, while setValues and remove refuse such
    // keys.
    QTest::newRow("empty") << "";
    QTest::newRow("slash") << "/";
}

void GrellonSettingsTest::absentKeyReadsEmpty()
{
    QFETCH(QString, key);
    QVERIFY(writeStoreFile("[agent]\nenrolled=true\n"));
    QCOMPARE(value(key), QVariant(QString()));
}

void GrellonSettingsTest::unreadableValueReadsAbsent_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("readBack");

    // What an older store made of values it could not keep, and damage.
    const QVariant absent = QString();
    QTest::newRow("dictionary stub") << "dictionary" << absent;
    QTest::newRow("object path stub") << "objectPath" << absent;
    QTest::newRow("nested variant stub") << "variant" << absent;
    QTest::newRow("unknown type") << "unknownType" << absent;
    QTest::newRow("cut short") << "truncated" << absent;
    QTest::newRow("not a stream") << "garbage" << absent;
    QTest::newRow("map of stubs") << "map" << absent;
    QTest::newRow("rectangle") << "rectangle" << absent;
    // Control row: a readable value in the same file still comes back.
    QTest::newRow("readable neighbour") << "server" << QVariant(QStringLiteral("https://mdm.example.com"));
}

void GrellonSettingsTest::unreadableValueReadsAbsent()
{
    QFETCH(QString, key);
    QFETCH(QVariant, readBack);

    // The file comes from the directory named by the TESTDATA environment variable.
    QFile fixture(qEnvironmentVariable("TESTDATA") + QStringLiteral("/settings-unreadable-values/mdm-settings.ini"));
    QVERIFY(fixture.open(QIODevice::ReadOnly));
    QVERIFY(writeStoreFile(fixture.readAll()));

    // Every tested value sits in the section "stubs".
    QCOMPARE(value(QStringLiteral("stubs/") + key), readBack);
    // The daemon is still there and answers the next call.
    QCOMPARE(allKeys().size(), 9);
    QVERIFY(m_daemon->isRunning());
}

void GrellonSettingsTest::removeKeyOrSection()
{
    QVERIFY(writeStoreFile("[General]\nserver=a\nport=1\n[agent]\nenrolled=true\ninterval=5\n"));

    // A top-level key is removed by its bare name.
    QCOMPARE(call(QStringLiteral("remove"), {QStringLiteral("port")}).type(), QDBusMessage::ReplyMessage);
    QCOMPARE(allKeys(), (QStringList{QStringLiteral("agent/enrolled"), QStringLiteral("agent/interval"),
                                     QStringLiteral("server")}));
    // Removing a section name removes every key under it.
    QCOMPARE(call(QStringLiteral("remove"), {QStringLiteral("agent")}).type(), QDBusMessage::ReplyMessage);
    QCOMPARE(allKeys(), QStringList{QStringLiteral("server")});
}

void GrellonSettingsTest::clearEmptiesStore()
{
    QVERIFY(writeStoreFile("[General]\nserver=a\n[agent]\nenrolled=true\n"));
    // An empty list also shows that clear left no section behind.
    QCOMPARE(call(QStringLiteral("clear")).type(), QDBusMessage::ReplyMessage);
    QCOMPARE(allKeys(), QStringList());
}

void GrellonSettingsTest::emptySaveCreatesPrivateFile()
{
    // init deleted the store, so nothing exists yet.
    QCOMPARE(storeFile(), QByteArray("no file"));
    // Even an empty map creates the file: empty, with mode 0600.
    QCOMPARE(call(QStringLiteral("setValues"), {QVariantMap()}).type(), QDBusMessage::ReplyMessage);
    uint mode = 0;
    QCOMPARE(storeFile(&mode), QByteArray());
    QCOMPARE(mode, 0600u);

    // A file that others could read is made private again by the next call.
    QVERIFY(writeStoreFile("[General]\nserver=a\n"));
    QCOMPARE(value(QStringLiteral("server")), QVariant(QStringLiteral("a")));
    // A read alone resets the mode to 0600 without changing the content.
    QCOMPARE(storeFile(&mode), QByteArray("[General]\nserver=a\n"));
    QCOMPARE(mode, 0600u);
}

void GrellonSettingsTest::checkFailureRefusesEveryCall_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QVariantList>("arguments");

    // One row per method, so a failed check is shown to block reads as well as writes.
    QTest::newRow("setValues") << "setValues" << QVariantList{QVariantMap{{QStringLiteral("server"), 2}}};
    QTest::newRow("getValue") << "getValue" << QVariantList{QStringLiteral("server")};
    QTest::newRow("remove") << "remove" << QVariantList{QStringLiteral("server")};
    QTest::newRow("allKeys") << "allKeys" << QVariantList();
    QTest::newRow("clear") << "clear" << QVariantList();
}

void GrellonSettingsTest::checkFailureRefusesEveryCall()
{
    QFETCH(QString, method);
    QFETCH(QVariantList, arguments);

    const QByteArray content = "[General]\nserver=1\n";
    QVERIFY(writeStoreFile(content));
    // A wrong link count on the root directory: e2fsck repairs it and says
    // so with exit status 1, which the daemon does not accept.
    QVERIFY(HostCommand::shell(QStringLiteral("debugfs -w -R 'set_inode_field / links_count 7' %1").arg(m_device)));

    const QDBusMessage reply = call(method, arguments);
    QCOMPARE(reply.type(), QDBusMessage::ErrorMessage);
    QCOMPARE(reply.errorName(), QStringLiteral("org.freedesktop.DBus.Error.Failed"));
    QCOMPARE(reply.errorMessage(), MountFailure);
    QVERIFY(!partitionMounted());
    // QTRY polls, because the log line can come after the reply.
    QTRY_VERIFY2(m_daemon->log().contains(QLatin1String(
                     "Filesystem check failed: \"/dev/disk/by-partlabel/system\"")),
                 qPrintable(m_daemon->log()));
    // The daemon must not have mounted or written after its check failed.
    QCOMPARE(storeFile(), content);
}

void GrellonSettingsTest::storeThatIsNoFileIsLeftAlone_data()
{
    // In both scripts every %1 is replaced by the store path.
    QTest::addColumn<QString>("plant");
    QTest::addColumn<QString>("check");

    // Whoever can write to the partition must not make root change files
    // elsewhere.
    QTest::newRow("link to a file")
        << "printf 'precious\\n' >/etc/planted && chmod 0644 /etc/planted && ln -s /etc/planted %1"
        << "[ \"$(cat /etc/planted)\" = precious ] && [ \"$(stat -c %a /etc/planted)\" = 644 ]";
    // The link's target must still not exist afterwards.
    QTest::newRow("link to nothing") << "rm -f /etc/planted && ln -s /etc/planted %1" << "[ ! -e /etc/planted ]";
    QTest::newRow("named pipe") << "mkfifo -m 0600 %1" << "[ -p %1 ]";
    QTest::newRow("directory") << "mkdir %1 && touch %1/keep" << "[ -f %1/keep ]";
}

void GrellonSettingsTest::storeThatIsNoFileIsLeftAlone()
{
    QFETCH(QString, plant);
    QFETCH(QString, check);

    // Plants the non-file where the store belongs, then tries one write and one read, each refused
    // with the mount error.
    QVERIFY(onPartition(QString(plant).replace(QLatin1String("%1"), StoreFile)));
    for (const QString &method : {QStringLiteral("setValues"), QStringLiteral("getValue")}) {
        const QDBusMessage reply = method == QLatin1String("setValues")
                ? call(method, {QVariantMap{{QStringLiteral("server"), QStringLiteral("planted")}}})
                : call(method, {QStringLiteral("server")});
        QCOMPARE(reply.type(), QDBusMessage::ErrorMessage);
        QCOMPARE(reply.errorName(), QStringLiteral("org.freedesktop.DBus.Error.Failed"));
        QCOMPARE(reply.errorMessage(), MountFailure);
    }
    QVERIFY(!partitionMounted());
    QTRY_VERIFY2(m_daemon->log().contains(
                     QLatin1String("Settings file is not a regular file: \"/fimage/mdm-settings.ini\"")),
                 qPrintable(m_daemon->log()));
    QVERIFY(onPartition(QString(check).replace(QLatin1String("%1"), StoreFile)));
    // /etc/planted lies outside the partition, so init does not remove it.
    QVERIFY(HostCommand::shell(QStringLiteral("rm -f /etc/planted")));
}

void GrellonSettingsTest::fullPartitionKeepsStore()
{
    const QByteArray content = "[General]\nneighbour=kept\nserver=old\n";
    QVERIFY(writeStoreFile(content));
    // Grown first, as every call grows it, then filled up to a few blocks
    // that hold part of the new file, not all of it.
    QVERIFY(HostCommand::shell(QStringLiteral("e2fsck -f -p %1 >/dev/null && resize2fs %1 2>/dev/null").arg(m_device)));
    // Holds back 16384 bytes, fills the rest with dd until the disk is full (hence "; true"), then
    // frees the 16 KiB.
    QVERIFY(onPartition(QStringLiteral(
        "head -c 16384 /dev/zero >/fimage/slack && { dd if=/dev/zero of=/fimage/filler bs=64k 2>/dev/null; true; } "
        "&& rm /fimage/slack && sync")));

    // 64 * 1024 = 65536 characters, far more than the roughly 16 KiB left free.
    const QVariantMap values{{QStringLiteral("server"), QString(64 * 1024, QLatin1Char('n'))},
                             {QStringLiteral("zzz"), QStringLiteral("last")}};
    const QDBusMessage reply = call(QStringLiteral("setValues"), {values});
    QCOMPARE(reply.type(), QDBusMessage::ErrorMessage);
    QCOMPARE(reply.errorName(), QStringLiteral("org.freedesktop.DBus.Error.Failed"));
    QCOMPARE(reply.errorMessage(), QStringLiteral("Could not write the settings file"));
    QTRY_VERIFY2(m_daemon->log().contains(QLatin1String("Failed to write settings file:")), qPrintable(m_daemon->log()));
    QVERIFY(!partitionMounted());

    // The old file, whole, and nothing half written beside it.
    QCOMPARE(storeFile(), content);
    // The directory must list exactly the filler, lost+found and the store, with no partly written
    // file beside them; tr joins the names with a trailing space.
    QVERIFY(onPartition(QStringLiteral("[ \"$(ls -A /fimage | tr '\\n' ' ')\" = 'filler lost+found mdm-settings.ini ' ]")));
    // The daemon still reads the old store after the failed write.
    QCOMPARE(value(QStringLiteral("neighbour")), QVariant(QStringLiteral("kept")));
}

void GrellonSettingsTest::waitsForTheInstall_data()
{
    QTest::addColumn<bool>("released"); // the install lets go while the call waits

    QTest::newRow("install ends while the call waits") << true;
    QTest::newRow("install outlasts the call") << false;
}

void GrellonSettingsTest::waitsForTheInstall()
{
    QFETCH(bool, released);

    // The update daemon installing images holds the partition's lock.
    const QString held = QStringLiteral("/tmp/install-holds-partition");
    // Removed first, so the wait below sees only this row's marker.
    QFile::remove(held);
    QProcess install;
    // flock holds the lock while the shell creates the marker and loops until it is gone, so
    // deleting the marker lets the lock go.
    install.start(QStringLiteral("flock"), {QStringLiteral("/run/kestrune/fimage.lock"), QStringLiteral("-c"),
                                            QStringLiteral("touch %1; while [ -e %1 ]; do sleep 0.05; done").arg(held)});
    QVERIFY(install.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(held), 30000);

    QDBusMessage message = QDBusMessage::createMethodCall(GrellonBus::service(), GrellonBus::path(QStringLiteral("Settings")),
                                                          GrellonBus::interface(QStringLiteral("Settings")),
                                                          QStringLiteral("setValues"));
    message.setArguments({QVariantMap{{QStringLiteral("key"), QStringLiteral("value")}}});
    // An asynchronous call with a 120 s bus timeout, so the daemon's own wait, not the bus, ends a
    // call that cannot go on.
    const QDBusPendingCall pending = QDBusConnection::systemBus().asyncCall(message, 120000);
    QTRY_VERIFY_WITH_TIMEOUT(m_daemon->log().contains(QLatin1String("Waiting for the image partition")), 30000);
    // Nothing is checked or mounted while the install has the partition.
    QVERIFY(!partitionMounted());

    // In the released row the lock is let go while the call is still waiting for it.
    if (released)
        QVERIFY(QFile::remove(held));
    QTRY_VERIFY_WITH_TIMEOUT(pending.isFinished(), 90000);
    if (released) {
        QVERIFY2(!pending.isError(), qPrintable(pending.error().message()));
        QCOMPARE(value(QStringLiteral("key")), QVariant(QStringLiteral("value")));
    } else {
        // Answered before the caller's own time-out, with the usual error.
        QCOMPARE(pending.error().name(), QStringLiteral("org.freedesktop.DBus.Error.Failed"));
        QCOMPARE(pending.error().message(), MountFailure);
        // Ends the flock loop, so the lock is free before the read below and before the next row.
        QVERIFY(QFile::remove(held));
        QCOMPARE(value(QStringLiteral("key")), QVariant(QString()));
    }
    // Waits until the lock holder has exited, so the next test starts with the partition free.
    QTRY_COMPARE_WITH_TIMEOUT(install.state(), QProcess::NotRunning, 30000);
    QVERIFY(!partitionMounted());
}

// Runs the tests with a QCoreApplication; the moc include is needed because the Q_OBJECT class is
// declared in this .cpp.
QTEST_GUILESS_MAIN(GrellonSettingsTest)
#include "grellonsettingstest.moc"
