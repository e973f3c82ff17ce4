/*
 * Tests ImageArchive and PartitionWriter against loop devices made by the device-partition host
 * command. initTestCase() builds a gzip tar archive and a vendor data file under /tmp/imageinstall
 * once. Each test makes its own partition, and init()/cleanup() unmount /fimage and remove the
 * cache label link so no case sees another's. unpacksOntoPartition extracts onto a mounted ext4
 * file system that is either large enough or too small. flashesVendorData and
 * refusesVendorDataTarget write the vendor data raw through /dev/disk/by-partlabel/cache, checking
 * the bytes on the partition and the exact error of each refusal.
 */
#include "hostcommand.h"
#include "imagearchive.h"
#include "partitionwriter.h"

#include <QtTest>

using Kestrune::ResetUpdates::ImageArchive;
using Kestrune::ResetUpdates::PartitionWriter;

// Unpacking image archives onto, and writing vendor data raw onto, real ext4
// file systems and partitions on loop devices, linked under
// /dev/disk/by-partlabel/ the way the device links them.
class ImageInstallTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void unpacksOntoPartition_data();
    void unpacksOntoPartition();
    void flashesVendorData();
    void refusesVendorDataTarget_data();
    void refusesVendorDataTarget();

private:
    static QString makePartition(const QString &label, int sizeMiB, const QString &fileSystem);
    static QByteArray readFile(const QString &path, qint64 size = -1);
};

namespace {
// Where partitions are mounted and the archive is extracted.
const QString MountPoint = QStringLiteral("/fimage");
// PartitionWriter's destination in every case; the test makes the link through device-partition or
// links it by hand.
const QString CacheLink = QStringLiteral("/dev/disk/by-partlabel/cache");
const QString Work = QStringLiteral("/tmp/imageinstall");
// A small home image part, then a root image part of 24 MiB of random
// bytes that gzip cannot shrink and that spans many reads and writes.
const QString Archive = Work + QStringLiteral("/image.tar.gz");
const QString Contents = Work + QStringLiteral("/contents");
// Random bytes made by initTestCase(), VendorDataSize long: 9 × 1048576 + 123 = 9437307 bytes.
const QString VendorData = Work + QStringLiteral("/vendor-data.img");
// Not a multiple of the copy's chunk nor of the sector size.
constexpr qint64 VendorDataSize = 9 * 1024 * 1024 + 123;
} // namespace

// Runs device-partition with the label, the size in MiB and the file system type; its trimmed
// standard output is the device path. On failure the errors are logged, and callers check that the
// returned path is not empty.
QString ImageInstallTest::makePartition(const QString &label, int sizeMiB, const QString &fileSystem)
{
    const CommandResult result = HostCommand::run(QStringLiteral("device-partition"),
                                                  {label, QString::number(sizeMiB), fileSystem});
    if (!result.ok())
        qWarning().noquote() << "device-partition failed:" << result.errors;
    return result.output.trimmed();
}

QByteArray ImageInstallTest::readFile(const QString &path, qint64 size)
{
    QFile file(path);
    // An unreadable file yields a text naming it instead of empty bytes, so a comparison with
    // expected contents fails with a readable message.
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("unreadable: ") + path.toUtf8();
    // A size reads only the first size bytes, for example the first 1 MiB of a device.
    return size < 0 ? file.readAll() : file.read(size);
}

void ImageInstallTest::initTestCase()
{
    // set -e stops at the first failing step, so a partial setup fails the QVERIFY. root.img.001
    // is 25165824 bytes (24 MiB). The later .arg calls fill the lowest markers left, %3 and then
    // %4.
    QVERIFY(HostCommand::shell(
        QStringLiteral("set -e; mkdir -p %1; cd %1;"
                       "echo 'home image, part 1' > home.img.001;"
                       "head -c 25165824 /dev/urandom > root.img.001;"
                       "tar -czf %2 home.img.001 root.img.001;"
                       "head -c %3 /dev/urandom > %4")
            .arg(Contents, Archive)
            .arg(VendorDataSize)
            .arg(VendorData)));
}

void ImageInstallTest::init()
{
    // mount needs the directory to exist.
    QVERIFY(QDir().mkpath(MountPoint));
    // A link left from an earlier case would send PartitionWriter to the wrong device.
    QFile::remove(CacheLink);
}

void ImageInstallTest::cleanup()
{
    // The result is ignored; cases that never mounted leave nothing to unmount.
    HostCommand::run(QStringLiteral("umount"), {MountPoint});
    QFile::remove(CacheLink);
}

void ImageInstallTest::unpacksOntoPartition_data()
{
    QTest::addColumn<int>("sizeMiB");
    QTest::addColumn<bool>("fits");

    // 64 MiB holds the 24 MiB root part; 16 MiB cannot, so writing root.img.001 runs out of space
    // partway through.
    QTest::newRow("room enough") << 64 << true;
    QTest::newRow("disk full") << 16 << false;
}

