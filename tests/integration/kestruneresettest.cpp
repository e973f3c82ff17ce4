/*
 * Drives the daemon's reset-image update over the system bus, against a fake release server, a
 * fake DSME and loop-device partitions made by the device-partition command. Each test builds a
 * tar.gz from shell lines with makeArchive and routes it through serve or m_server.reset. It then
 * goes through checkAndPrepare, download and Install, asserting on error signals, bus properties,
 * marker files and the lines the preloaded recorder writes to DurabilityLog. init() resets the SSU
 * config, the update directories, the markers and /fimage, then starts a daemon. cleanup() stops
 * the daemon, unmounts, and removes the partition links and the key directory. restartDaemon and
 * the SIGKILL in downloadSurvivesCutsAndRestart check that what one daemon left on disk is read
 * back by the next.
 */
#include "daemonprocess.h"
#include "fakedsme.h"
#include "filehash.h"
#include "hostcommand.h"
#include "kestrunebus.h"
#include "kestrunesignals.h"
#include "releaseserver.h"
#include "ssuconfig.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QtTest>

#include <algorithm>
#include <signal.h>

// A reset update through the bus, from Check to the reboot request: the
// image archive downloaded across failures and restarts of the daemon, then
// unpacked onto loop-device partitions. The daemon runs with a preloaded
// recorder (durabilityrecorder.c) of its syncs and file creations.
class KestruneResetTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void downloadSurvivesCutsAndRestart();
    void install_data();
    void install();
    void installFails_data();
    void installFails();
    void installsBesideGrellon();
    void forcedUnmount_data();
    void forcedUnmount();
    void recordsFollowFiles_data();
    void recordsFollowFiles();
    void vendorDataRecord_data();
    void vendorDataRecord();
    void vendorDataRefused_data();
    void vendorDataRefused();
    void verifiedImages_data();
    void verifiedImages();

private:
    // Reads the "status" property as an int; every operation is followed by a poll for 0 before
    // further checks.
    static int status();
    // The server path of the archive, built from the release version, the model and the feature.
    // The routes serve it, and the request checks match on its end.
    static QString imagePath();
    // Serves the archive and vendor data, makes the image partition (none
    // for an empty label) and the cache partition.
    void serve(const QString &archive, const QString &imageLabel, int sizeMiB);
    // Drops the signal recorder, then the daemon, and waits for the bus name to disappear before
    // starting a new daemon with the extra environment. Tests use it both to apply environment
    // variables that only take effect at start, and to see what a fresh daemon reads back.
    void restartDaemon(const QStringList &environment = {});
    // The given environment is appended after the system environment, and the preload variables
    // come last.
    void startDaemon(const QStringList &environment = {});
    void checkAndPrepare();
    void download();
    // Builds an archive in dir from the shell lines (run in a scratch dir).
    static QString makeArchive(const QString &name, const QString &script);

    // Fakes started once in initTestCase; m_server gets new routes in each test through reset().
    ReleaseServer m_server;
    FakeDsme m_dsme;
    std::unique_ptr<DaemonProcess> m_daemon;
    std::unique_ptr<KestruneSignals> m_signals;
};

namespace {
const QString Version = QStringLiteral("5.0.0.20");
const QString Feature = QStringLiteral("tablet");
// Where the daemon keeps the downloaded archive; the name combines Feature and Version.
const QString DownloadedArchive = QStringLiteral("/home/.system-updates/images/tablet-5.0.0.20.tar.gz");
// Where the install makes the .clear-device and .clear-device-enable-reboot markers; init()
// recreates the directory because the "no-markers" row removes it.
const QString MarkerDir = QStringLiteral("/usr/share/lipstick/devicelock");
// Where the images land once the image partition is mounted at /fimage.
const QString ImagesDir = QStringLiteral("/fimage/tablet-5.0.0.20");
const QString VendorPath = QStringLiteral("/vendor/data.img");
// The daemon's trusted release keys. Only verifiedImages fills it, and cleanup() removes it, so
// every other test runs with no key installed.
const QString KeysDir = QStringLiteral("/etc/kestrune/release-keys");
const QString ReleaseDir = QStringLiteral("/tmp/release");
// The error code that verifiedImages expects for every failed verification, at preparation and at
// install alike.
const int AuthenticationError = 10;
const QString VendorFile = QStringLiteral("/home/.system-updates/vendor-data/tablet-vd.tar.gz");
// Written by the preloaded recorder, one line per operation, such as "fsync <path>" or "create
// <path>"; the tests read it back with readLines.
const QString DurabilityLog = QStringLiteral("/tmp/durability.log");
// Path prefix for the recorder's pause: forcedUnmount waits for Pause + ".paused" to appear, then
// creates Pause + ".go".
const QString Pause = QStringLiteral("/tmp/pause");

// A file that cannot be opened yields an empty list, so a missing log reads as no steps at all;
// empty lines are dropped.
QStringList readLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Builds an https URL on the release host; vendorDataRecord passes a path that has no route, to
// get a 404.
QString vendorUrl(const QString &path = VendorPath)
{
    return QStringLiteral("https://%1%2").arg(ReleaseServer::releaseHost(), path);
}
const QString VendorDataDir = QStringLiteral("/home/.system-updates/vendor-data");
} // namespace

int KestruneResetTest::status()
{
    return KestruneBus::readEnum(KestruneBus::propertyValue(QStringLiteral("status")));
}

QString KestruneResetTest::imagePath()
{
    return QStringLiteral("/images/%1/kovra-one/%2/image.tar.gz").arg(Version, Feature);
}

// Empties and recreates /tmp/archive-<name>, runs the script there and tars everything in it into
// /tmp/<name>.tar.gz. It returns an empty string when any shell step fails, which every caller
// checks. The scratch directory is kept, so tests can compare the unpacked images with the files
// it holds, such as /tmp/archive-install/root.img.001.
QString KestruneResetTest::makeArchive(const QString &name, const QString &script)
{
    const QString dir = QStringLiteral("/tmp/archive-") + name;
    const QString archive = QStringLiteral("/tmp/%1.tar.gz").arg(name);
    if (!HostCommand::shell(QStringLiteral("rm -rf %1 && mkdir -p %1 && cd %1 && %2 && tar -czf %3 *")
                                .arg(dir, script, archive)))
        return QString();
    return archive;
}

void KestruneResetTest::initTestCase()
{
    QVERIFY(m_server.start());
    QVERIFY(m_dsme.start());
}

void KestruneResetTest::init()
{
    // Cleared first so that no feature or domain set by an earlier test leaks into this one.
    SsuConfig::clear();
    SsuConfig::setDevice(QStringLiteral("kovra-one"), QStringLiteral("4.5.0.19"), ReleaseServer::releaseHost());
    SsuConfig::addFeature(QStringLiteral("tablet.ini"), Feature);
    // Removes any downloaded archive and vendor data from earlier tests, so each download starts
    // from nothing.
    QVERIFY(QDir(QStringLiteral("/home/.system-updates")).removeRecursively());
    QVERIFY(QDir().mkpath(MarkerDir));
    QFile::remove(MarkerDir + QStringLiteral("/.clear-device"));
    QFile::remove(MarkerDir + QStringLiteral("/.clear-device-enable-reboot"));
    // Removes the log and the pause files, so readLines sees only this test's steps and a stale
    // ".paused" cannot satisfy forcedUnmount's wait.
    for (const QString &file : QStringList{DurabilityLog, Pause + QStringLiteral(".paused"), Pause + QStringLiteral(".go")})
        QFile::remove(file);
    // What an install may have left on the root file system's mount point.
    HostCommand::run(QStringLiteral("umount"), {QStringLiteral("/fimage")});
    QVERIFY(HostCommand::shell(QStringLiteral("mkdir -p /fimage && rm -rf /fimage/tablet-*")));
    m_dsme.clearCalls();
    // Started last, so the daemon comes up on the cleaned directories.
    startDaemon();
}

