// Unpacking image archives: which entries are written where, and which
// archives are refused. Writing onto real partitions, a full one included,
// is covered by the imageinstall device test.

#include "imagearchive.h"

#include <QDirIterator>
#include <QtTest>

using Kestrune::ResetUpdates::ImageArchive;

// Relative path under the test's root directory -> content.
using Files = QMap<QString, QByteArray>;
// Registers the map type so that data rows can carry the expected files and QFETCH can read them
// back.
Q_DECLARE_METATYPE(Files)

namespace {

// Fixture archives live in the image-archives subdirectory of the directory named by the TESTDATA
// environment variable.
QString fixture(const QString &name)
{
    return qEnvironmentVariable("TESTDATA") + QStringLiteral("/image-archives/") + name;
}

// The contents of mixed-top-level.tar.gz that reach the two directories.
Files mixedTopLevelFiles()
{
    // Keys are relative to the temporary root, so they carry the fimage/ prefix. skipped.img is
    // missing because destinationFor refuses names beginning with "skip", and the firmware
    // directory is missing because directories are skipped with a warning. ROOT.IMG.001 lands in
    // system-images because the prefix match is case-sensitive.
    return {
        {QStringLiteral("fimage/images/root.img.001"), "root image, part 1\n"},
        {QStringLiteral("fimage/images/home.img.001"), "home image, part 1\n"},
        {QStringLiteral("fimage/system-images/vendor.img"), "other image\n"},
        {QStringLiteral("fimage/system-images/kernel.img"), "no ./ in front\n"},
        {QStringLiteral("fimage/system-images/ROOT.IMG.001"), "names are case-sensitive\n"},
        {QStringLiteral("fimage/system-images/filler.img"), QByteArray(3 * 1024 * 1024, '\0')},
    };
}

// The image in sparse-image.tar.gz: data at two places, holes around them.
QByteArray sparseImage()
{
    // 3 MiB of zeros with "start" at byte 100 and "middle" at byte 2097152. A hole runs from byte
    // 2097158 to the end, so extraction must still give the file its full length of 3145728 bytes.
    QByteArray image(3 * 1024 * 1024, '\0');
    image.replace(100, 5, "start");
    image.replace(2 * 1024 * 1024, 6, "middle");
    return image;
}

} // namespace

// Each test gets a fresh temporary root from init. extract passes every top-level name through
// destinationFor, which records the order in which names were offered, so a test can check both
// what was asked for and what was written.
class ImageArchiveTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void splitsTopLevelFiles_data();
    void splitsTopLevelFiles();
    void refusesDamagedArchives_data();
    void refusesDamagedArchives();
    void refusesArchivesWithoutImages_data();
    void refusesArchivesWithoutImages();
    void replacesExistingFiles();
    void neverWritesThroughALink();

private:
    // Routes files the way the reset install does: root and home image
    // parts to images/, the rest to system-images/; names beginning with
    // "skip" are not wanted.
    QString destinationFor(const QString &name);
    // Hands the archive a callback that returns a target directory for each top-level name. A null
    // QString means the entry is not wanted.
    bool extract(ImageArchive &archive);
    // Every file below the root directory, with its content.
    Files writtenFiles() const;

    // Held by pointer so that init can replace the directory before every test. Resetting destroys
    // the previous QTemporaryDir, which removes it.
    std::unique_ptr<QTemporaryDir> m_root;
    // Absolute path of the directory that receives root and home image parts.
    QString m_images;
    // Absolute path of the directory that receives every other wanted file.
    QString m_systemImages;
    // Every name the archive offered, skipped ones included, in order. Cleared in init.
    QStringList m_offered;
};

