/*
 * Tests mountImagePartition, unmountImagePartition and ImagePartitionLock against ext4 partitions
 * on loop devices made by device-partition. Each case holds m_lock from init() to cleanup(), since
 * mounting without it is refused. init() clears any mount, the super and system label links and
 * the tools log; cleanup() restores PATH, unsets FS_TOOLS_FAIL, unmounts and releases the lock.
 * Rows choose the user, which partitions exist and how the check, resize or mount fails, then
 * compare warnings, the returned cause, the mounted device and the tool runs. The lock tests cover
 * waiting across threads and processes and refusing a lock directory that is set up wrongly.
 */
#include "hostcommand.h"
#include "imagepartition.h"
#include "imagepartitionlock.h"

#include <QtTest>

#include <atomic>
#include <sys/stat.h>
#include <thread>

// Lets ImagePartitionUser serve as a QTest data column.
Q_DECLARE_METATYPE(ImagePartitionUser)

// The image partition mount on real ext4 file systems on loop devices,
// linked under /dev/disk/by-partlabel/ the way the device links them.
class ImagePartitionTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void checksGrowsAndMounts_data();
    void checksGrowsAndMounts();
    void refuses_data();
    void refuses();
    void busyMountPoint_data();
    void busyMountPoint();
    void refusesWithoutLock();
    void lockWaitsForItsHolder();
    void lockHeldByAnotherProcess();
    void lockRefusesForeignDirectory_data();
    void lockRefusesForeignDirectory();

private:
    // Makes a 64 MiB partition holding a 32 MiB file system; returns the
    // loop device.
    static QString makePartition(const QString &label);
    // The block device mounted at /fimage, empty when none is.
    static QString mountedDevice(const QStringList &candidates);
    // Puts $FAKES/fs-tools first in PATH and tells its tools where to log their runs.
    static void useFakeFsTools();
    static QString fsToolsLog();

    // PATH as it was at construction, so cleanup() can restore it after a row has changed or unset
    // it.
    QByteArray m_path = qgetenv("PATH");
    // What both daemons hold around their use of the partition.
    ImagePartitionLock m_lock;
};

namespace {
const QString MountPoint = QStringLiteral("/fimage");
const QString LabelDir = QStringLiteral("/dev/disk/by-partlabel/");
const QString FsToolsLog = QStringLiteral("/tmp/fs-tools.log");
// QTest::ignoreMessage needs the exact warning text. refuses() compares the returned cause against
// the same text with the quotes removed.
const char SuperMissing[] = "Device not found: \"/dev/disk/by-partlabel/super\"";
const char SystemMissing[] = "Device not found: \"/dev/disk/by-partlabel/system\"";
const char SystemCheckFailed[] = "Filesystem check failed: \"/dev/disk/by-partlabel/system\"";
const char SystemResizeFailed[] = "Failed to resize partition: \"/dev/disk/by-partlabel/system\"";
// The runs logged, in order, when the tools reach system: a forced check, then a resize.
const QString SystemTools =
    QStringLiteral("e2fsck -f -p /dev/disk/by-partlabel/system\nresize2fs /dev/disk/by-partlabel/system\n");
} // namespace

void ImagePartitionTest::init()
{
    // Clears a mount left by an earlier case; a failure here means nothing was mounted.
    HostCommand::run(QStringLiteral("umount"), {MountPoint});
    // For a path that is not a mount point, QStorageInfo reports the enclosing file system, whose
    // root path differs from /fimage.
    QVERIFY(!QStorageInfo(MountPoint).isValid() || QStorageInfo(MountPoint).rootPath() != MountPoint);
    QFile::remove(LabelDir + QStringLiteral("super"));
    QFile::remove(LabelDir + QStringLiteral("system"));
    QFile::remove(FsToolsLog);
    QVERIFY(QDir().mkpath(MountPoint));
    // Waits up to 60 s for the lock.
    QVERIFY2(m_lock.acquire(std::chrono::seconds(60)), qPrintable(m_lock.errorString()));
}

void ImagePartitionTest::cleanup()
{
    qputenv("PATH", m_path);
    qunsetenv("FS_TOOLS_FAIL");
    // Cases that failed to mount leave nothing to unmount.
    unmountImagePartition();
    m_lock.release();
    // The "no mount point" rows remove /fimage, so it is made again for the next case.
    QDir().mkpath(MountPoint);
}