void KestruneResetTest::cleanup()
{
    // Signals go before the daemon, and the bus name must be gone before the next init() starts a
    // daemon.
    m_signals.reset();
    m_daemon.reset();
    QVERIFY(waitForNameGone(KestruneBus::service(), 10000));
    HostCommand::run(QStringLiteral("umount"), {QStringLiteral("/fimage")});
    // Unmounts the tmpfs that vendorDataRefused may have put over the vendor-data directory; the
    // result is ignored for the same reason as with /fimage.
    HostCommand::run(QStringLiteral("umount"), {QStringLiteral("/home/.system-updates/vendor-data")});
    // Removes the partition links, so the next test's device-partition calls start with no label
    // present; installFails checks for exactly that absence of the cache link.
    for (const char *label : {"super", "system", "cache"})
        QFile::remove(QStringLiteral("/dev/disk/by-partlabel/") + QLatin1String(label));
    // removeRecursively also returns true when the directory does not exist, so this passes in
    // every test that installed no key.
    QVERIFY(QDir(KeysDir).removeRecursively());
}

// The daemon runs with --no-shutdown and with the recorder preloaded through the
// DURABILITY_RECORDER path. m_daemon and m_signals are replaced only when the daemon has come up
// and claimed its bus name.
void KestruneResetTest::startDaemon(const QStringList &environment)
{
    auto daemon = std::make_unique<DaemonProcess>(KestruneBus::binary(), QStringList{QStringLiteral("--no-shutdown")});
    daemon->setEnvironment(QProcess::systemEnvironment() + environment
                           + QStringList{QStringLiteral("LD_PRELOAD=") + QStringLiteral(DURABILITY_RECORDER),
                                         QStringLiteral("DURABILITY_LOG=") + DurabilityLog});
    // The failure message carries the daemon's log, so a start failure shows why.
    if (!daemon->start() || !daemon->waitForName(KestruneBus::service()))
        QFAIL(qPrintable(QStringLiteral("kestrune did not come up: ") + daemon->log()));
    m_daemon = std::move(daemon);
    m_signals = std::make_unique<KestruneSignals>();
}

void KestruneResetTest::restartDaemon(const QStringList &environment)
{
    m_signals.reset();
    m_daemon.reset();
    QVERIFY(waitForNameGone(KestruneBus::service(), 10000));
    startDaemon(environment);
}

// The vendor file is 100000 random bytes, and the cache partition is 4 MiB made with "none". An
// empty imageLabel makes no image partition, for tests that never get as far as writing images.
void KestruneResetTest::serve(const QString &archive, const QString &imageLabel, int sizeMiB)
{
    m_server.reset({{QStringLiteral("/metav2/"),
                     ReleaseServer::file(qEnvironmentVariable("TESTDATA") + QStringLiteral("/reset-update/metav2.json"))},
                    {imagePath(), ReleaseServer::file(archive, {{QStringLiteral("ranges"), QStringLiteral("bytes")}})},
                    {VendorPath, ReleaseServer::file(QStringLiteral("/tmp/vendor.img"))}});
    QVERIFY(HostCommand::shell(QStringLiteral("head -c 100000 /dev/urandom >/tmp/vendor.img")));
    if (!imageLabel.isEmpty())
        QVERIFY(HostCommand::run(QStringLiteral("device-partition"), {imageLabel, QString::number(sizeMiB)}).ok());
    QVERIFY(HostCommand::run(QStringLiteral("device-partition"),
                             {QStringLiteral("cache"), QStringLiteral("4"), QStringLiteral("none")})
                .ok());
}

// Check is called with true here, unlike the package test. The reply is not checked; the
// properties show the outcome. "size" above 0 shows that the HEAD probe has answered, and the
// method must read 2.
void KestruneResetTest::checkAndPrepare()
{
    KestruneBus::call(QStringLiteral("Check"), {QStringLiteral("latest"), true});
    // Check selects the only method, which probes the image with HEAD.
    QTRY_VERIFY_WITH_TIMEOUT(KestruneBus::propertyValue(QStringLiteral("size")).toLongLong() > 0, 15000);
    QTRY_COMPARE(status(), 0);
    QCOMPARE(KestruneBus::readEnum(KestruneBus::propertyValue(QStringLiteral("method"))), 2);
}

// Ends the wait either on isDownloaded or on the first error signal, up to 30 s, so a failing
// download does not run into the timeout. Callers then check the errors or isDownloaded
// themselves.
void KestruneResetTest::download()
{
    m_signals->clear();
    KestruneBus::call(QStringLiteral("Download"));
    QTRY_VERIFY_WITH_TIMEOUT(KestruneBus::propertyValue(QStringLiteral("isDownloaded")).toBool()
                                 || !m_signals->errors().isEmpty(),
                             30000);
    QTRY_COMPARE(status(), 0);
}

void KestruneResetTest::downloadSurvivesCutsAndRestart()
{
    // 3,500,000 random bytes hardly compress, so the archive is a few MB and a single cut answer
    // never carries all of it.
    const QString archive = makeArchive(QStringLiteral("cuts"),
                                        QStringLiteral("head -c 3500000 /dev/urandom >root.img.001"));
    QVERIFY(!archive.isEmpty());
    // The real size of the served file, which the daemon's "size" property has to match.
    const qint64 size = QFileInfo(archive).size();
    // Replaces all routes at once, the metadata route with them, and always keeps range support.
    // Only the image route gets the misbehaviour options.
    const auto route = [&](const QJsonObject &misbehaviour) {
        QJsonObject options = misbehaviour;
        options.insert(QStringLiteral("ranges"), QStringLiteral("bytes"));
        m_server.reset({{QStringLiteral("/metav2/"), ReleaseServer::file(qEnvironmentVariable("TESTDATA")
                                                                         + QStringLiteral("/reset-update/metav2.json"))},
                        {imagePath(), ReleaseServer::file(archive, options)}});
    };

    route({});
    checkAndPrepare();
    QCOMPARE(KestruneBus::propertyValue(QStringLiteral("size")).toLongLong(), size);

    // Each answer breaks off somewhere; each Download goes on from there.
    int attempts = 0;
    // Stops once the local file holds half the archive, or after 20 rounds. With a 3,500,000-byte
    // archive that is 1,750,000 bytes. Each round cuts the answer at a random offset between
    // 100000 and 600000.
    while (QFileInfo(DownloadedArchive).size() < size / 2 && attempts++ < 20) {
        const int cut = QRandomGenerator::global()->bounded(100000, 600000);
        route({{QStringLiteral("cutAfter"), cut}});
        download();
        // Each cut Download must end in exactly one error with code 2, the code that
        // vendorDataRefused pairs with "Connection closed".
        QCOMPARE(m_signals->errors().size(), 1);
        QCOMPARE(m_signals->errors().constFirst().first, 2);
    }
    // Still short of the whole archive, so after the kill there are bytes left to resume.
    QVERIFY(QFileInfo(DownloadedArchive).size() < size);

    // Killed in the middle of a transfer; the new daemon prepares again from
    // its cache and resumes where the file ends.
    route({{QStringLiteral("stallAfter"), 50000}});
    KestruneBus::call(QStringLiteral("Download"));
    // The download is in progress once status reads 3. The 300 ms wait gives the stalled transfer
    // time before the kill.
    QTRY_COMPARE(status(), 3);
    QTest::qWait(300);
    // SIGKILL gives the daemon no chance to clean up, so the partial file stays as it was
    // mid-transfer.
    QCOMPARE(::kill(pid_t(m_daemon->pid()), SIGKILL), 0);
    // Dropped without waiting for exit, since the process is already killed; the bus name must
    // still be gone before startDaemon.
    m_signals.reset();
    m_daemon.reset();
    QVERIFY(waitForNameGone(KestruneBus::service(), 10000));

    // The new daemon meets a server that answers in full.
    route({});
    startDaemon();
    // No Check is called; "size" reaches the archive's size through the new daemon's own start.
    QTRY_VERIFY_WITH_TIMEOUT(KestruneBus::propertyValue(QStringLiteral("size")).toLongLong() == size, 15000);
    QTRY_COMPARE(status(), 0);
    download();
    QCOMPARE(m_signals->errors(), (QList<QPair<int, QString>>()));
    QVERIFY(KestruneBus::propertyValue(QStringLiteral("isDownloaded")).toBool());
    // The resumed file is byte-for-byte the archive, so no range was written twice or skipped.
    QCOMPARE(fileSha256(DownloadedArchive), fileSha256(archive));

    // Every GET after the first started where the file ended.
    for (const ReleaseServer::Request &request : m_server.requestDetails()) {
        // The filter skips the metadata route and HEAD probes, and keeps only GETs of the image.
        if (request.method == QLatin1String("GET") && request.url.endsWith(imagePath()))
            QVERIFY(request.headers.value(QStringLiteral("range")).startsWith(QLatin1String("bytes=")));
    }
}

