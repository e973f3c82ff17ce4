/*
 * Runs the update daemon over the system bus against a fake release server, package manager,
 * lipstick and dsme, stops it with SIGKILL while it is in a chosen status, and checks what it is
 * like when it comes back. initTestCase starts the fakes, builds the archive and vendor data, and
 * points the bus activation at the session bus; init then sets the device up for the row's method
 * and installs the usual answers with route. killInEveryStatus checks and prepares, holds the
 * daemon in the status through a hold helper, reads the cache, kills, releases the fakes, restarts
 * the daemon through the bus, compares its properties with the cached record and finishes the
 * update through a finish helper. Before each daemon call, m_signals is cleared so that
 * expectNoErrors sees only the errors of that step; route reads m_method and m_vendorRoute, so
 * both must be set before it is called.
 */
#include "fakedsme.h"
#include "fakelipstick.h"
#include "filehash.h"
#include "hostcommand.h"
#include "kestrunebus.h"
#include "kestrunesignals.h"
#include "packagefixture.h"
#include "releaseserver.h"
#include "ssuconfig.h"

#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <signal.h>
#include <sys/stat.h>

// The update daemon killed with SIGKILL in every status of both update
// methods, started again by the bus: it comes back idle with the records of
// its cache, a download goes on (the image archive to a byte-identical
// file), the user's release and repositories are as they were, and nothing
// is left behind that would reset or upgrade the device onto an incomplete
// update.
class KestruneKillTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void killInEveryStatus_data();
    void killInEveryStatus();

private:
    static int status();
    static QJsonObject cachedRecord();
    void startActivatedWithSessionBus();
    void holdPackageInstall();
    void releaseLipstick();
    void setShutdownModeCode(const QString &code);
    // The answers for the metadata and the image archive; empty for the
    // usual ones.
    void route(const QJsonObject &image, const QJsonObject &metadata = {});
    QJsonObject archive(const QJsonObject &misbehaviour = {}) const;
    static QJsonObject vendorData(const QJsonObject &misbehaviour = {});
    void holdVendorData();
    void finishVendorData();
    void installWithoutReboot();
    // The first bytes of the cache partition, as many as the vendor data has.
    QByteArray cachePartitionStart() const;
    void checkAndPrepare();
    void holdResetInstall();
    void expectNoErrors();
    void killDaemon();
    void restartThroughBus();
    void expectNoTrigger();
    void finishDownload();
    void finishResetInstall();
    void finishPackageInstall();

    ReleaseServer m_server;
    PackageFixture m_device;
    FakeLipstick m_lipstick;
    FakeDsme m_dsme;
    // Zero until init sets it from the row to Package or Reset; route and every finish helper
    // branch on it.
    int m_method = 0;
    // The package method's repositories as the user has them.
    QMap<QString, bool> m_userStates;
    // Empty means route serves the usual vendor data; holdVendorData puts a stalling answer here
    // and finishVendorData empties it again.
    QJsonObject m_vendorRoute;
    // Device path that device-partition prints for the cache partition; empty until holdVendorData
    // sets it.
    QString m_cacheDevice;
    QString m_archive;
    std::unique_ptr<KestruneSignals> m_signals;
    // Shell that writes the archive into the pipe; destroying the QProcess ends it, which
    // killDaemon and cleanup both do.
    std::unique_ptr<QProcess> m_feeder;
};