// Runs before each test function and before each of its data rows, so no row sees files left by
// another.
void ImageArchiveTest::init()
{
    // The destinations lie two levels down, so that names climbing up would
    // still land inside the root directory and be seen.
    m_root.reset(new QTemporaryDir);
    QVERIFY(m_root->isValid());
    m_images = m_root->filePath(QStringLiteral("fimage/images"));
    m_systemImages = m_root->filePath(QStringLiteral("fimage/system-images"));
    QVERIFY(QDir().mkpath(m_images));
    QVERIFY(QDir().mkpath(m_systemImages));
    m_offered.clear();
}

// The name is recorded before the decision, so the offered list also contains refused names. For
// example, "root.img.001" goes to images, "ROOT.IMG.001" goes to system-images, and "skipped.img"
// gets a null QString.
QString ImageArchiveTest::destinationFor(const QString &name)
{
    m_offered << name;
    if (name.startsWith(QLatin1String("skip")))
        return QString();
    if (name.startsWith(QLatin1String("root.img.")) || name.startsWith(QLatin1String("home.img.")))
        return m_images;
    return m_systemImages;
}

bool ImageArchiveTest::extract(ImageArchive &archive)
{
    return archive.extractTopLevelFiles([this](const QString &name) { return destinationFor(name); });
}

Files ImageArchiveTest::writtenFiles() const
{
    Files files;
    const QDir root(m_root->path());
    // System and Hidden are included so that symbolic links, device nodes or dot files created by
    // extraction would also be listed and make the comparison fail.
    QDirIterator it(m_root->path(), QDir::Files | QDir::System | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        // Relative paths make the keys match the "fimage/..." form used in the expectations.
        const QString path = root.relativeFilePath(file.fileName());
        // A file that cannot be opened is recorded as "unreadable" rather than dropped, so it
        // still shows up as a difference.
        files.insert(path, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("unreadable"));
    }
    return files;
}

void ImageArchiveTest::splitsTopLevelFiles_data()
{
    QTest::addColumn<QString>("archive");
    QTest::addColumn<QStringList>("offered");
    QTest::addColumn<Files>("written");
    QTest::addColumn<QStringList>("warnings");

    // skipped.img is offered even though it gets no destination. The firmware directory never
    // reaches the callback.
    const QStringList mixedOffered{QStringLiteral("root.img.001"), QStringLiteral("home.img.001"),
                                   QStringLiteral("skipped.img"),  QStringLiteral("vendor.img"),
                                   QStringLiteral("kernel.img"),   QStringLiteral("ROOT.IMG.001"),
                                   QStringLiteral("filler.img")};
    // Expected warnings are registered with ignoreMessage. QtTest fails the test when a registered
    // message is not emitted, and it also fails on unexpected warnings.
    const QStringList directorySkipped{QStringLiteral("Skipping directory in image archive: \"firmware\"")};

    QTest::newRow("images, other files and a directory")
        << "mixed-top-level.tar.gz" << mixedOffered << mixedTopLevelFiles() << directorySkipped;
    // The same tar split over two concatenated gzip members must unpack exactly as one stream
    // would.
    QTest::newRow("stream of two gzip members")
        << "concatenated-members.tar.gz" << mixedOffered << mixedTopLevelFiles() << directorySkipped;
    QTest::newRow("sparse image ending in a hole")
        << "sparse-image.tar.gz" << QStringList{QStringLiteral("root.img.001")}
        << Files{{QStringLiteral("fimage/images/root.img.001"), sparseImage()}} << QStringList();
    // Only the regular file is offered. Links, hard links and special files are skipped before the
    // callback, and each one leaves its own warning.
    QTest::newRow("links and device nodes")
        << "links-and-devices.tar.gz" << QStringList{QStringLiteral("keep.img")}
        << Files{{QStringLiteral("fimage/system-images/keep.img"), "the only regular file\n"}}
        << QStringList{QStringLiteral("Skipping symbolic link in image archive: \"root.img.001\""),
                       QStringLiteral("Skipping hard link in image archive: \"home.img.001\""),
                       QStringLiteral("Skipping special file in image archive: \"console\""),
                       QStringLiteral("Skipping special file in image archive: \"disk\""),
                       QStringLiteral("Skipping special file in image archive: \"pipe\"")};
    // Entries with a slash, an absolute path or parent components are never offered. "." and ".."
    // are refused as invalid names.
    QTest::newRow("names leaving the top level")
        << "escaping-names.tar.gz" << QStringList{QStringLiteral("safe.img")}
        << Files{{QStringLiteral("fimage/system-images/safe.img"), "stays inside\n"}}
        << QStringList{
               QStringLiteral("Skipping image archive entry below the top level: \"../escape.img\""),
               QStringLiteral("Skipping image archive entry below the top level: \"/escape.img\""),
               QStringLiteral("Skipping image archive entry below the top level: \"root.img.001/../../escape.img\""),
               QStringLiteral("Skipping image archive entry with an invalid name: \"..\""),
               QStringLiteral("Skipping image archive entry with an invalid name: \".\"")};
}