void KestruneResetTest::install_data()
{
    // The partition label the image partition is created under; the install must find it either
    // way.
    QTest::addColumn<QString>("imageLabel");
    QTest::addColumn<bool>("vendorData");
    QTest::addColumn<bool>("reboot");

    // The two rows together cover both partition labels, both vendor-data cases and both reboot
    // flags.
    QTest::newRow("super, vendor data, reboot") << "super" << true << true;
    QTest::newRow("only system, no vendor data, no reboot") << "system" << false << false;
}

void KestruneResetTest::install()
{
    QFETCH(QString, imageLabel);
    QFETCH(bool, vendorData);
    QFETCH(bool, reboot);

    // The archive holds two image files, a boot.img and an entry in a nested directory. The checks
    // below expect boot.img under system-images and the nested entry nowhere on the partition.
    const QString archive = makeArchive(
        QStringLiteral("install"),
        QStringLiteral("head -c 300000 /dev/urandom >root.img.001 && head -c 200000 /dev/urandom >home.img.001 && "
                       "echo boot >boot.img && mkdir nested && echo inner >nested/root.img.002"));
    QVERIFY(!archive.isEmpty());
    // 1,500,000 bytes, the same count that is read back from the start of the cache partition at
    // the end.
    QVERIFY(HostCommand::shell(QStringLiteral("head -c 1500000 /dev/urandom >/tmp/vendor.img")));
    // Unlike serve(), the vendor route supports ranges here, and the vendor file is the larger one
    // made just above.
    m_server.reset({{QStringLiteral("/metav2/"),
                     ReleaseServer::file(qEnvironmentVariable("TESTDATA") + QStringLiteral("/reset-update/metav2.json"))},
                    {imagePath(), ReleaseServer::file(archive, {{QStringLiteral("ranges"), QStringLiteral("bytes")}})},
                    {VendorPath, ReleaseServer::file(QStringLiteral("/tmp/vendor.img"),
                                                     {{QStringLiteral("ranges"), QStringLiteral("bytes")}})}});
    QVERIFY(HostCommand::run(QStringLiteral("device-partition"), {imageLabel, QStringLiteral("64")}).ok());
    // device-partition prints the device it made. The path is needed to find the cache device's
    // fsync line in the log and to read the partition's first bytes.
    const QString cacheDevice =
        HostCommand::run(QStringLiteral("device-partition"), {QStringLiteral("cache"), QStringLiteral("8"), QStringLiteral("none")})
            .output.trimmed();
    QVERIFY(!cacheDevice.isEmpty());

    checkAndPrepare();
    download();
    QVERIFY(KestruneBus::propertyValue(QStringLiteral("isDownloaded")).toBool());

    if (vendorData) {
        m_signals->clear();
        // The URL is the same one that vendorUrl() would build from VendorPath.
        KestruneBus::call(QStringLiteral("DownloadVendorData"),
                          {QStringLiteral("https://%1%2").arg(ReleaseServer::releaseHost(), VendorPath)});
        QTRY_VERIFY(KestruneBus::propertyValue(QStringLiteral("isVendorDataDownloaded")).toBool()
                    || !m_signals->errors().isEmpty());
        QCOMPARE(m_signals->errors(), (QList<QPair<int, QString>>()));
        QTRY_COMPARE(status(), 0);
        // Complete under its own name, and nothing left under the partial
        // one that a copy would leave behind.
        QCOMPARE(QDir(VendorDataDir).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("tablet-vd.tar.gz")});
        QCOMPARE(fileSha256(VendorDataDir + QStringLiteral("/tablet-vd.tar.gz")), fileSha256(QStringLiteral("/tmp/vendor.img")));
    }

    m_signals->clear();
    KestruneBus::call(QStringLiteral("Install"), {reboot});
    // Success is only visible in the daemon's log text; an error signal ends the wait early.
    QTRY_VERIFY_WITH_TIMEOUT(m_daemon->log().contains(QLatin1String("Install() is finished successfully"))
                                 || !m_signals->errors().isEmpty(),
                             30000);
    QCOMPARE(m_signals->errors(), (QList<QPair<int, QString>>()));
    QTRY_COMPARE(status(), 0);

    // Both markers are expected for either reboot value; the flag shows only in the DSME calls
    // below.
    QVERIFY(QFile::exists(MarkerDir + QStringLiteral("/.clear-device")));
    QVERIFY(QFile::exists(MarkerDir + QStringLiteral("/.clear-device-enable-reboot")));

    // Every image is synced, then the partition, and only then are the
    // markers made: a power cut in between never resets onto images that
    // are not all on the partition.
    const QStringList steps = readLines(DurabilityLog);
    // Must be above 0: the image and partition syncs have to appear before it.
    const int marker = steps.indexOf(QStringLiteral("create ") + MarkerDir + QStringLiteral("/.clear-device"));
    QVERIFY2(marker > 0, qPrintable(steps.join(QLatin1Char('\n'))));
    int lastImageSync = -1;
    for (const QString &image : QStringList{ImagesDir + QStringLiteral("/root.img.001"),
                                             ImagesDir + QStringLiteral("/home.img.001"),
                                             ImagesDir + QStringLiteral("/system-images/boot.img")}) {
        // indexOf gives -1 for a missing line, so max picks whichever sync call the daemon used.
        // For example, fdatasync at step 12 with no fsync gives 12.
        const int synced = std::max(steps.indexOf(QStringLiteral("fdatasync ") + image),
                                    steps.indexOf(QStringLiteral("fsync ") + image));
        QVERIFY2(synced >= 0 && synced < marker, qPrintable(image));
        lastImageSync = std::max(lastImageSync, synced);
    }
    // The last syncfs at or before the marker must come after every image sync; with no syncfs at
    // all it is -1 and the check fails.
    const int partitionSync = steps.lastIndexOf(QStringLiteral("syncfs /fimage"), marker);
    QVERIFY2(partitionSync > lastImageSync, qPrintable(steps.join(QLatin1Char('\n'))));
    if (vendorData) {
        // The cache device itself must be fsynced before the marker, so the vendor data is on the
        // partition before a reset can use it.
        const int vendorSync = steps.indexOf(QStringLiteral("fsync ") + cacheDevice);
        QVERIFY2(vendorSync >= 0 && vendorSync < marker, qPrintable(steps.join(QLatin1Char('\n'))));
    }
    // The markers themselves and the directory that names them, before the
    // install is reported.
    const int rebootMarker =
        steps.indexOf(QStringLiteral("create ") + MarkerDir + QStringLiteral("/.clear-device-enable-reboot"));
    QVERIFY(rebootMarker > marker);
    // .clear-device is fsynced after its creation, and the directory after the second marker, so
    // the directory sync covers both names.
    QVERIFY(steps.indexOf(QStringLiteral("fsync ") + MarkerDir + QStringLiteral("/.clear-device"), marker) > marker);
    QVERIFY(steps.indexOf(QStringLiteral("fsync ") + MarkerDir, rebootMarker) > rebootMarker);

    // With reboot there is exactly one reboot request; without it, DSME gets no call at all.
    if (reboot)
        QTRY_COMPARE(m_dsme.calls(), QStringList{QStringLiteral("req_reboot()")});
    else
        QCOMPARE(m_dsme.calls(), QStringList());
    // What the partition holds, mounted by the test after the daemon let go.
    QVERIFY(HostCommand::shell(QStringLiteral("mount /dev/disk/by-partlabel/%1 /fimage").arg(imageLabel)));
    // The scratch directory makeArchive("install") left behind, holding the original image files.
    const QString scratch = QStringLiteral("/tmp/archive-install/");
    QCOMPARE(fileSha256(ImagesDir + QStringLiteral("/root.img.001")), fileSha256(scratch + QStringLiteral("root.img.001")));
    QCOMPARE(fileSha256(ImagesDir + QStringLiteral("/home.img.001")), fileSha256(scratch + QStringLiteral("home.img.001")));
    // The list comes back sorted by name, so home.img.001 comes before root.img.001.
    QCOMPARE(QDir(ImagesDir).entryList(QDir::Files), (QStringList{QStringLiteral("home.img.001"), QStringLiteral("root.img.001")}));
    QCOMPARE(QDir(ImagesDir + QStringLiteral("/system-images")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("boot.img")});
    QCOMPARE(QDir(ImagesDir).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList{QStringLiteral("system-images")});
    QVERIFY(HostCommand::shell(QStringLiteral("umount /fimage")));

    // Vendor data byte for byte at the start of the cache partition.
    QVERIFY(HostCommand::shell(QStringLiteral("head -c 1500000 %1 >/tmp/cache-start").arg(cacheDevice)));
    if (vendorData)
        QCOMPARE(fileSha256(QStringLiteral("/tmp/cache-start")), fileSha256(QStringLiteral("/tmp/vendor.img")));
    else
        QVERIFY(HostCommand::shell(QStringLiteral("head -c 1500000 /dev/zero | cmp -s /tmp/cache-start -")));
}

