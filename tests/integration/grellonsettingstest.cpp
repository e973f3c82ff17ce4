#include "daemonprocess.h"
#include "grellonbus.h"
#include "hostcommand.h"

#include <QDBusVariant>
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
    void absentKeyReadsEmpty();
    void removeKeyOrSection();
    void clearEmptiesStore();
    void emptySaveCreatesPrivateFile();
    void checkFailureRefusesEveryCall_data();
    void checkFailureRefusesEveryCall();

private:
    static QDBusMessage call(const QString &method, const QVariantList &arguments = {});
    static QVariant value(const QString &key);
    static QStringList allKeys();
    // Reads the store file with the partition mounted by the test.
    static QByteArray storeFile(uint *mode = nullptr);
    static bool writeStoreFile(const QByteArray &content);
    static bool partitionMounted();

    QString m_device;
    std::unique_ptr<DaemonProcess> m_daemon;
};

namespace {
const QString StoreFile = QStringLiteral("/fimage/mdm-settings.ini");
const QString MountFailure =
    QStringLiteral("An error occurred while mounting the save directory. Operation will not be performed");
} // namespace

void GrellonSettingsTest::initTestCase()
{
    const CommandResult result = HostCommand::run(
        QStringLiteral("device-partition"),
        {QStringLiteral("system"), QStringLiteral("64"), QStringLiteral("ext4"), QStringLiteral("32")});
    QVERIFY2(result.ok(), qPrintable(result.errors));
    m_device = result.output.trimmed();
}

void GrellonSettingsTest::init()
{
    QVERIFY(HostCommand::shell(QStringLiteral("mount -t ext4 %1 /fimage && rm -f %2 && umount /fimage")
                                   .arg(m_device, StoreFile)));
    m_daemon = GrellonBus::start();
    QVERIFY(m_daemon);
}

void GrellonSettingsTest::cleanup()
{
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
    if (!HostCommand::shell(QStringLiteral("mount -t ext4 -o ro /dev/disk/by-partlabel/system /fimage")))
        return "not mounted";
    QFile file(StoreFile);
    const QByteArray content = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("no file");
    struct stat status;
    if (mode)
        *mode = ::stat(QFile::encodeName(StoreFile).constData(), &status) == 0 ? status.st_mode & 07777 : 0;
    file.close();
    HostCommand::shell(QStringLiteral("umount /fimage"));
    return content;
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
    QCOMPARE(call(QStringLiteral("setValues"), {values}).type(), QDBusMessage::ReplyMessage);
    QVERIFY(!partitionMounted());

    // The store is an INI file: values come back as text.
    QCOMPARE(value(QStringLiteral("server")), QVariant(QStringLiteral("https://mdm.example.com/enrol")));
    QCOMPARE(value(QStringLiteral("agent/enrolled")), QVariant(QStringLiteral("true")));
    QCOMPARE(value(QStringLiteral("agent/interval")), QVariant(QStringLiteral("3600")));
    QCOMPARE(allKeys(), (QStringList{QStringLiteral("agent/enrolled"), QStringLiteral("agent/interval"),
                                     QStringLiteral("server")}));
    QVERIFY(!partitionMounted());

    const QByteArray file = storeFile();
    QVERIFY2(file.contains("[agent]\nenrolled=true\ninterval=3600\n"), file.constData());
    QVERIFY2(file.contains("server=https://mdm.example.com/enrol\n"), file.constData());
}

void GrellonSettingsTest::absentKeyReadsEmpty()
{
    QCOMPARE(value(QStringLiteral("never/written")), QVariant(QString()));
}

void GrellonSettingsTest::removeKeyOrSection()
{
    QVERIFY(writeStoreFile("[General]\nserver=a\nport=1\n[agent]\nenrolled=true\ninterval=5\n"));

    QCOMPARE(call(QStringLiteral("remove"), {QStringLiteral("port")}).type(), QDBusMessage::ReplyMessage);
    QCOMPARE(allKeys(), (QStringList{QStringLiteral("agent/enrolled"), QStringLiteral("agent/interval"),
                                     QStringLiteral("server")}));
    QCOMPARE(call(QStringLiteral("remove"), {QStringLiteral("agent")}).type(), QDBusMessage::ReplyMessage);
    QCOMPARE(allKeys(), QStringList{QStringLiteral("server")});
}

void GrellonSettingsTest::clearEmptiesStore()
{
    QVERIFY(writeStoreFile("[General]\nserver=a\n[agent]\nenrolled=true\n"));
    QCOMPARE(call(QStringLiteral("clear")).type(), QDBusMessage::ReplyMessage);
    QCOMPARE(allKeys(), QStringList());
}

void GrellonSettingsTest::emptySaveCreatesPrivateFile()
{
    QCOMPARE(storeFile(), QByteArray("no file"));
    QCOMPARE(call(QStringLiteral("setValues"), {QVariantMap()}).type(), QDBusMessage::ReplyMessage);
    uint mode = 0;
    QCOMPARE(storeFile(&mode), QByteArray());
    QCOMPARE(mode, 0600u);

    // A file that others could read is made private again by the next call.
    QVERIFY(writeStoreFile("[General]\nserver=a\n"));
    QCOMPARE(value(QStringLiteral("server")), QVariant(QStringLiteral("a")));
    QCOMPARE(storeFile(&mode), QByteArray("[General]\nserver=a\n"));
    QCOMPARE(mode, 0600u);
}

void GrellonSettingsTest::checkFailureRefusesEveryCall_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QVariantList>("arguments");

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
    QTRY_VERIFY2(m_daemon->log().contains(QLatin1String(
                     "Filesystem check failed: \"/dev/disk/by-partlabel/system\"")),
                 qPrintable(m_daemon->log()));
    QCOMPARE(storeFile(), content);
}

QTEST_GUILESS_MAIN(GrellonSettingsTest)
#include "grellonsettingstest.moc"