namespace {

// Compared as ints with the daemon's status property through readEnum.
enum Status { Idle = 0, Checking = 1, Preparing = 2, Downloading = 3, Installing = 4 };
// Downloading as well, but vendor data.
constexpr int DownloadingVendorData = 13;
// Compared with the method property and passed to SetMethod as the row's method.
enum Method { Package = 1, Reset = 2 };

const QString Version = QStringLiteral("5.0.0.20");
const QString Feature = QStringLiteral("tablet");
// The daemon's own cache; cachedRecord reads the record that the restart must bring back.
const QString CacheFile = QStringLiteral("/home/.system-updates/os-info.json");
const QString DownloadedArchive = QStringLiteral("/home/.system-updates/images/tablet-5.0.0.20.tar.gz");
const QString ImagesDir = QStringLiteral("/fimage/tablet-5.0.0.20");
// Each existing marker counts as a reset trigger; installWithoutReboot waits on the last one as
// the sign that an install finished.
const QStringList Markers = {QStringLiteral("/usr/share/lipstick/devicelock/.clear-device"),
                             QStringLiteral("/usr/share/lipstick/devicelock/.clear-device-enable-reboot")};
const QString SystemUpdate = QStringLiteral("/system-update");
const QString UpdateInfo = QStringLiteral("/var/lib/sailfish-update/update_info.ini");
// Directory of the pieces the archive is built from; the installed images are compared with these
// files.
const QString Scratch = QStringLiteral("/tmp/kill-archive");
const QString VendorData = QStringLiteral("/tmp/kill-vendor-data.img");
const QString VendorPath = QStringLiteral("/vendor/data.img");
const QString VendorDir = QStringLiteral("/home/.system-updates/vendor-data");
// Bytes of random vendor data, and also how many bytes cachePartitionStart reads from the
// partition.
constexpr qint64 VendorSize = 3000000;

QString imagePath()
{
    return QStringLiteral("/images/%1/kovra-one/%2/image.tar.gz").arg(Version, Feature);
}

// Bytes of the archive that reach the installation before the hold: past
// the small entries and into the root image.
constexpr qint64 HoldAfter = 2500000;

} // namespace

int KestruneKillTest::status()
{
    // Read as a plain property each time, so it only works while the daemon can answer reads.
    return KestruneBus::readEnum(KestruneBus::propertyValue(QStringLiteral("status")));
}

// Returns an empty object when the file is missing, when it does not parse, or when its methods
// array does not hold exactly one entry; killInEveryStatus refuses to kill on an empty result.
QJsonObject KestruneKillTest::cachedRecord()
{
    QFile file(CacheFile);
    if (!file.open(QIODevice::ReadOnly))
        return QJsonObject();
    const QJsonArray methods = QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("methods")).toArray();
    return methods.size() == 1 ? methods.first().toObject() : QJsonObject();
}

void KestruneKillTest::initTestCase()
{
    // The fakes start first: the activation rewrite below needs the device fixture's session bus
    // address.
    QVERIFY(m_server.start());
    QVERIFY(m_device.start());
    QVERIFY(m_lipstick.start());
    QVERIFY(m_dsme.start());
    startActivatedWithSessionBus();
    // Incompressible, so that the held installation stops inside the root
    // image, which tar lists after the boot and home images.
    QVERIFY(HostCommand::shell(QStringLiteral("rm -rf %1 && mkdir -p %1 && cd %1 && echo boot >boot.img && "
                                              "head -c 1000000 /dev/urandom >home.img.001 && "
                                              "head -c 3000000 /dev/urandom >root.img.001 && tar -czf ../kill.tar.gz *")
                                   .arg(Scratch)));
    // The tar was written to the parent of Scratch, that is this path.
    m_archive = QStringLiteral("/tmp/kill.tar.gz");
    QVERIFY(HostCommand::shell(QStringLiteral("head -c %1 /dev/urandom >%2").arg(VendorSize).arg(VendorData)));
}