void KestruneResetTest::installFails_data()
{
    // The error details are compared whole, and all rows expect code 1 and no marker.
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("details");
    QTest::addColumn<bool>("markers");

    // The known text first, then the cause.
    QTest::newRow("marker directory missing")
        << "no-markers" << 1 << "Failed to schedule device reset: No such file or directory" << false;
    QTest::newRow("truncated archive")
        << "truncated" << 1 << "Failed to write update images: compressed data ends early" << false;
    QTest::newRow("image partition full")
        << "full" << 1 << "Failed to write update images: No space left on device" << false;
    QTest::newRow("no image partition")
        << "no-partition" << 1 << "Failed to write update images: Device not found: /dev/disk/by-partlabel/system"
        << false;
    QTest::newRow("cache label missing")
        << "no-cache" << 1 << "Failed to write vendor-data: No such file or directory" << false;
    // Nothing to reset onto: the device would come up on whatever the
    // partition held before.
    QTest::newRow("no image file in the archive")
        << "only-skipped-entries" << 1 << "Failed to write update images: no image file in the archive" << false;
    QTest::newRow("reserved gzip header flags")
        << "reserved-gzip-flags" << 1 << "Failed to write update images: reserved flag bits are set in the gzip header"
        << false;
}

// Every row downloads both the archive and the vendor data successfully, so each failure comes
// from Install alone.
void KestruneResetTest::installFails()
{
    QFETCH(QString, scenario);
    QFETCH(int, code);
    QFETCH(QString, details);
    QFETCH(bool, markers);

    // The full partition gets more than it can hold, the others a few bytes.
    const QString archive = makeArchive(QStringLiteral("fails"),
                                        scenario == QLatin1String("full")
                                            ? QStringLiteral("head -c 20000000 /dev/urandom >root.img.001")
                                            : QStringLiteral("head -c 400000 /dev/urandom >root.img.001"));
    QVERIFY(!archive.isEmpty());
    QString served = archive;
    // Serves only the first 200000 bytes of the roughly 400000-byte archive, so the gzip stream
    // ends early.
    if (scenario == QLatin1String("truncated")) {
        served = QStringLiteral("/tmp/truncated.tar.gz");
        QVERIFY(HostCommand::shell(QStringLiteral("head -c 200000 %1 >%2").arg(archive, served)));
    } else if (scenario.startsWith(QLatin1String("only-")) || scenario.startsWith(QLatin1String("reserved-"))) {
        served = qEnvironmentVariable("TESTDATA") + QStringLiteral("/image-archives/%1.tar.gz").arg(scenario);
    }
    QVERIFY(HostCommand::shell(QStringLiteral("echo vendor >/tmp/vendor.img")));
    m_server.reset({{QStringLiteral("/metav2/"),
                     ReleaseServer::file(qEnvironmentVariable("TESTDATA") + QStringLiteral("/reset-update/metav2.json"))},
                    {imagePath(), ReleaseServer::file(served, {{QStringLiteral("ranges"), QStringLiteral("bytes")}})},
                    {VendorPath, ReleaseServer::file(QStringLiteral("/tmp/vendor.img"))}});
    // Without the system partition, the error names /dev/disk/by-partlabel/system.
    if (scenario != QLatin1String("no-partition")) {
        QVERIFY(HostCommand::run(QStringLiteral("device-partition"),
                                 {QStringLiteral("system"), scenario == QLatin1String("full") ? QStringLiteral("12") : QStringLiteral("32")})
                    .ok());
    }
    if (scenario != QLatin1String("no-cache")) {
        QVERIFY(HostCommand::run(QStringLiteral("device-partition"),
                                 {QStringLiteral("cache"), QStringLiteral("4"), QStringLiteral("none")})
                    .ok());
    }
    // init() recreates the directory for the next test.
    if (scenario == QLatin1String("no-markers"))
        QVERIFY(QDir(MarkerDir).removeRecursively());

    checkAndPrepare();
    download();
    QVERIFY(KestruneBus::propertyValue(QStringLiteral("isDownloaded")).toBool());
    m_signals->clear();
    KestruneBus::call(QStringLiteral("DownloadVendorData"),
                      {QStringLiteral("https://%1%2").arg(ReleaseServer::releaseHost(), VendorPath)});
    QTRY_VERIFY(KestruneBus::propertyValue(QStringLiteral("isVendorDataDownloaded")).toBool());
    QTRY_COMPARE(status(), 0);

    m_signals->clear();
    KestruneBus::call(QStringLiteral("Install"), {true});
    QTRY_VERIFY_WITH_TIMEOUT(!m_signals->errors().isEmpty(), 30000);
    // Exactly one error, with the row's code and the whole text.
    QCOMPARE(m_signals->errors(), (QList<QPair<int, QString>>{{code, details}}));
    QTRY_COMPARE(status(), 0);
    QCOMPARE(QFile::exists(MarkerDir + QStringLiteral("/.clear-device")), markers);
    QVERIFY(!m_daemon->log().contains(QLatin1String("Install() is finished successfully")));
    // No release key is installed in these rows, so the daemon logs that the image goes
    // unverified.
    QVERIFY(m_daemon->log().contains(QLatin1String("The reset image is not verified")));
    // Install asked for a reboot, but a failed install must send none.
    QCOMPARE(m_dsme.calls(), QStringList());
    // Nothing was left under /dev in place of the cache partition.
    QCOMPARE(QFile::exists(QStringLiteral("/dev/disk/by-partlabel/cache")), scenario != QLatin1String("no-cache"));
}