void ImageArchiveTest::splitsTopLevelFiles()
{
    QFETCH(QString, archive);
    QFETCH(QStringList, offered);
    QFETCH(Files, written);
    QFETCH(QStringList, warnings);

    // Must be registered before open and extract, which emit the warnings.
    for (const QString &warning : warnings)
        QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
    ImageArchive image(fixture(archive));
    QVERIFY2(image.open(), qPrintable(image.errorString()));
    QVERIFY2(extract(image), qPrintable(image.errorString()));

    QCOMPARE(m_offered, offered);
    QCOMPARE(writtenFiles(), written);
    // The absolute-path entry must not have been written at the file system root either.
    QVERIFY(!QFile::exists(QStringLiteral("/escape.img")));
}

void ImageArchiveTest::refusesDamagedArchives_data()
{
    QTest::addColumn<QString>("archive");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<QString>("error");

    // The flipped CRC and the wrong length are both reported with this trailer message.
    const QString checksum = QStringLiteral("CRC or length of the decompressed data does not match the gzip trailer");
    const QString endsEarly = QStringLiteral("compressed data ends early");
    QTest::newRow("flipped CRC") << "crc-mismatch.tar.gz" << true << checksum;
    QTest::newRow("wrong length") << "length-mismatch.tar.gz" << true << checksum;
    QTest::newRow("gzip cut in the data") << "truncated-gzip.tar.gz" << true << endsEarly;
    QTest::newRow("gzip cut in the trailer") << "cut-trailer.tar.gz" << true << endsEarly;
    QTest::newRow("garbage after the trailer")
        << "trailing-garbage.tar.gz" << true << "unexpected data after the compressed stream";
    QTest::newRow("tar cut in a file") << "short-tar.tar.gz" << true << "Truncated tar archive";
    // Rows with opens false are refused by open itself, so extract is never called for them.
    QTest::newRow("gzip without tar") << "not-a-tar.tar.gz" << false << "Unrecognized archive format";
    QTest::newRow("tar without gzip") << "not-gzip.tar.gz" << false << "not a gzip stream";
    const QString reserved = QStringLiteral("reserved flag bits are set in the gzip header");
    // Reserved flags are found at open time in the first member, but only during extraction in a
    // later member.
    QTest::newRow("reserved gzip flags in a later member") << "reserved-gzip-flags.tar.gz" << true << reserved;
    QTest::newRow("reserved gzip flags in the first member")
        << "reserved-gzip-flags-first-member.tar.gz" << false << reserved;
    QTest::newRow("no such file") << "missing.tar.gz" << false << "No such file or directory";
}