QString ImagePartitionTest::makePartition(const QString &label)
{
    const CommandResult result = HostCommand::run(
        QStringLiteral("device-partition"), {label, QStringLiteral("64"), QStringLiteral("ext4"), QStringLiteral("32")});
    if (!result.ok())
        qWarning().noquote() << "device-partition failed:" << result.errors;
    return result.output.trimmed();
}

QString ImagePartitionTest::mountedDevice(const QStringList &candidates)
{
    const QStorageInfo storage(MountPoint);
    // /fimage is not a mount point, so nothing is mounted there.
    if (!storage.isValid() || storage.rootPath() != MountPoint)
        return QString();
    struct stat mounted;
    // st_dev of the mount point's root is the device number of the file system mounted there.
    if (::stat(QFile::encodeName(MountPoint).constData(), &mounted) != 0)
        return QString();
    for (const QString &device : candidates) {
        struct stat node;
        // A block device node's st_rdev is its device number, so the node whose st_rdev matches is
        // the mounted device.
        if (::stat(QFile::encodeName(device).constData(), &node) == 0 && node.st_rdev == mounted.st_dev)
            return device;
    }
    // Mounted, but none of the candidates, so comparisons show a readable mismatch instead of
    // matching an empty string.
    return QStringLiteral("unexpected device");
}

void ImagePartitionTest::useFakeFsTools()
{
    // The tools in $FAKES/fs-tools are found first through PATH, ahead of the system's e2fsck and
    // resize2fs.
    qputenv("PATH", qgetenv("FAKES") + "/fs-tools:" + qgetenv("PATH"));
    qputenv("FS_TOOLS_LOG", FsToolsLog.toLocal8Bit());
}

QString ImagePartitionTest::fsToolsLog()
{
    QFile log(FsToolsLog);
    // A missing log reads as empty, meaning no tool ran.
    return log.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(log.readAll()) : QString();
}

void ImagePartitionTest::checksGrowsAndMounts_data()
{
    QTest::addColumn<ImagePartitionUser>("user");
    QTest::addColumn<QStringList>("labels");
    QTest::addColumn<QString>("expectedLabel");
    QTest::addColumn<bool>("superMissing");
    QTest::addColumn<QString>("path"); // the daemon's PATH; "inherited" leaves it alone

    const QString inherited = QStringLiteral("inherited");
    // With both partitions present, the update daemon mounts super.
    QTest::newRow("update daemon prefers super")
        << ImagePartitionUser::UpdateDaemon << QStringList{QStringLiteral("super"), QStringLiteral("system")}
        << "super" << false << inherited;
    QTest::newRow("update daemon falls back to system")
        << ImagePartitionUser::UpdateDaemon << QStringList{QStringLiteral("system")} << "system" << true << inherited;
    QTest::newRow("proxy takes system even beside super")
        << ImagePartitionUser::RootProxy << QStringList{QStringLiteral("super"), QStringLiteral("system")}
        << "system" << false << inherited;
    // Started by bus activation without systemd, a daemon has no environment.
    QTest::newRow("proxy without PATH")
        << ImagePartitionUser::RootProxy << QStringList{QStringLiteral("system")} << "system" << false << QString();
    // PATH is set but empty, which differs from the unset PATH of the row above.
    QTest::newRow("update daemon with empty PATH")
        << ImagePartitionUser::UpdateDaemon << QStringList{QStringLiteral("super")} << "super" << false
        << QStringLiteral("");
}