void KestruneResetTest::vendorDataRefused_data()
{
    QTest::addColumn<int>("vendorBytes");
    QTest::addColumn<QJsonObject>("options");
    // MiB of a tmpfs over the vendor-data directory, 0 for none.
    QTest::addColumn<int>("directoryMiB");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("details");
    QTest::addColumn<bool>("fetched");
    // fetched says whether a GET of the vendor URL reached the server; partKept says whether the
    // .part file remains.
    QTest::addColumn<bool>("partKept");

    const QJsonObject ranged{{QStringLiteral("ranges"), QStringLiteral("bytes")}};
    // 5,000,000 bytes exceed the 4 MiB cache partition of 4,194,304 bytes, so the request is
    // refused before any GET.
    const QString partition = QStringLiteral("Download does not fit its partition: 5000000 bytes");
    QTest::newRow("larger than the cache partition") << 5000000 << ranged << 0 << 11 << partition << false << false;
    // 3,000,000 bytes fit the cache partition but not a 1 MiB tmpfs of 1,048,576 bytes. The
    // details are only a prefix, because the rest of the text varies.
    QTest::newRow("more than the directory's free space")
        << 3000000 << ranged << 1 << 11 << "Not enough disk space to download: " << false << false;
    QTest::newRow("cut, resumable: the part stays")
        << 3000000 << QJsonObject{{QStringLiteral("ranges"), QStringLiteral("bytes")}, {QStringLiteral("cutAfter"), 100000}}
        << 0 << 2 << "Connection closed" << true << true;
    QTest::newRow("cut, no ranges: the part goes")
        << 3000000 << QJsonObject{{QStringLiteral("cutAfter"), 100000}} << 0 << 2 << "Connection closed" << true << false;
    // 3,000,000 bytes fit the 4 MiB tmpfs at the check. The test then fills the tmpfs while the
    // body is still arriving, and the rate option is set for this row alone.
    QTest::newRow("directory full while written: the part goes")
        << 3000000 << QJsonObject{{QStringLiteral("ranges"), QStringLiteral("bytes")}, {QStringLiteral("rate"), 300000}} << 4 << 1
                                                                 << "Failed to write download: No space left on device"
                                                                 << true << false;
}

void KestruneResetTest::vendorDataRefused()
{
    QFETCH(int, vendorBytes);
    QFETCH(QJsonObject, options);
    QFETCH(int, directoryMiB);
    QFETCH(int, code);
    QFETCH(QString, details);
    QFETCH(bool, fetched);
    QFETCH(bool, partKept);

    // A 1000-byte image is enough for Check to prepare; none of these rows installs.
    const QString archive = makeArchive(QStringLiteral("vendor-refused"), QStringLiteral("head -c 1000 /dev/urandom >root.img.001"));
    QVERIFY(!archive.isEmpty());
    QVERIFY(HostCommand::shell(QStringLiteral("head -c %1 /dev/urandom >/tmp/vendor.img").arg(vendorBytes)));
    m_server.reset({{QStringLiteral("/metav2/"),
                     ReleaseServer::file(qEnvironmentVariable("TESTDATA") + QStringLiteral("/reset-update/metav2.json"))},
                    {imagePath(), ReleaseServer::file(archive, {{QStringLiteral("ranges"), QStringLiteral("bytes")}})},
                    {VendorPath, ReleaseServer::file(QStringLiteral("/tmp/vendor.img"), options)}});
    QVERIFY(HostCommand::run(QStringLiteral("device-partition"), {QStringLiteral("cache"), QStringLiteral("4"), QStringLiteral("none")})
                .ok());
    const QString vendorDir = QStringLiteral("/home/.system-updates/vendor-data");
    QVERIFY(QDir().mkpath(vendorDir));
    // The partial name is the final vendor file's name plus ".part".
    const QString part = vendorDir + QStringLiteral("/tablet-vd.tar.gz.part");
    // The row is found by its data tag, because no column marks it.
    const bool fillsUp = QString::fromLatin1(QTest::currentDataTag()).startsWith(QLatin1String("directory full"));
    if (directoryMiB > 0)
        QVERIFY(HostCommand::shell(QStringLiteral("mount -t tmpfs -o size=%1m vendor %2").arg(directoryMiB).arg(vendorDir)));

    checkAndPrepare();
    m_signals->clear();
    KestruneBus::call(QStringLiteral("DownloadVendorData"),
                      {QStringLiteral("https://%1%2").arg(ReleaseServer::releaseHost(), VendorPath)});
    if (fillsUp) {
        // Room at the check, gone while the body comes.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(part).size() > 0, 20000);
        // The 8,000,000-byte filler is larger than the tmpfs, so head fails once the space runs
        // out; "; true" ignores that failure.
        HostCommand::shell(QStringLiteral("head -c 8000000 /dev/zero >%1/filler; true").arg(vendorDir));
    }
    QTRY_VERIFY_WITH_TIMEOUT(!m_signals->errors().isEmpty(), 30000);
    QTRY_COMPARE(status(), 0);
    const QPair<int, QString> error = m_signals->errors().constFirst();
    QCOMPARE(error.first, code);
    // startsWith lets a row give only the fixed start of a message.
    QVERIFY2(error.second.startsWith(details), qPrintable(error.second));
    QVERIFY(!KestruneBus::propertyValue(QStringLiteral("isVendorDataDownloaded")).toBool());
    // The server records requests as "<method> <url>" strings, so the vendor GET is looked up in
    // that form.
    const QString vendorGet = QStringLiteral("GET https://%1%2").arg(ReleaseServer::releaseHost(), VendorPath);
    QCOMPARE(m_server.requests().contains(vendorGet), fetched);
    QCOMPARE(QFile::exists(part), partKept);
}