void ImageInstallTest::unpacksOntoPartition()
{
    QFETCH(int, sizeMiB);
    QFETCH(bool, fits);

    const QString device = makePartition(QStringLiteral("system"), sizeMiB, QStringLiteral("ext4"));
    QVERIFY(!device.isEmpty());
    QVERIFY(HostCommand::shell(QStringLiteral("mount -t ext4 %1 %2").arg(device, MountPoint)));
    const QString images = MountPoint + QStringLiteral("/images");
    QVERIFY(QDir().mkpath(images));

    ImageArchive archive(Archive);
    QVERIFY2(archive.open(), qPrintable(archive.errorString()));
    // Every entry maps to the same images directory; the result says whether all entries were
    // written.
    QCOMPARE(archive.extractTopLevelFiles([&](const QString &) { return images; }), fits);

    // The home part comes first in the archive, so it is complete in both rows.
    QCOMPARE(readFile(images + QStringLiteral("/home.img.001")), QByteArray("home image, part 1\n"));
    if (fits) {
        QCOMPARE(archive.errorString(), QString());
        QVERIFY(readFile(images + QStringLiteral("/root.img.001"))
                == readFile(Contents + QStringLiteral("/root.img.001")));
    } else {
        // The failure carries three things: the entry, the step with its path, and the bare cause.
        QCOMPARE(archive.failedEntry(), QStringLiteral("root.img.001"));
        QCOMPARE(archive.errorString(),
                 QStringLiteral("write /fimage/images/root.img.001: No space left on device"));
        QCOMPARE(archive.failure().cause(), QStringLiteral("No space left on device"));
    }
}

void ImageInstallTest::flashesVendorData()
{
    // "none" gives a raw 16 MiB partition without a file system, linked under the cache label.
    const QString device = makePartition(QStringLiteral("cache"), 16, QStringLiteral("none"));
    QVERIFY(!device.isEmpty());
    // What lies beyond the vendor data must stay as it was.
    QVERIFY(HostCommand::shell(QStringLiteral("tr '\\000' '\\245' < /dev/zero | head -c 16777216 > %1").arg(device)));

    const Kestrune::Failure failure = PartitionWriter::write(VendorData, CacheLink);
    QVERIFY2(!failure.isFailure(), qPrintable(failure.context()));

    // Read behind the loop device, from its backing file: the data must
    // have left the device's cache.
    const QString backing = QStringLiteral("/tmp/partitions/cache.img");
    // The backing file holds the whole partition, 16777216 bytes.
    const QByteArray written = readFile(backing);
    QCOMPARE(written.size(), 16 * 1024 * 1024);
    // The first 9437307 bytes must equal the vendor data.
    QVERIFY(written.left(VendorDataSize) == readFile(VendorData));
    // The remaining 16777216 − 9437307 = 7339909 bytes must still hold the fill byte written
    // above.
    QVERIFY(written.mid(VendorDataSize) == QByteArray(written.size() - VendorDataSize, '\245'));
}

void ImageInstallTest::refusesVendorDataTarget_data()
{
    // Empty means no link, "partition" means a new 8 MiB partition, and anything else becomes a
    // symbolic link to that path.
    QTest::addColumn<QString>("target"); // what the cache label links to
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("error");

    const QString noSuchFile = QStringLiteral(": No such file or directory");
    QTest::newRow("no label link") << "" << VendorData << QString(QStringLiteral("open /dev/disk/by-partlabel/cache") + noSuchFile);
    // A dangling link: open follows it and fails the same way as with no link at all.
    QTest::newRow("link to a missing device")
        << "/dev/loop-none" << VendorData << QString(QStringLiteral("open /dev/disk/by-partlabel/cache") + noSuchFile);
    // Opens, but is neither of the two kinds PartitionWriter accepts.
    QTest::newRow("link to a character device")
        << "/dev/null" << VendorData
        << "/dev/disk/by-partlabel/cache is neither a block device nor a regular file";
    QTest::newRow("link to a directory")
        << "/tmp" << VendorData << "open /dev/disk/by-partlabel/cache: Is a directory";
    // 9437307 bytes of vendor data against the 8388608 bytes of an 8 MiB partition.
    QTest::newRow("vendor data larger than the partition")
        << "partition" << VendorData
        << "/tmp/imageinstall/vendor-data.img (9437307 bytes) is larger than /dev/disk/by-partlabel/cache (8388608 bytes)";
    QTest::newRow("no vendor data file")
        << "partition" << "/tmp/imageinstall/missing.img" << QString(QStringLiteral("open /tmp/imageinstall/missing.img") + noSuchFile);
}

void ImageInstallTest::refusesVendorDataTarget()
{
    QFETCH(QString, target);
    QFETCH(QString, source);
    QFETCH(QString, error);

    QString device;
    if (target == QLatin1String("partition")) {
        device = makePartition(QStringLiteral("cache"), 8, QStringLiteral("none"));
        QVERIFY(!device.isEmpty());
    } else if (!target.isEmpty()) {
        // QFile::link makes a symbolic link at CacheLink pointing to target.
        QVERIFY(QFile::link(target, CacheLink));
    }

    const Kestrune::Failure failure = PartitionWriter::write(source, CacheLink);
    QVERIFY(failure.isFailure());
    // The exact text names the step and path, as the rows list them.
    QCOMPARE(failure.context(), error);
    // The caller is told why, without the step and path.
    QVERIFY2(!failure.cause().isEmpty() && error.endsWith(failure.cause()), qPrintable(failure.cause()));

    // Nothing was created in place of what is missing, nothing written to
    // what is there.
    QCOMPARE(QFileInfo::exists(CacheLink), !target.isEmpty() && target != QLatin1String("/dev/loop-none"));
    // QFileInfo::exists follows links, which is why the dangling link counted as absent just
    // above; here its target must still not exist.
    QVERIFY(!QFileInfo::exists(QStringLiteral("/dev/loop-none")));
    // Only "partition" rows make a device. A new raw partition is expected to read as zeros in its
    // first 1 MiB, so any byte written by the refused call would show up here.
    if (!device.isEmpty())
        QVERIFY(readFile(device, 1024 * 1024) == QByteArray(1024 * 1024, '\0'));
}

QTEST_GUILESS_MAIN(ImageInstallTest)
#include "imageinstalltest.moc"