void ImagePartitionTest::checksGrowsAndMounts()
{
    QFETCH(ImagePartitionUser, user);
    QFETCH(QStringList, labels);
    QFETCH(QString, expectedLabel);
    QFETCH(bool, superMissing);
    QFETCH(QString, path);

    QHash<QString, QString> devices;
    for (const QString &label : labels) {
        devices.insert(label, makePartition(label));
        QVERIFY(!devices.value(label).isEmpty());
    }
    // A null QString (the row above) unsets PATH; QStringLiteral("") is not null, so it sets an
    // empty PATH.
    if (path.isNull())
        qunsetenv("PATH");
    else if (path != QLatin1String("inherited"))
        qputenv("PATH", path.toLocal8Bit());

    // The update daemon looks for super first and warns when its link is missing.
    if (superMissing)
        QTest::ignoreMessage(QtWarningMsg, SuperMissing);
    dev_t partition = 0;
    // Also receives the device number of the mounted partition.
    QVERIFY(mountImagePartition(user, m_lock, &partition));

    // The device of the label that should have been chosen, for example the super loop device in
    // the first row.
    QCOMPARE(mountedDevice(devices.values()), devices.value(expectedLabel));
    // The number the install compares the destination's file system with.
    struct stat mounted;
    QCOMPARE(::stat("/fimage", &mounted), 0);
    // The returned number must match what stat reports for /fimage.
    QCOMPARE(mounted.st_dev, partition);
    // The 32 MiB file system now fills its 64 MiB partition.
    QVERIFY2(QStorageInfo(MountPoint).bytesTotal() > 48 * 1024 * 1024,
             qPrintable(QString::number(QStorageInfo(MountPoint).bytesTotal())));

    unmountImagePartition();
    // After unmounting, /fimage is no longer a mount point.
    QCOMPARE(mountedDevice(devices.values()), QString());
}

void ImagePartitionTest::refuses_data()
{
    QTest::addColumn<ImagePartitionUser>("user");
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<QStringList>("warnings");
    QTest::addColumn<QString>("tools"); // the stand-in tools' runs

    const QStringList checkFailed{QString::fromLatin1(SystemCheckFailed)};
    const QStringList noMountPoint{QStringLiteral("Mount failed: \"No such file or directory\"")};

    // The update daemon warns about both missing links, in the order it looks for them.
    QTest::newRow("update daemon, no label links")
        << ImagePartitionUser::UpdateDaemon << "no labels"
        << QStringList{QString::fromLatin1(SuperMissing), QString::fromLatin1(SystemMissing)} << QString();
    // The proxy reports a failed check, not a missing device.
    QTest::newRow("proxy, no label link") << ImagePartitionUser::RootProxy << "no labels" << checkFailed << QString();
    // The update daemon still warns about super first, as it does in every row here.
    QTest::newRow("update daemon, file system needed repair")
        << ImagePartitionUser::UpdateDaemon << "repaired"
        << QStringList{QString::fromLatin1(SuperMissing), QString::fromLatin1(SystemCheckFailed)} << QString();
    QTest::newRow("proxy, file system needed repair")
        << ImagePartitionUser::RootProxy << "repaired" << checkFailed << QString();
    // Both tool runs show in the log, and nothing follows the failed resize.
    QTest::newRow("update daemon, resize failed")
        << ImagePartitionUser::UpdateDaemon << "resize failed"
        << QStringList{QString::fromLatin1(SuperMissing), QString::fromLatin1(SystemResizeFailed)} << SystemTools;
    QTest::newRow("proxy, resize failed") << ImagePartitionUser::RootProxy << "resize failed"
                                          << QStringList{QString::fromLatin1(SystemResizeFailed)} << SystemTools;
    QTest::newRow("update daemon, no mount point")
        << ImagePartitionUser::UpdateDaemon << "no mount point"
        << (QStringList{QString::fromLatin1(SuperMissing)} + noMountPoint) << QString();
    QTest::newRow("proxy, no mount point")
        << ImagePartitionUser::RootProxy << "no mount point" << noMountPoint << QString();
}