// The sandbox has no systemd: the bus starts the daemon itself, and here
// with the environment the daemon's unit gives it, the device owner's
// session bus where the repository configuration service lives.
void KestruneKillTest::startActivatedWithSessionBus()
{
    const QString activation = QStringLiteral("/usr/share/dbus-1/system-services/kovra.Kestrune.service");
    // Exec=X becomes Exec=/usr/bin/env DBUS_SESSION_BUS_ADDRESS=<address> X, so every daemon that
    // the bus starts gets that address.
    QVERIFY(HostCommand::shell(QStringLiteral("sed -i 's|^Exec=|Exec=/usr/bin/env DBUS_SESSION_BUS_ADDRESS=%1 |' %2")
                                   .arg(m_device.sessionBus.address(), activation)));
    // Without a reload the bus keeps the service file it read before and starts the daemon without
    // the session bus.
    const QDBusMessage reload = QDBusConnection::systemBus().call(QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ReloadConfig")));
    // An error reply to ReloadConfig fails the whole test case here.
    QCOMPARE(reload.type(), QDBusMessage::ReplyMessage);
}

void KestruneKillTest::init()
{
    // Runs before each row: method picks the device setup, and twoUserRepositories is only read
    // for the package method.
    QFETCH(int, method);
    QFETCH(bool, twoUserRepositories);
    m_method = method;
    // The expected repository states that killInEveryStatus compares with after the restart; rows
    // with two user repositories add one more enabled entry.
    m_userStates = PackageFixture::initialStates();
    if (m_method == Package) {
        m_device.reset();
        if (twoUserRepositories) {
            // Both are switched off while the update works, and both must be
            // remembered in case the daemon dies before it switches them on.
            m_device.packageKit.setRepositories(
                {{QStringLiteral("adaptation0"), QStringLiteral("Device adaptation"), true},
                 {QStringLiteral("user-beta"), QStringLiteral("Beta"), true},
                 {QStringLiteral("user-extras"), QStringLiteral("Extras"), true},
                 {QStringLiteral("user-old"), QStringLiteral("Old things"), false}});
            m_userStates.insert(QStringLiteral("user-beta"), true);
        }
        SsuConfig::setDomain(QStringLiteral("kovra"), QStringLiteral("releaseDomain"), ReleaseServer::releaseHost());
        // A small upgrade with progress steps at 0, 40, 80 and 100 percent for the fake package
        // manager to report.
        FakePackageKit::Upgrade upgrade;
        upgrade.downloadSize = 1000;
        upgrade.installSize = 3000;
        upgrade.percentages = {0, 40, 80, 100};
        m_device.packageKit.setUpgrade(upgrade);
        // finishPackageInstall expects exactly one lipstick call, so the calls of earlier rows are
        // dropped.
        m_lipstick.clearCalls();
    } else {
        SsuConfig::clear();
        // The device name and the tablet feature set here are the parts of imagePath, so the
        // daemon asks for the path that route serves.
        SsuConfig::setDevice(QStringLiteral("kovra-one"), QStringLiteral("4.5.0.19"), ReleaseServer::releaseHost());
        SsuConfig::addFeature(QStringLiteral("tablet.ini"), Feature);
    }
    // removeRecursively also returns true when the directory is already gone, so the first row
    // passes as well.
    QVERIFY(QDir(QStringLiteral("/home/.system-updates")).removeRecursively());
    QVERIFY(QDir().mkpath(QStringLiteral("/usr/share/lipstick/devicelock")));
    for (const QString &marker : Markers)
        QFile::remove(marker);
    QFile::remove(SystemUpdate);
    QFile::remove(UpdateInfo);
    // Emptied before route, which reads it to choose the usual vendor data answer.
    m_vendorRoute = QJsonObject();
    route({});
    // A fresh recorder for each row, so that signals from an earlier row's daemon are not counted.
    m_signals = std::make_unique<KestruneSignals>();
}

void KestruneKillTest::cleanup()
{
    // The pipe writer goes first, so that a daemon still reading the pipe is not kept waiting on
    // it.
    m_feeder.reset();
    m_signals.reset();
    // Started by the bus, so ended here by pid as well.
    const QDBusReply<uint> pid = QDBusConnection::systemBus().interface()->servicePid(KestruneBus::service());
    if (pid.isValid())
        ::kill(pid_t(pid.value()), SIGTERM);
    QVERIFY(waitForNameGone(KestruneBus::service(), 10000));
    // Fails harmlessly when nothing is mounted; the result is not checked.
    HostCommand::run(QStringLiteral("umount"), {QStringLiteral("/fimage")});
    QFile::remove(QStringLiteral("/dev/disk/by-partlabel/system"));
    QFile::remove(QStringLiteral("/dev/disk/by-partlabel/cache"));
}

void KestruneKillTest::route(const QJsonObject &image, const QJsonObject &metadata)
{
    // Every call gives all three paths, each with its usual answer unless a replacement is passed
    // or set; the metadata file is picked by m_method.
    m_server.reset({{QStringLiteral("/metav2/"),
                     metadata.isEmpty() ? ReleaseServer::file(qEnvironmentVariable("TESTDATA")
                                                              + (m_method == Package
                                                                     ? QStringLiteral("/package-update/metav2.json")
                                                                     : QStringLiteral("/reset-update/metav2.json")))
                                        : metadata},
                    {imagePath(), image.isEmpty() ? archive() : image},
                    {VendorPath, m_vendorRoute.isEmpty() ? vendorData() : m_vendorRoute}});
}

QJsonObject KestruneKillTest::vendorData(const QJsonObject &misbehaviour)
{
    // The byte ranges option is added to whatever misbehaviour is passed, so the vendor data keeps
    // that option even when it stalls.
    QJsonObject options = misbehaviour;
    options.insert(QStringLiteral("ranges"), QStringLiteral("bytes"));
    return ReleaseServer::file(VendorData, options);
}

QJsonObject KestruneKillTest::archive(const QJsonObject &misbehaviour) const
{
    // As for the vendor data, every archive answer carries the byte ranges option, with or without
    // a stallAfter or other misbehaviour.
    QJsonObject options = misbehaviour;
    options.insert(QStringLiteral("ranges"), QStringLiteral("bytes"));
    return ReleaseServer::file(m_archive, options);
}

void KestruneKillTest::checkAndPrepare()
{
    // The first call starts the daemon through the bus.
    KestruneBus::call(QStringLiteral("Check"), {QStringLiteral("latest"), true});
    // A size above zero shows that the check found an update; the status then returning to Idle
    // shows that preparing is done.
    QTRY_VERIFY_WITH_TIMEOUT(KestruneBus::propertyValue(QStringLiteral("size")).toLongLong() > 0, 15000);
    QTRY_COMPARE(status(), int(Idle));
    QCOMPARE(KestruneBus::readEnum(KestruneBus::propertyValue(QStringLiteral("method"))), m_method);
}

void KestruneKillTest::finishDownload()
{
    // Only errors raised after this Download count in expectNoErrors.
    m_signals->clear();
    KestruneBus::call(QStringLiteral("Download"));
    // Ends early on any error, so a failed download fails at once with its message instead of
    // waiting out the 30 s.
    QTRY_VERIFY_WITH_TIMEOUT(KestruneBus::propertyValue(QStringLiteral("isDownloaded")).toBool()
                                 || !m_signals->errors().isEmpty(),
                             30000);
    expectNoErrors();
    QTRY_COMPARE(status(), int(Idle));
    // Only the reset method downloads the archive; byte equality also shows that a download
    // resumed after a kill put the pieces together in order.
    if (m_method == Reset)
        QCOMPARE(fileSha256(DownloadedArchive), fileSha256(m_archive));
}

void KestruneKillTest::holdResetInstall()
{
    // The system partition that the reset install writes its images to.
    QVERIFY(HostCommand::run(QStringLiteral("device-partition"), {QStringLiteral("system"), QStringLiteral("32")}).ok());
    finishDownload();
    // As a completed earlier installation leaves them.
    for (const QString &marker : Markers)
        QVERIFY(QFile(marker).open(QIODevice::WriteOnly));

    // The downloaded archive swapped for a pipe that gives the installation
    // the first part of it and then nothing: the daemon is caught with the
    // partition mounted and an image half written.
    QVERIFY(QFile::rename(DownloadedArchive, DownloadedArchive + QStringLiteral(".aside")));
    // Opening the pipe blocks until the other end is opened, so the daemon reads only what the
    // writer below gives.
    QCOMPARE(::mkfifo(QFile::encodeName(DownloadedArchive).constData(), 0600), 0);
    m_feeder = std::make_unique<QProcess>();
    // bash opens the pipe for writing, copies the first 2500000 archive bytes into it, then sleeps
    // with the write end still open: the reader waits for more instead of seeing end of file.
    m_feeder->start(QStringLiteral("/bin/bash"),
                    {QStringLiteral("-c"), QStringLiteral("exec >%1; head -c %2 %3; exec sleep 120")
                                               .arg(DownloadedArchive)
                                               .arg(HoldAfter)
                                               .arg(m_archive)});
    QVERIFY(m_feeder->waitForStarted());

    m_signals->clear();
    KestruneBus::call(QStringLiteral("Install"), {false});
    // root.img.001 growing on the mounted partition means the install has reached the root image;
    // any error ends the wait early.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(ImagesDir + QStringLiteral("/root.img.001")).size() > 0
                                 || !m_signals->errors().isEmpty(),
                             20000);
    expectNoErrors();
}