// Runs three installs onto the system partition while another shell loop keeps calling grellon
// over the bus. Every call must get an answer, and the last images must be whole.
void KestruneResetTest::installsBesideGrellon()
{
    // The system partition is the one both daemons use.
    const QString archive = makeArchive(
        QStringLiteral("beside"),
        QStringLiteral("head -c 2000000 /dev/urandom >root.img.001 && for i in $(seq 1 30); do echo $i >part$i.img; done"));
    QVERIFY(!archive.isEmpty());
    serve(archive, QStringLiteral("system"), 64);
    checkAndPrepare();
    download();
    QVERIFY(KestruneBus::propertyValue(QStringLiteral("isDownloaded")).toBool());

    // The device-management agent calls grellon, one call after the other,
    // all the while; grellon is started by the bus.
    const QString calls = QStringLiteral("/tmp/grellon-calls");
    const QString stop = QStringLiteral("/tmp/grellon-calls.stop");
    QFile::remove(calls);
    QFile::remove(stop);
    QProcess agent;
    // Loops until the stop file exists. Each dbus-send success appends "ok"; a failure appends
    // "failed:" with its output turned into a single line by tr.
    agent.start(QStringLiteral("sh"),
                {QStringLiteral("-c"),
                 QStringLiteral("while [ ! -e %2 ]; do "
                                "if out=$(dbus-send --system --print-reply --dest=org.sailfishos.grellon "
                                "/Sailfish/Grellon/Settings org.sailfishos.grellon.settings.getValue string:key 2>&1); "
                                "then echo ok; else echo \"failed: $out\" | tr '\\n' ' '; echo; fi >>%1; done")
                     .arg(calls, stop)});
    QVERIFY(agent.waitForStarted());
    // Counts only successful calls; the failure lines are checked separately at the end.
    const auto answered = [&] { return readLines(calls).count(QStringLiteral("ok")); };
    // Up to 60 s, since the first call also has to get grellon started by the bus.
    QTRY_VERIFY_WITH_TIMEOUT(answered() >= 1, 60000);

    const int before = answered();
    for (int install = 1; install <= 3; ++install) {
        m_signals->clear();
        KestruneBus::call(QStringLiteral("Install"), {false});
        // The log keeps every success line, so after the n-th Install it must hold n of them. Each
        // install has up to 180 s.
        QTRY_VERIFY_WITH_TIMEOUT(
            m_daemon->log().count(QLatin1String("Install() is finished successfully")) == install
                || !m_signals->errors().isEmpty(),
            180000);
        QCOMPARE(m_signals->errors(), (QList<QPair<int, QString>>()));
        QTRY_COMPARE(status(), 0);
    }
    // The agent was served while the installs ran.
    QTRY_VERIFY_WITH_TIMEOUT(answered() > before + 1, 60000);

    // Opening for writing creates the stop file; the loop ends after its current call.
    QFile(stop).open(QIODevice::WriteOnly);
    QTRY_COMPARE_WITH_TIMEOUT(agent.state(), QProcess::NotRunning, 120000);
    // Every call answered. grellon's idle exit may drop a call that was
    // already on its way, which the bus then answers for it; that is no
    // failure of the partition's sharing.
    for (const QString &line : readLines(calls)) {
        if (line != QLatin1String("ok"))
            QVERIFY2(line.contains(QLatin1String("disconnected from message bus without replying")), qPrintable(line));
    }

    // The images of the last install are whole on the partition.
    QVERIFY(HostCommand::shell(QStringLiteral("mount /dev/disk/by-partlabel/system /fimage")));
    QCOMPARE(fileSha256(ImagesDir + QStringLiteral("/root.img.001")),
             fileSha256(QStringLiteral("/tmp/archive-beside/root.img.001")));
    // All 30 small images, and nothing else, are files in system-images.
    QCOMPARE(QDir(ImagesDir + QStringLiteral("/system-images")).entryList(QDir::Files).size(), 30);
    QVERIFY(HostCommand::shell(QStringLiteral("umount /fimage")));
}

void KestruneResetTest::forcedUnmount_data()
{
    // The recorder stops right after syncing this image, until the test lets it go on.
    QTest::addColumn<QString>("unmountAfter"); // the image synced just before
    // After the lazy unmount, the test recreates the images' directories on the root file system
    // under /fimage.
    QTest::addColumn<bool>("rootDirectories"); // the images' directories also on the root file system

    // The archive holds boot.img, home.img.001 and root.img.001, in this order.
    QTest::newRow("between two images") << "home.img.001" << false;
    QTest::newRow("between two images, same directories below the mount point") << "home.img.001" << true;
    QTest::newRow("after the last image") << "root.img.001" << false;
}

void KestruneResetTest::forcedUnmount()
{
    QFETCH(QString, unmountAfter);
    QFETCH(bool, rootDirectories);

    // The shell glob sorts the names, so tar stores boot.img, home.img.001 and root.img.001 in
    // that order. The rows' unmountAfter values rely on that order.
    const QString archive = makeArchive(
        QStringLiteral("unmount"),
        QStringLiteral("echo boot >boot.img && head -c 200000 /dev/urandom >home.img.001 && "
                       "head -c 300000 /dev/urandom >root.img.001"));
    QVERIFY(!archive.isEmpty());
    serve(archive, QStringLiteral("system"), 32);
    // The pause variables only take effect at start, so the daemon from init() is replaced.
    restartDaemon({QStringLiteral("DURABILITY_PAUSE=") + Pause, QStringLiteral("DURABILITY_PAUSE_AFTER=") + unmountAfter});
    checkAndPrepare();
    download();
    QVERIFY(KestruneBus::propertyValue(QStringLiteral("isDownloaded")).toBool());

    m_signals->clear();
    KestruneBus::call(QStringLiteral("Install"), {true});
    // The install waits right after syncing that image; the partition goes
    // from under it, as umount -l or a program ignoring the lock would do.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(Pause + QStringLiteral(".paused")), 60000);
    // A lazy unmount detaches /fimage while the daemon still holds it.
    QVERIFY(HostCommand::shell(QStringLiteral("umount -l /fimage")));
    // Gives a write that followed the paths instead of the partition existing directories to land
    // in.
    if (rootDirectories)
        QVERIFY(HostCommand::shell(QStringLiteral("mkdir -p %1/system-images").arg(ImagesDir)));
    // Creating the ".go" file lets the recorder resume the install.
    QFile(Pause + QStringLiteral(".go")).open(QIODevice::WriteOnly);

    QTRY_VERIFY_WITH_TIMEOUT(!m_signals->errors().isEmpty()
                                 || m_daemon->log().contains(QLatin1String("Install() is finished successfully")),
                             60000);
    // Even the row that unmounts after the last image must end in exactly one error with code 1,
    // and never in success.
    QCOMPARE(m_signals->errors().size(), 1);
    QCOMPARE(m_signals->errors().constFirst().first, 1);
    QVERIFY2(m_signals->errors().constFirst().second.startsWith(QLatin1String("Failed to write update images: ")),
             qPrintable(m_signals->errors().constFirst().second));
    QTRY_COMPARE(status(), 0);
    QVERIFY(!QFile::exists(MarkerDir + QStringLiteral("/.clear-device")));
    QVERIFY(!QFile::exists(MarkerDir + QStringLiteral("/.clear-device-enable-reboot")));
    QCOMPARE(m_dsme.calls(), QStringList());
    // Nothing went to the root file system below the mount point.
    const CommandResult files = HostCommand::run(QStringLiteral("find"), {QStringLiteral("/fimage"), QStringLiteral("-type"), QStringLiteral("f")});
    QVERIFY(files.ok());
    QCOMPARE(files.output.trimmed(), QString());
    // There is no syncfs of the root file system, only of the image partition.
    QVERIFY(!readLines(DurabilityLog).contains(QStringLiteral("syncfs /")));
}

void KestruneResetTest::recordsFollowFiles_data()
{
    QTest::addColumn<QString>("change");  // done to the downloaded archive behind the daemon's back
    QTest::addColumn<QString>("trigger"); // what makes the daemon look

    // Two changes times three triggers give six rows, named like "removed, Check".
    for (const char *change : {"removed", "cut short"}) {
        for (const char *trigger : {"Check", "SetMethod", "restart"})
            QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(QLatin1String(change), QLatin1String(trigger))))
                << change << trigger;
    }
}