void ImagePartitionTest::refuses()
{
    QFETCH(ImagePartitionUser, user);
    QFETCH(QString, scenario);
    QFETCH(QStringList, warnings);
    QFETCH(QString, tools);

    QString device;
    if (scenario == QLatin1String("no labels")) {
        // Only in this row are the tools on PATH logging, so the empty log proves that no tool
        // ran.
        if (user == ImagePartitionUser::UpdateDaemon)
            useFakeFsTools();
    } else {
        device = makePartition(QStringLiteral("system"));
        QVERIFY(!device.isEmpty());
    }
    // The repair rows run the system's own e2fsck on the damaged file system.
    if (scenario == QLatin1String("repaired")) {
        // A wrong link count on the root directory: e2fsck -p repairs it
        // and exits with status 1.
        QVERIFY(HostCommand::shell(QStringLiteral("debugfs -w -R 'set_inode_field / links_count 7' %1").arg(device)));
    } else if (scenario == QLatin1String("resize failed")) {
        // The file system itself is sound: only the resize fails.
        useFakeFsTools();
        // Names the tool under $FAKES/fs-tools that should fail; cleanup() unsets it.
        qputenv("FS_TOOLS_FAIL", "resize2fs");
    } else if (scenario == QLatin1String("no mount point")) {
        // removeRecursively removes /fimage itself, so the mount fails with "No such file or
        // directory".
        QVERIFY(QDir(MountPoint).removeRecursively());
    }

    // Every listed warning must appear, or the test fails.
    for (const QString &warning : warnings)
        QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
    QString cause;
    // No device number is wanted here, only the cause.
    QVERIFY(!mountImagePartition(user, m_lock, nullptr, &cause));
    // The caller learns the last warning.
    QCOMPARE(cause, QString(warnings.constLast()).remove(QLatin1Char('"')));

    // Whatever failed, nothing may be left mounted; with no labels, device is empty and no device
    // is expected.
    QCOMPARE(mountedDevice({device}), QString());
    // Without any label the update daemon runs no tool at all; after a
    // failed resize nothing more is tried.
    QCOMPARE(fsToolsLog(), tools);
}

void ImagePartitionTest::busyMountPoint_data()
{
    QTest::addColumn<ImagePartitionUser>("user");
    QTest::addColumn<bool>("mounted");
    QTest::addColumn<QString>("warning");

    // The proxy takes a partition already mounted at /fimage as success; the update daemon's mount
    // fails with EBUSY.
    QTest::newRow("proxy takes it as mounted") << ImagePartitionUser::RootProxy << true << QString();
    QTest::newRow("update daemon fails")
        << ImagePartitionUser::UpdateDaemon << false << QStringLiteral("Mount failed: \"Device or resource busy\"");
}