void KestruneKillTest::expectNoErrors()
{
    const QList<QPair<int, QString>> errors = m_signals->errors();
    // The failure message is the text of the first recorded error.
    QVERIFY2(errors.isEmpty(), qPrintable(errors.isEmpty() ? QString() : errors.constFirst().second));
}

void KestruneKillTest::killDaemon()
{
    const QDBusReply<uint> pid = QDBusConnection::systemBus().interface()->servicePid(KestruneBus::service());
    QVERIFY(pid.isValid());
    // SIGKILL gives the daemon no chance to tidy up, which is the case under test.
    QCOMPARE(::kill(pid_t(pid.value()), SIGKILL), 0);
    QVERIFY(waitForNameGone(KestruneBus::service(), 10000));
    // Only after the kill: ending the writer earlier would give the daemon end of file and a
    // failed install with an error.
    m_feeder.reset();
}

void KestruneKillTest::restartThroughBus()
{
    // Errors after the restart are checked later, so earlier ones are dropped here.
    m_signals->clear();
    // Reading a property has the bus start the daemon; it is up once it has
    // prepared again whatever its cache holds.
    QVERIFY(KestruneBus::propertyValue(QStringLiteral("status")).isValid());
    // Up to 15 s, because at start the daemon prepares again whatever its cache holds.
    QTRY_COMPARE_WITH_TIMEOUT(status(), int(Idle), 15000);
}