void ImageArchiveTest::refusesDamagedArchives()
{
    QFETCH(QString, archive);
    QFETCH(bool, opens);
    QFETCH(QString, error);

    ImageArchive image(fixture(archive));
    QCOMPARE(image.open(), opens);
    if (opens) {
        // Each damaged archive that still opens yields this directory warning before it fails, so
        // the warning is expected here.
        QTest::ignoreMessage(QtWarningMsg, "Skipping directory in image archive: \"firmware\"");
        QVERIFY(!extract(image));
    }
    // The error must begin with the archive path and ": " and end with the specific cause. Text in
    // between is left free.
    QVERIFY2(image.errorString().startsWith(fixture(archive) + QLatin1String(": ")), qPrintable(image.errorString()));
    QVERIFY2(image.errorString().endsWith(error), qPrintable(image.errorString()));
}

// The device would reset onto an images directory with nothing new in it.
void ImageArchiveTest::refusesArchivesWithoutImages_data()
{
    QTest::addColumn<QString>("archive");
    QTest::addColumn<QString>("error");

    QTest::newRow("only links, directories and devices")
        << "only-skipped-entries.tar.gz" << "no image file in the archive";
    QTest::newRow("no entry at all") << "empty-tar.tar.gz" << "no image file in the archive";
    QTest::newRow("negative size, then the end")
        << "negative-size-then-end.tar.gz" << "Tar entry has negative size";
}

void ImageArchiveTest::refusesArchivesWithoutImages()
{
    QFETCH(QString, archive);
    QFETCH(QString, error);

    ImageArchive image(fixture(archive));
    if (image.open())
        QVERIFY(!extract(image));
    // Here the whole message is compared exactly: path, ": " and cause.
    QVERIFY2(image.errorString() == fixture(archive) + QLatin1String(": ") + error, qPrintable(image.errorString()));
    // A refused archive must leave nothing behind, not even partial files.
    QCOMPARE(writtenFiles(), Files());
}

void ImageArchiveTest::replacesExistingFiles()
{
    // Left by an earlier install: longer than the new content.
    QFile old(m_images + QStringLiteral("/root.img.001"));
    QVERIFY(old.open(QIODevice::WriteOnly));
    // 64 KiB of 'x', longer than the new root image part. The later comparison proves the file is
    // replaced or truncated and no old tail survives.
    QVERIFY(old.write(QByteArray(64 * 1024, 'x')) > 0);
    old.close();

    QTest::ignoreMessage(QtWarningMsg, "Skipping directory in image archive: \"firmware\"");
    ImageArchive image(fixture(QStringLiteral("mixed-top-level.tar.gz")));
    QVERIFY(image.open());
    QVERIFY2(extract(image), qPrintable(image.errorString()));
    QCOMPARE(writtenFiles(), mixedTopLevelFiles());
}

void ImageArchiveTest::neverWritesThroughALink()
{
    const QString outside = m_root->filePath(QStringLiteral("outside"));
    QFile target(outside);
    QVERIFY(target.open(QIODevice::WriteOnly));
    QVERIFY(target.write("untouched") > 0);
    target.close();
    // A symbolic link at vendor.img points to a file outside both destinations. Extraction must
    // fail rather than write through the link.
    QVERIFY(QFile::link(outside, m_systemImages + QStringLiteral("/vendor.img")));

    QTest::ignoreMessage(QtWarningMsg, "Skipping directory in image archive: \"firmware\"");
    ImageArchive image(fixture(QStringLiteral("mixed-top-level.tar.gz")));
    QVERIFY(image.open());
    QVERIFY(!extract(image));

    QCOMPARE(image.failedEntry(), QStringLiteral("vendor.img"));
    // The error names the path whose creation was refused, with the system's message for the link.
    QCOMPARE(image.errorString(), QStringLiteral("create %1/vendor.img: Too many levels of symbolic links")
                                      .arg(m_systemImages));
    QVERIFY(target.open(QIODevice::ReadOnly));
    QCOMPARE(target.readAll(), QByteArray("untouched"));
    // Files before the failing one stay.
    QVERIFY(QFile::exists(m_images + QStringLiteral("/home.img.001")));
}

// Runs the tests under a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(ImageArchiveTest)
#include "imagearchivetest.moc"