void KestruneResetTest::recordsFollowFiles()
{
    QFETCH(QString, change);
    QFETCH(QString, trigger);

    const QString archive =
        makeArchive(QStringLiteral("records"), QStringLiteral("head -c 500000 /dev/urandom >root.img.001"));
    QVERIFY(!archive.isEmpty());
    // No image partition is made: Install is refused before anything is written.
    serve(archive, QString(), 0);
    checkAndPrepare();
    download();
    const qint64 size = KestruneBus::propertyValue(QStringLiteral("size")).toLongLong();
    QVERIFY(KestruneBus::propertyValue(QStringLiteral("isDownloaded")).toBool());
    QCOMPARE(KestruneBus::propertyValue(QStringLiteral("downloadedSize")).toLongLong(), size);

    // A removed file must read as downloadedSize -1. A cut file must read as half of the size,
    // with integer division, as the file now holds.
    qint64 expectedSize = -1;
    if (change == QLatin1String("removed")) {
        QVERIFY(QFile::remove(DownloadedArchive));
    } else {
        expectedSize = size / 2;
        QVERIFY(QFile::resize(DownloadedArchive, expectedSize));
    }

    m_signals->clear();
    // Check with false, SetMethod with method 2 (the one checkAndPrepare saw) and a restart must
    // each make the daemon look at the file again.
    if (trigger == QLatin1String("Check")) {
        KestruneBus::call(QStringLiteral("Check"), {QStringLiteral("latest"), false});
    } else if (trigger == QLatin1String("SetMethod")) {
        KestruneBus::call(QStringLiteral("SetMethod"), {KestruneBus::enumArgument(2)});
    } else {
        restartDaemon();
    }
    QTRY_COMPARE(status(), 0);
    QCOMPARE(KestruneBus::propertyValue(QStringLiteral("isDownloaded")).toBool(), false);
    QCOMPARE(KestruneBus::propertyValue(QStringLiteral("downloadedSize")).toLongLong(), expectedSize);

    // Install is refused before anything is written.
    m_signals->clear();
    // Install is refused with code 8, because the daemon no longer counts the archive as
    // downloaded.
    KestruneBus::call(QStringLiteral("Install"), {false});
    QTRY_COMPARE(m_signals->errors(), (QList<QPair<int, QString>>{{8, QStringLiteral("OS update is not downloaded")}}));

    // The corrected record is what the next start reads.
    restartDaemon();
    QTRY_COMPARE(status(), 0);
    QCOMPARE(KestruneBus::propertyValue(QStringLiteral("isDownloaded")).toBool(), false);
    QCOMPARE(KestruneBus::propertyValue(QStringLiteral("downloadedSize")).toLongLong(), expectedSize);
}

void KestruneResetTest::vendorDataRecord_data()
{
    QTest::addColumn<QString>("scenario");

    // Two failed requests for new vendor data, and a plain deletion, must each leave the daemon
    // with no vendor data recorded.
    QTest::newRow("new request answered 404") << "404";
    QTest::newRow("new request for a file URL") << "file";
    QTest::newRow("file removed behind the daemon's back") << "removed";
}

void KestruneResetTest::vendorDataRecord()
{
    QFETCH(QString, scenario);

    const QString archive =
        makeArchive(QStringLiteral("vendor"), QStringLiteral("head -c 100000 /dev/urandom >root.img.001"));
    QVERIFY(!archive.isEmpty());
    // No image partition is made; only the vendor-data record is tested.
    serve(archive, QString(), 0);
    checkAndPrepare();

    m_signals->clear();
    // A first vendor download has to succeed, so there is a record for the scenarios to undo.
    KestruneBus::call(QStringLiteral("DownloadVendorData"), {vendorUrl()});
    QTRY_VERIFY(KestruneBus::propertyValue(QStringLiteral("isVendorDataDownloaded")).toBool()
                || !m_signals->errors().isEmpty());
    QCOMPARE(m_signals->errors(), (QList<QPair<int, QString>>()));
    QTRY_COMPARE(status(), 0);
    QVERIFY(QFile::exists(VendorFile));

    m_signals->clear();
    // Without a failing request, the deletion is noticed through a Check with false.
    if (scenario == QLatin1String("removed")) {
        QVERIFY(QFile::remove(VendorFile));
        KestruneBus::call(QStringLiteral("Check"), {QStringLiteral("latest"), false});
    } else {
        // The 404 row asks for a path the server does not route; the file row gives a file: URL.
        KestruneBus::call(QStringLiteral("DownloadVendorData"),
                          {scenario == QLatin1String("404") ? vendorUrl(QStringLiteral("/vendor/missing.img"))
                                                            : QStringLiteral("file:///etc/hostname")});
        QTRY_VERIFY_WITH_TIMEOUT(!m_signals->errors().isEmpty(), 30000);
    }
    QTRY_COMPARE(status(), 0);
    // A failed new request also removes the earlier vendor file, not just the attempt.
    QVERIFY(!QFile::exists(VendorFile));
    QCOMPARE(KestruneBus::propertyValue(QStringLiteral("isVendorDataDownloaded")).toBool(), false);

    // The cleared state is also what a fresh daemon reads back.
    restartDaemon();
    QTRY_COMPARE(status(), 0);
    QCOMPARE(KestruneBus::propertyValue(QStringLiteral("isVendorDataDownloaded")).toBool(), false);
}

void KestruneResetTest::verifiedImages_data()
{
    QTest::addColumn<QString>("scenario");
    // The start of the error of the preparation, or of the install when the
    // preparation passes; empty when the image installs.
    QTest::addColumn<QString>("prepareError");
    QTest::addColumn<QString>("installError");

    const QString prefix = QStringLiteral("Release image not verified: ");
    QTest::newRow("signed image installs") << "signed" << QString() << QString();
    QTest::newRow("signed with ECDSA P-384") << "p384" << QString() << QString();
    // Each failing row names the step it fails at after the common prefix; only the "tampered" row
    // passes preparation and fails at Install.
    QTest::newRow("no manifest") << "no-manifest" << prefix + QLatin1String("release.json: ") << QString();
    QTest::newRow("no signature") << "no-signature" << prefix + QLatin1String("release.json.sig: ") << QString();
    QTest::newRow("signed by another key")
        << "other-key" << prefix + QLatin1String("the signature of release.json matches no trusted key") << QString();
    QTest::newRow("older release replayed")
        << "other-version" << prefix + QLatin1String("release.json is for version \"5.0.0.19\", not \"5.0.0.20\"") << QString();
    QTest::newRow("manifest of another model")
        << "other-model" << prefix + QLatin1String("release.json is for model \"kovra-two\", not \"kovra-one\"") << QString();
    QTest::newRow("size differs from the HEAD")
        << "other-size" << prefix + QLatin1String("the release server offers") << QString();
    QTest::newRow("unusable key file") << "unusable-key" << prefix + QLatin1String("no usable release key is installed") << QString();
    QTest::newRow("archive tampered after the preparation")
        << "tampered" << QString() << prefix + QLatin1String("the SHA-256 of the archive differs from release.json");
}