void KestruneKillTest::expectNoTrigger()
{
    for (const QString &marker : Markers)
        QVERIFY2(!QFileInfo(marker).exists(), qPrintable(marker));
    // exists follows the link, so a dangling /system-update link is caught only by isSymLink.
    QVERIFY(!QFileInfo(SystemUpdate).isSymLink() && !QFileInfo::exists(SystemUpdate));
}

void KestruneKillTest::finishResetInstall()
{
    // Removes the pipe and puts the whole archive back under its name, so the next install reads
    // all of it.
    QVERIFY(QFile::remove(DownloadedArchive));
    QVERIFY(QFile::rename(DownloadedArchive + QStringLiteral(".aside"), DownloadedArchive));
    installWithoutReboot();
    for (const QString &marker : Markers)
        QVERIFY(QFileInfo::exists(marker));

    // The partition was unmounted by the kill or by the daemon; it is mounted here only to read
    // the images.
    QVERIFY(HostCommand::shell(QStringLiteral("mount /dev/disk/by-partlabel/system /fimage")));
    for (const char *image : {"/root.img.001", "/home.img.001"})
        QCOMPARE(fileSha256(ImagesDir + QLatin1String(image)), fileSha256(Scratch + QLatin1String(image)));
    // The boot image ends up under system-images, unlike the other two.
    QCOMPARE(fileSha256(ImagesDir + QStringLiteral("/system-images/boot.img")),
             fileSha256(Scratch + QStringLiteral("/boot.img")));
}

// What the lipstick stand-in runs when it is given a shutdown mode.
void KestruneKillTest::setShutdownModeCode(const QString &code)
{
    // AddMethod of the dbusmock interface: interface, method name, in signature "s", out signature
    // empty, then Python code; calling it again replaces the method.
    QDBusMessage addMethod = QDBusMessage::createMethodCall(QStringLiteral("org.nemomobile.lipstick"),
                                                            QStringLiteral("/shutdown"),
                                                            QStringLiteral("org.freedesktop.DBus.Mock"),
                                                            QStringLiteral("AddMethod"));
    addMethod << QStringLiteral("org.nemomobile.lipstick") << QStringLiteral("setShutdownMode") << QStringLiteral("s")
              << QString() << code;
    QCOMPARE(QDBusConnection::systemBus().call(addMethod).type(), QDBusMessage::ReplyMessage);
}