void ImagePartitionTest::busyMountPoint()
{
    QFETCH(ImagePartitionUser, user);
    QFETCH(bool, mounted);
    QFETCH(QString, warning);

    const QString device = makePartition(QStringLiteral("system"));
    QVERIFY(!device.isEmpty());
    // The partition is mounted and in use, as when the other daemon works on
    // it: the routine's own unmount fails and so does its mount.
    QVERIFY(HostCommand::shell(QStringLiteral("mount -t ext4 %1 %2").arg(device, MountPoint)));
    // An open file keeps the file system busy, so its unmount fails.
    QFile busy(MountPoint + QStringLiteral("/busy"));
    QVERIFY(busy.open(QIODevice::WriteOnly));
    useFakeFsTools();

    if (user == ImagePartitionUser::UpdateDaemon)
        QTest::ignoreMessage(QtWarningMsg, SuperMissing);
    if (!warning.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
    QCOMPARE(mountImagePartition(user, m_lock), mounted);

    // Check and resize still ran before the mount was attempted.
    QCOMPARE(fsToolsLog(), SystemTools);
    // In both rows the earlier mount stays in place.
    QCOMPARE(mountedDevice({device}), device);
    // Closing the file lets cleanup() unmount.
    busy.close();
}

void ImagePartitionTest::refusesWithoutLock()
{
    const QString device = makePartition(QStringLiteral("system"));
    QVERIFY(!device.isEmpty());
    useFakeFsTools();
    // Never acquired.
    ImagePartitionLock notTaken;

    QTest::ignoreMessage(QtWarningMsg, "Image partition used without its lock");
    QVERIFY(!mountImagePartition(ImagePartitionUser::RootProxy, notTaken));
    QCOMPARE(mountedDevice({device}), QString());
    // The refusal comes before any tool runs.
    QCOMPARE(fsToolsLog(), QString());
}

void ImagePartitionTest::lockWaitsForItsHolder()
{
    // m_lock is held; a second holder in this process waits for it.
    ImagePartitionLock second;
    // While m_lock is held, a 200 ms wait runs out.
    QVERIFY(!second.acquire(std::chrono::milliseconds(200)));
    QVERIFY2(second.errorString().contains(QLatin1String("still in use")), qPrintable(second.errorString()));

    std::atomic<int> result{-1};
    // The thread waits up to 120 s; result stays -1 until acquire returns, then becomes 1 on
    // success and 0 on failure.
    std::thread waiter([&] { result = second.acquire(std::chrono::seconds(120)) ? 1 : 0; });
    // It cannot have the lock before the holder lets go.
    QCOMPARE(result.load(), -1);
    m_lock.release();
    // Polls for up to 60 s until the thread has the lock.
    QTRY_COMPARE_WITH_TIMEOUT(result.load(), 1, 60000);
    waiter.join();
    QVERIFY(second.isHeld());

    // And the first waits in turn; the waiter given up on leaves nothing
    // behind that would keep the lock.
    QVERIFY(!m_lock.acquire(std::chrono::milliseconds(100)));
    // Once second is released, m_lock can be taken again within its wait.
    second.release();
    QVERIFY(m_lock.acquire(std::chrono::seconds(60)));
}

void ImagePartitionTest::lockHeldByAnotherProcess()
{
    // Released, so that only the flock process holds the lock.
    m_lock.release();
    const QString held = QStringLiteral("/tmp/lock-held");
    QFile::remove(held);
    // The other daemon, as flock(1) does it: on the same file.
    QProcess holder;
    // flock takes the lock on the same file, then runs a shell that creates the marker and loops
    // while it exists. Removing the marker ends the shell, and flock releases the lock.
    holder.start(QStringLiteral("flock"),
                 {ImagePartitionLock::path(), QStringLiteral("-c"),
                  QStringLiteral("touch %1; while [ -e %1 ]; do sleep 0.05; done").arg(held)});
    QVERIFY(holder.waitForStarted());
    // The marker appears only once flock holds the lock.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(held), 30000);

    ImagePartitionLock lock;
    // Held by the other process, so a 300 ms wait runs out.
    QVERIFY(!lock.acquire(std::chrono::milliseconds(300)));
    QVERIFY(QFile::remove(held));
    // Removing the marker lets the holder finish and the lock pass here.
    QVERIFY2(lock.acquire(std::chrono::seconds(60)), qPrintable(lock.errorString()));
    QTRY_COMPARE_WITH_TIMEOUT(holder.state(), QProcess::NotRunning, 30000);
    // Exit 0 shows that the holder ended normally after the marker was removed.
    QCOMPARE(holder.exitCode(), 0);
}

void ImagePartitionTest::lockRefusesForeignDirectory_data()
{
    QTest::addColumn<QString>("setup");

    // Each row sets up the lock's directory, or the lock file inside it, in a way the lock must
    // refuse.
    QTest::newRow("directory is a link") << "ln -s /tmp/elsewhere /run/kestrune";
    QTest::newRow("directory writable by others") << "mkdir -m 0777 /run/kestrune";
    QTest::newRow("directory of another user") << "mkdir /run/kestrune && chown guest /run/kestrune";
    QTest::newRow("lock file is a link") << "mkdir -m 0755 /run/kestrune && ln -s /tmp/elsewhere /run/kestrune/fimage.lock";
}

void ImagePartitionTest::lockRefusesForeignDirectory()
{
    QFETCH(QString, setup);

    m_lock.release();
    // Removes what earlier rows left, makes /tmp/elsewhere as the link target, then runs the row's
    // setup.
    QVERIFY(HostCommand::shell(QStringLiteral("rm -rf /run/kestrune /tmp/elsewhere && mkdir /tmp/elsewhere && ") + setup));
    ImagePartitionLock lock;
    // The lock must give up with an error instead of using what the row set up.
    QVERIFY(!lock.acquire(std::chrono::seconds(5)));
    QVERIFY(!lock.errorString().isEmpty());
    // Nothing was made through the link.
    QCOMPARE(QDir(QStringLiteral("/tmp/elsewhere")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    // Removes the row's directory and link target, so the next row starts from nothing.
    QVERIFY(HostCommand::shell(QStringLiteral("rm -rf /run/kestrune /tmp/elsewhere")));
}

QTEST_GUILESS_MAIN(ImagePartitionTest)
#include "imagepartitiontest.moc"