// With release keys installed, an image is only taken with a manifest signed
// by one of them that names this release and the archive as downloaded.
void KestruneResetTest::verifiedImages()
{
    // Every row builds its own key pair and signed release, so no signature from another row can
    // satisfy this one.
    QFETCH(QString, scenario);
    QFETCH(QString, prepareError);
    QFETCH(QString, installError);

    const QString archive = makeArchive(QStringLiteral("verified"),
                                        QStringLiteral("head -c 300000 /dev/urandom >root.img.001"));
    QVERIFY(!archive.isEmpty());
    // Clears and recreates the release and key directories, then copies the archive into
    // ReleaseDir as image.tar.gz, the file the routes serve.
    QVERIFY(HostCommand::shell(QStringLiteral("rm -rf %1 /tmp/keys && mkdir -p %1 /tmp/keys %2 && cp %3 %1/image.tar.gz")
                                   .arg(ReleaseDir, KeysDir, archive)));
    // Runs the signing tool on ReleaseDir for the given key, version and model. The routes below
    // serve its release.json and release.json.sig.
    const auto sign = [&](const QString &key, const QString &version, const QString &model) {
        const CommandResult signing = HostCommand::run(
            QStringLiteral("kestrune-sign-release"),
            {QStringLiteral("sign"), QStringLiteral("--key"), key, QStringLiteral("--release-version"), version,
             QStringLiteral("--model"), model, QStringLiteral("--features"), Feature, ReleaseDir});
        return signing.ok();
    };
    // Only the p384 row uses that key type; all other rows use ed25519.
    const QString type = scenario == QLatin1String("p384") ? QStringLiteral("p384") : QStringLiteral("ed25519");
    // The private key stays in /tmp/keys, and the public PEM goes to KeysDir, where the daemon
    // trusts it.
    QVERIFY(HostCommand::run(QStringLiteral("kestrune-sign-release"),
                             {QStringLiteral("keygen"), QStringLiteral("--type"), type, QStringLiteral("/tmp/keys/vendor.key"),
                              KeysDir + QStringLiteral("/vendor.pem")})
                .ok());
    // This key pair uses the tool's default type, and its public key never reaches KeysDir, so it
    // is not trusted.
    QVERIFY(HostCommand::run(QStringLiteral("kestrune-sign-release"),
                             {QStringLiteral("keygen"), QStringLiteral("/tmp/keys/other.key"), QStringLiteral("/tmp/keys/other.pem")})
                .ok());
    QString signingKey = QStringLiteral("/tmp/keys/vendor.key");
    if (scenario == QLatin1String("other-key"))
        signingKey = QStringLiteral("/tmp/keys/other.key");
    QVERIFY(sign(signingKey, scenario == QLatin1String("other-version") ? QStringLiteral("5.0.0.19") : Version,
                 scenario == QLatin1String("other-model") ? QStringLiteral("kovra-two") : QStringLiteral("kovra-one")));
    // Appended after signing, so the served archive's size no longer matches the manifest.
    if (scenario == QLatin1String("other-size"))
        QVERIFY(HostCommand::shell(QStringLiteral("echo more >>%1/image.tar.gz").arg(ReleaseDir)));
    // Makes the trusted key file group-writable; the row expects the daemon to find no usable key
    // then.
    if (scenario == QLatin1String("unusable-key"))
        QVERIFY(HostCommand::shell(QStringLiteral("chmod g+w %1/vendor.pem").arg(KeysDir)));

    // The manifest and signature sit in the same server directory as the image.
    const QString releasePath = QStringLiteral("/images/%1/kovra-one/%2/").arg(Version, Feature);
    QHash<QString, QJsonObject> routes{
        {QStringLiteral("/metav2/"),
         ReleaseServer::file(qEnvironmentVariable("TESTDATA") + QStringLiteral("/reset-update/metav2.json"))},
        {imagePath(), ReleaseServer::file(ReleaseDir + QStringLiteral("/image.tar.gz"),
                                          {{QStringLiteral("ranges"), QStringLiteral("bytes")}})},
        {releasePath + QStringLiteral("release.json"), ReleaseServer::file(ReleaseDir + QStringLiteral("/release.json"))},
        {releasePath + QStringLiteral("release.json.sig"),
         ReleaseServer::file(ReleaseDir + QStringLiteral("/release.json.sig"))},
    };
    // A missing route leaves the manifest or the signature unavailable to the daemon.
    if (scenario == QLatin1String("no-manifest"))
        routes.remove(releasePath + QStringLiteral("release.json"));
    if (scenario == QLatin1String("no-signature"))
        routes.remove(releasePath + QStringLiteral("release.json.sig"));
    m_server.reset(routes);
    // A 32 MiB system partition, enough for the 300000-byte image.
    QVERIFY(HostCommand::run(QStringLiteral("device-partition"), {QStringLiteral("system"), QStringLiteral("32")}).ok());

    // A daemon started before the keys were installed reads them anew.
    KestruneBus::call(QStringLiteral("Check"), {QStringLiteral("latest"), true});
    // A failing preparation must give exactly one error with the authentication code. It must make
    // no GET of the image, and a later Download must fail again and leave no archive.
    if (!prepareError.isEmpty()) {
        QTRY_VERIFY_WITH_TIMEOUT(!m_signals->errors().isEmpty(), 15000);
        QTRY_COMPARE(status(), 0);
        QCOMPARE(m_signals->errors().size(), 1);
        QCOMPARE(m_signals->errors().constFirst().first, AuthenticationError);
        QVERIFY2(m_signals->errors().constFirst().second.startsWith(prepareError),
                 qPrintable(m_signals->errors().constFirst().second));
        // Nothing of the image was fetched, and nothing unverified is kept.
        for (const QString &request : m_server.requests())
            QVERIFY2(!request.startsWith(QLatin1String("GET")) || !request.endsWith(imagePath()), qPrintable(request));
        // The directory may not exist at all after init(); its entry list is empty then too.
        QCOMPARE(QDir(QStringLiteral("/home/.system-updates/images")).entryList(QDir::Files), QStringList());
        KestruneBus::call(QStringLiteral("Download"));
        // The second error is Download's refusal; the archive must still be absent after it.
        QTRY_COMPARE(m_signals->errors().size(), 2);
        QVERIFY(!QFile::exists(DownloadedArchive));
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(KestruneBus::propertyValue(QStringLiteral("size")).toLongLong() > 0
                                 || !m_signals->errors().isEmpty(),
                             15000);
    QCOMPARE(m_signals->errors(), (QList<QPair<int, QString>>()));
    QTRY_COMPARE(status(), 0);
    // With keys installed and a valid manifest, the "not verified" line installFails expects must
    // be absent.
    QVERIFY(!m_daemon->log().contains(QLatin1String("The reset image is not verified")));

    if (scenario == QLatin1String("tampered")) {
        // The server hands out other bytes of the same size from now on.
        QVERIFY(HostCommand::shell(QStringLiteral("printf 'X' | dd of=%1/image.tar.gz bs=1 seek=1000 conv=notrunc status=none")
                                       .arg(ReleaseDir)));
    }
    download();
    QVERIFY(KestruneBus::propertyValue(QStringLiteral("isDownloaded")).toBool());

    m_signals->clear();
    KestruneBus::call(QStringLiteral("Install"), {false});
    QTRY_VERIFY_WITH_TIMEOUT(m_daemon->log().contains(QLatin1String("Install() is finished successfully"))
                                 || !m_signals->errors().isEmpty(),
                             30000);
    QTRY_COMPARE(status(), 0);
    // A verified install leaves the marker and the original image bytes on the partition.
    if (installError.isEmpty()) {
        QCOMPARE(m_signals->errors(), (QList<QPair<int, QString>>()));
        QVERIFY(QFile::exists(MarkerDir + QStringLiteral("/.clear-device")));
        QVERIFY(HostCommand::shell(QStringLiteral("mount /dev/disk/by-partlabel/system /fimage")));
        QCOMPARE(fileSha256(ImagesDir + QStringLiteral("/root.img.001")),
                 fileSha256(QStringLiteral("/tmp/archive-verified/root.img.001")));
        QVERIFY(HostCommand::shell(QStringLiteral("umount /fimage")));
        return;
    }
    // A failed verification at install must give one error with the authentication code. It must
    // make no marker, delete the downloaded archive, and report it as not downloaded.
    QCOMPARE(m_signals->errors().size(), 1);
    QCOMPARE(m_signals->errors().constFirst().first, AuthenticationError);
    QVERIFY2(m_signals->errors().constFirst().second.startsWith(installError),
             qPrintable(m_signals->errors().constFirst().second));
    QVERIFY(!QFile::exists(MarkerDir + QStringLiteral("/.clear-device")));
    QVERIFY(!QFile::exists(MarkerDir + QStringLiteral("/.clear-device-enable-reboot")));
    QVERIFY(!QFile::exists(DownloadedArchive));
    QTRY_VERIFY(!KestruneBus::propertyValue(QStringLiteral("isDownloaded")).toBool());
    // Nothing of it reached the partition.
    QVERIFY(HostCommand::shell(QStringLiteral("mount /dev/disk/by-partlabel/system /fimage")));
    // The check is taken before the unmount and asserted after it, so /fimage is unmounted even
    // when it fails.
    const bool written = QFileInfo::exists(ImagesDir);
    QVERIFY(HostCommand::shell(QStringLiteral("umount /fimage")));
    QVERIFY(!written);
}

QTEST_GUILESS_MAIN(KestruneResetTest)
#include "kestruneresettest.moc"