void KestruneKillTest::holdPackageInstall()
{
    finishDownload();
    // lipstick takes its time to answer the shutdown mode, and the daemon
    // waits for it inside the install.
    setShutdownModeCode(QStringLiteral("import time; time.sleep(8)"));

    m_signals->clear();
    // Sent without waiting, because Install stays blocked while lipstick sleeps its 8 s.
    QDBusMessage install = QDBusMessage::createMethodCall(KestruneBus::service(), KestruneBus::path(),
                                                          KestruneBus::interface(), QStringLiteral("Install"));
    install << false;
    QDBusConnection::systemBus().asyncCall(install);
    // The daemon cannot answer property reads while it waits for lipstick;
    // its signal says it is installing.
    QTRY_VERIFY(m_signals->names().contains(QLatin1String("statusChanged")));
    expectNoErrors();
}

void KestruneKillTest::releaseLipstick()
{
    // Answered once the slow call is over.
    setShutdownModeCode(QString());
    // Drops the call from the killed install, so finishPackageInstall sees only the call of the
    // resumed one.
    m_lipstick.clearCalls();
}

void KestruneKillTest::finishPackageInstall()
{
    m_signals->clear();
    KestruneBus::call(QStringLiteral("Install"), {false});
    // The link appearing marks the end of the install; an error ends the wait early.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(SystemUpdate).isSymLink() || !m_signals->errors().isEmpty(), 15000);
    expectNoErrors();
    QTRY_COMPARE(status(), int(Idle));
    QCOMPARE(QFileInfo(SystemUpdate).symLinkTarget(), UpdateInfo);
    QFile info(UpdateInfo);
    QVERIFY(info.open(QIODevice::ReadOnly));
    // This replaces any update_info.ini planted for the Downloading row, which named 4.5.1.0.
    QCOMPARE(info.readAll(), QByteArray("[General]\nversion=4.6.0.15\n"));
    QCOMPARE(m_lipstick.calls(), QStringList{QStringLiteral("setShutdownMode(upgrade)")});
}

void KestruneKillTest::holdVendorData()
{
    QVERIFY(HostCommand::run(QStringLiteral("device-partition"), {QStringLiteral("system"), QStringLiteral("32")}).ok());
    // The trimmed output is the cache partition's device path, which cachePartitionStart reads.
    m_cacheDevice = HostCommand::run(QStringLiteral("device-partition"),
                                     {QStringLiteral("cache"), QStringLiteral("8"), QStringLiteral("none")})
                        .output.trimmed();
    QVERIFY(!m_cacheDevice.isEmpty());
    // A full reset download comes first, so that installWithoutReboot later has an update to
    // install.
    finishDownload();

    // The server stops after 1000000 of the 3000000 bytes; route is called again to serve this
    // answer.
    m_vendorRoute = vendorData({{QStringLiteral("stallAfter"), 1000000}});
    route({});
    KestruneBus::call(QStringLiteral("DownloadVendorData"),
                      {QStringLiteral("https://%1%2").arg(ReleaseServer::releaseHost(), VendorPath)});
    // Sums every file under the vendor directory, because the names of the partial files are not
    // known here.
    const auto received = [] {
        qint64 size = 0;
        for (const QFileInfo &file : QDir(VendorDir).entryInfoList(QDir::Files))
            size += file.size();
        return size;
    };
    QTRY_COMPARE_WITH_TIMEOUT(received(), qint64(1000000), 15000);
}

QByteArray KestruneKillTest::cachePartitionStart() const
{
    QFile device(m_cacheDevice);
    // An empty result never equals the expected bytes, so a missing device fails the comparisons
    // in finishVendorData.
    if (!device.open(QIODevice::ReadOnly))
        return QByteArray();
    return device.read(VendorSize);
}

void KestruneKillTest::installWithoutReboot()
{
    // Removed first, so that the wait below only sees the marker written by this install.
    for (const QString &marker : Markers)
        QFile::remove(marker);
    m_signals->clear();
    KestruneBus::call(QStringLiteral("Install"), {false});
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(Markers.last()) || !m_signals->errors().isEmpty(), 30000);
    expectNoErrors();
    QTRY_COMPARE(status(), int(Idle));
}

void KestruneKillTest::finishVendorData()
{
    // The part that came before the kill never reaches the partition.
    installWithoutReboot();
    // An install after the kill must leave the first 3000000 bytes of the cache partition all
    // zero: the partial vendor data is not written.
    QVERIFY2(cachePartitionStart() == QByteArray(VendorSize, '\0'), "vendor data written in part");

    // Asked again, the vendor data comes whole and goes onto the partition.
    m_vendorRoute = QJsonObject();
    route({});
    m_signals->clear();
    KestruneBus::call(QStringLiteral("DownloadVendorData"),
                      {QStringLiteral("https://%1%2").arg(ReleaseServer::releaseHost(), VendorPath)});
    // The vendor data is requested again without a stall, so the wait ends with it fully
    // downloaded or with an error.
    QTRY_VERIFY_WITH_TIMEOUT(KestruneBus::propertyValue(QStringLiteral("isVendorDataDownloaded")).toBool()
                                 || !m_signals->errors().isEmpty(),
                             15000);
    expectNoErrors();
    QTRY_COMPARE(status(), int(Idle));
    installWithoutReboot();
    QFile vendorData(VendorData);
    QVERIFY(vendorData.open(QIODevice::ReadOnly));
    // The first VendorSize bytes of the partition must equal the whole vendor data file.
    QVERIFY(cachePartitionStart() == vendorData.readAll());
}

void KestruneKillTest::killInEveryStatus_data()
{
    QTest::addColumn<int>("method");
    QTest::addColumn<int>("killedIn");
    QTest::addColumn<bool>("twoUserRepositories");

    // Two methods by four statuses give eight rows, plus the two special rows below, ten in all.
    const QList<QPair<int, const char *>> methods{{Reset, "reset"}, {Package, "package"}};
    const QList<QPair<int, const char *>> statuses{
        {Checking, "checking"}, {Preparing, "preparing"}, {Downloading, "downloading"}, {Installing, "installing"}};
    for (const auto &method : methods) {
        for (const auto &status : statuses)
            QTest::addRow("%s, %s", method.second, status.second) << method.first << status.first << false;
    }
    QTest::newRow("reset, downloading vendor data") << int(Reset) << DownloadingVendorData << false;
    QTest::newRow("package, preparing, two user repositories") << int(Package) << int(Preparing) << true;
}

void KestruneKillTest::killInEveryStatus()
{
    // method and twoUserRepositories were already read in init.
    QFETCH(int, killedIn);

    // What the daemon has put in its cache before it is caught.
    checkAndPrepare();
    // A failed QVERIFY in a helper only returns from the helper, so the test stops here by hand;
    // the same holds after the switch below.
    if (QTest::currentTestFailed())
        return;
    // The fake package manager call that is held: the size query when preparing, the download
    // otherwise; finishStalled later ends the same call.
    const QString stalled = killedIn == Preparing ? QStringLiteral("upgrade-system:query-sizes")
                                                  : QStringLiteral("upgrade-system:download");
    switch (killedIn) {
    case Checking:
        // Only the metadata answer hangs, so the new Check waits while the record cached by
        // checkAndPrepare stays in place.
        route({}, ReleaseServer::hang());
        KestruneBus::call(QStringLiteral("Check"), {QStringLiteral("latest"), true});
        break;
    case Preparing:
        if (m_method == Reset) {
            route(ReleaseServer::hang());
        } else {
            m_device.packageKit.clearCalls();
            m_device.packageKit.queueAnswer(stalled, FakePackageKit::Answer::stalled());
        }
        // Setting the method again starts another prepare, which the hang or the stalled call
        // above keeps in Preparing.
        KestruneBus::call(QStringLiteral("SetMethod"), {KestruneBus::enumArgument(m_method)});
        // Caught inside the size query, with the repositories switched and
        // every one switched off on record.
        if (m_method == Package) {
            QVERIFY(m_device.packageKit.waitForCalls(QStringLiteral("UpgradeSystem")));
            QStringList switchedOff;
            // QMap walks its keys in order, so switchedOff is sorted; the recorded lines are
            // sorted to match. adaptation0 is never expected in the record.
            for (auto it = m_userStates.cbegin(); it != m_userStates.cend(); ++it) {
                if (it.value() && it.key() != QLatin1String("adaptation0"))
                    switchedOff << it.key();
            }
            QFile record(PackageFixture::disabledRecordFile());
            QVERIFY(record.open(QIODevice::ReadOnly));
            QStringList recorded = QString::fromUtf8(record.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            recorded.sort();
            QCOMPARE(recorded, switchedOff);
        }
        break;
    case Downloading:
        if (m_method == Reset) {
            route(archive({{QStringLiteral("stallAfter"), 1500000}}));
            KestruneBus::call(QStringLiteral("Download"));
            // Exactly 1500000 bytes means the download stopped at the stall point of the served
            // archive.
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(DownloadedArchive).size() == 1500000, 15000);
        } else {
            // As an earlier install left them, for a release the device did
            // not restart into.
            QVERIFY(HostCommand::shell(QStringLiteral("mkdir -p /var/lib/sailfish-update && "
                                                      "printf '[General]\\nversion=4.5.1.0\\n' >%1 && ln -s %1 %2")
                                           .arg(UpdateInfo, SystemUpdate)));
            m_device.packageKit.clearCalls();
            m_device.packageKit.queueAnswer(stalled, FakePackageKit::Answer::stalled());
            KestruneBus::call(QStringLiteral("Download"));
            // The simulation, then the download.
            QVERIFY(m_device.packageKit.waitForCalls(QStringLiteral("UpgradeSystem"), 2));
        }
        break;
    case Installing:
        if (m_method == Reset)
            holdResetInstall();
        else
            holdPackageInstall();
        break;
    case DownloadingVendorData:
        holdVendorData();
        break;
    }
    if (QTest::currentTestFailed())
        return;
    // While lipstick holds the install the daemon cannot answer property reads, so its status is
    // not polled.
    const bool blocked = m_method == Package && killedIn == Installing;
    if (!blocked)
        QTRY_COMPARE(status(), killedIn == DownloadingVendorData ? int(Downloading) : killedIn);
    const QJsonObject cached = cachedRecord();
    // There must be a cached record before the kill, or the comparisons after the restart check
    // nothing.
    QVERIFY(!cached.isEmpty());

    killDaemon();
    expectNoTrigger();
    if (m_method == Package) {
        // Ends what is still held in the fakes: the slow lipstick method, or the stalled package
        // call, ended as cancelled. A Checking row has no stalled package call.
        if (blocked)
            releaseLipstick();
        else if (killedIn != Checking)
            m_device.packageKit.finishStalled(stalled, FakePackageKit::ExitCancelled);
    }

    // The usual answers again, so the preparing at restart is not held by the hang set above.
    route({});
    restartThroughBus();
    expectNoTrigger();
    if (QTest::currentTestFailed())
        return;
    // The records are the cached ones, prepared again.
    const QJsonObject info = cached.value(QStringLiteral("info")).toObject();
    // Each property must match the cached record; the size is stored as a JSON double and compared
    // as qint64.
    QCOMPARE(KestruneBus::readEnumList(KestruneBus::propertyValue(QStringLiteral("supportedMethods"))),
             QList<int>{cached.value(QStringLiteral("method")).toInt()});
    QCOMPARE(KestruneBus::readEnum(KestruneBus::propertyValue(QStringLiteral("method"))),
             cached.value(QStringLiteral("method")).toInt());
    QCOMPARE(KestruneBus::propertyValue(QStringLiteral("version")).toString(), info.value(QStringLiteral("version")).toString());
    QCOMPARE(KestruneBus::propertyValue(QStringLiteral("size")).toLongLong(), qint64(info.value(QStringLiteral("size")).toDouble()));
    QCOMPARE(KestruneBus::propertyValue(QStringLiteral("isDownloaded")).toBool(), info.value(QStringLiteral("isDownloaded")).toBool());
    expectNoErrors();
    if (m_method == Package) {
        // What the user configured: the release and the repositories.
        QTRY_VERIFY(!QFile::exists(PackageFixture::markerFile()));
        QCOMPARE(PackageFixture::release(), PackageFixture::currentRelease());
        QTRY_COMPARE(m_device.packageKit.repositoryStates(), m_userStates);
    }

    // And the update carries on from where it was cut.
    if (killedIn == DownloadingVendorData)
        finishVendorData();
    else if (killedIn == Installing && m_method == Reset)
        finishResetInstall();
    else if (killedIn == Installing)
        finishPackageInstall();
    else
        finishDownload();
}

QTEST_GUILESS_MAIN(KestruneKillTest)
#include "kestrunekilltest.moc"
