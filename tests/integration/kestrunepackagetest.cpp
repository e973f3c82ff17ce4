// A package update through the bus, from the check to the reboot request,
// with the daemon as installed and PackageKit, SSU, lipstick and DSME stood
// in for; and a daemon killed in the middle of the download.

#include "daemonprocess.h"
#include "fakedsme.h"
#include "fakelipstick.h"
#include "kestrunebus.h"
#include "kestrunesignals.h"
#include "packagefixture.h"
#include "releaseserver.h"
#include "ssuconfig.h"

#include <QFile>
#include <QFileInfo>
#include <QtTest>

#include <csignal>
#include <unistd.h>

using Answer = FakePackageKit::Answer;

// Each test gets a daemon started in init() against a freshly reset fake device and release
// server. cleanup() drops the signal recorder before the daemon and waits for the bus name to
// vanish, so the next init() never meets the old daemon's name.
class KestrunePackageTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void updateFromCheckToReboot();
    void killedWhileDownloadingResumesFromTheCache();

private:
    // Reads the "status" property over the bus and turns it into an int with readEnum; the tests
    // poll it for 0 after each call before asserting on anything else.
    static int status();
    // Check, then wait until the package method is prepared.
    void checkAndPrepare();

    // Holds the fake PackageKit that the daemon talks to; init() resets it and gives it the
    // upgrade and the package list before each daemon start.
    PackageFixture m_device;
    ReleaseServer m_server;
    FakeLipstick m_lipstick;
    FakeDsme m_dsme;
    // Replaced in place when the kill test starts a second daemon, and reset in cleanup().
    std::unique_ptr<DaemonProcess> m_daemon;
    std::unique_ptr<KestruneSignals> m_signals;
};

int KestrunePackageTest::status()
{
    return KestruneBus::readEnum(KestruneBus::propertyValue(QStringLiteral("status")));
}

// The fakes are started once for the whole run; init() only resets their state and their recorded
// calls.
void KestrunePackageTest::initTestCase()
{
    QVERIFY(m_server.start());
    QVERIFY(m_device.start());
    QVERIFY(m_lipstick.start());
    QVERIFY(m_dsme.start());
}

void KestrunePackageTest::init()
{
    // Reset before the daemon starts, so the daemon's first look at the device sees no state left
    // from the previous test.
    m_device.reset();
    // Points the release domain at the fake server's host, so the daemon's metadata request
    // reaches m_server.
    SsuConfig::setDomain(QStringLiteral("kovra"), QStringLiteral("releaseDomain"), ReleaseServer::releaseHost());
    // Only the metadata route is served; a package update needs no image from the release server.
    m_server.reset({{QStringLiteral("/metav2/"),
                     ReleaseServer::file(qEnvironmentVariable("TESTDATA") + QStringLiteral("/package-update/metav2.json"))}});
    m_lipstick.clearCalls();
    m_dsme.clearCalls();
    // Both files are written by Install; removing them here lets updateFromCheckToReboot prove
    // that this run wrote them.
    QFile::remove(QStringLiteral("/home/.system-updates/os-info.json"));
    QFile::remove(QStringLiteral("/var/lib/sailfish-update/update_info.ini"));
    ::unlink("/system-update");

    // downloadSize 1000 is the value checkAndPrepare waits for in "size" and later compares with
    // "downloadedSize". The percentages are the same list that progressHolds checks the
    // DownloadProgress signals against.
    FakePackageKit::Upgrade upgrade;
    upgrade.downloadSize = 1000;
    upgrade.installSize = 3000;
    upgrade.removeSize = 500;
    upgrade.removing = QStringList{QStringLiteral("old-app;1.0;aarch64;installed")};
    upgrade.percentages = {0, 40, 80, 100};
    m_device.packageKit.setUpgrade(upgrade);
    // The upgrade lists old-app from the "installed" repository, while the package list carries
    // the "user-extras" id. The test expects packagesToRemove to report the "user-extras" id.
    FakePackageKit::Package oldApp;
    oldApp.id = QStringLiteral("old-app;1.0;aarch64;user-extras");
    m_device.packageKit.setPackages({oldApp});

    // Started last, so the daemon comes up against fakes that are already configured.
    m_daemon = KestruneBus::start();
    QVERIFY(m_daemon);
    m_signals = std::make_unique<KestruneSignals>();
}

// The signal recorder goes before the daemon it listens to. The wait of up to 10 s lets the next
// init() start a daemon under the same bus name.
void KestrunePackageTest::cleanup()
{
    m_signals.reset();
    m_daemon.reset();
    QVERIFY(waitForNameGone(KestruneBus::service(), 10000));
}

// "size" reaching 1000 shows that the preparation has reached PackageKit. The wait is up to 15 s
// because the default QTRY timeout is shorter.
void KestrunePackageTest::checkAndPrepare()
{
    QCOMPARE(KestruneBus::call(QStringLiteral("Check"), {QStringLiteral("latest"), false}).type(),
             QDBusMessage::ReplyMessage);
    QTRY_COMPARE_WITH_TIMEOUT(KestruneBus::propertyValue(QStringLiteral("size")).toLongLong(), qint64(1000), 15000);
    QTRY_COMPARE(status(), 0);
    QCOMPARE(KestruneBus::readEnum(KestruneBus::propertyValue(QStringLiteral("method"))), 1);
    QCOMPARE(KestruneBus::propertyValue(QStringLiteral("version")).toString(), PackageFixture::targetRelease());
}

void KestrunePackageTest::updateFromCheckToReboot()
{
    checkAndPrepare();

    // Cleared so that only signals caused by Download are scanned for progress and errors.
    m_signals->clear();
    QCOMPARE(KestruneBus::call(QStringLiteral("Download")).type(), QDBusMessage::ReplyMessage);
    QTRY_VERIFY_WITH_TIMEOUT(KestruneBus::propertyValue(QStringLiteral("isDownloaded")).toBool(), 15000);
    QList<int> progress;
    for (const QDBusMessage &message : qAsConst(m_signals->messages)) {
        if (message.member() == QLatin1String("DownloadProgress"))
            progress << message.arguments().value(0).toInt();
    }
    // Which percentages arrive depends on the load; the download is
    // complete at its end.
    QString why;
    QVERIFY2(PackageFixture::progressHolds(progress, {0, 40, 80, 100}, &why), qPrintable(why));
    QCOMPARE(KestruneBus::propertyValue(QStringLiteral("downloadedSize")).toLongLong(), qint64(1000));
    QCOMPARE(KestruneBus::propertyValue(QStringLiteral("packagesToRemove")).toStringList(),
             QStringList{QStringLiteral("old-app;1.0;aarch64;user-extras")});
    QTRY_COMPARE(status(), 0);
    // The release switch and the marker file exist only while the download runs, as the kill test
    // shows. After it, both the marker and the repository states must be back to how they were.
    QTRY_VERIFY(!QFile::exists(PackageFixture::markerFile()));
    QCOMPARE(m_device.packageKit.repositoryStates(), PackageFixture::initialStates());
    QCOMPARE(PackageFixture::release(), PackageFixture::currentRelease());

    // Install with true must end in exactly one reboot request to DSME, after lipstick has been
    // put into upgrade shutdown mode.
    QCOMPARE(KestruneBus::call(QStringLiteral("Install"), {true}).type(), QDBusMessage::ReplyMessage);
    QTRY_COMPARE(m_dsme.calls(), QStringList{QStringLiteral("req_reboot()")});
    QCOMPARE(m_lipstick.calls(), QStringList{QStringLiteral("setShutdownMode(upgrade)")});
    QFile info(QStringLiteral("/var/lib/sailfish-update/update_info.ini"));
    QVERIFY(info.open(QIODevice::ReadOnly));
    QCOMPARE(info.readAll(), QByteArray("[General]\nversion=4.6.0.15\n"));
    // /system-update must be a symlink whose target is the update_info.ini just checked.
    QCOMPARE(QFileInfo(QStringLiteral("/system-update")).symLinkTarget(), info.fileName());
    QTRY_VERIFY(!QFile::exists(QStringLiteral("/home/.system-updates/os-info.json")));
    // No error signal at any point since the clear before Download.
    QCOMPARE(m_signals->errors(), (QList<QPair<int, QString>>()));
}

void KestrunePackageTest::killedWhileDownloadingResumesFromTheCache()
{
    checkAndPrepare();

    // The download transaction is held open, so the daemon is still inside it when it is killed
    // below.
    m_device.packageKit.queueAnswer(QStringLiteral("upgrade-system:download"), Answer::stalled());
    QCOMPARE(KestruneBus::call(QStringLiteral("Download")).type(), QDBusMessage::ReplyMessage);
    // The simulation, then the download.
    QVERIFY(m_device.packageKit.waitForCalls(QStringLiteral("UpgradeSystem"), 3));
    // The release switch and the marker file exist mid-download; the kill leaves exactly this
    // state for the next daemon to find.
    QCOMPARE(PackageFixture::release(), PackageFixture::targetRelease());
    QVERIFY(QFile::exists(PackageFixture::markerFile()));

    ::kill(pid_t(m_daemon->pid()), SIGKILL);
    QVERIFY(m_daemon->waitForExit(5000));
    QVERIFY(waitForNameGone(KestruneBus::service(), 10000));
    // The stalled transaction is ended as cancelled only after the daemon is gone, and the call
    // log is cleared, so the waits below count only calls made by the new daemon.
    m_device.packageKit.finishStalled(QStringLiteral("upgrade-system:download"), FakePackageKit::ExitCancelled);
    m_device.packageKit.clearCalls();

    m_daemon = KestruneBus::start();
    QVERIFY(m_daemon);
    // The release comes back at once; the cached record is prepared anew.
    QVERIFY(m_device.packageKit.waitForCalls(QStringLiteral("UpgradeSystem")));
    // The new daemon's first UpgradeSystem call is a size query for the distro id, which is how it
    // prepares the cached record again.
    QCOMPARE(m_device.packageKit.callTexts({QStringLiteral("UpgradeSystem")}).value(0),
             QStringLiteral("UpgradeSystem(6, ext::query-sizes:%1, 3)").arg(PackageFixture::distroId()));
    QTRY_COMPARE(status(), 0);
    QCOMPARE(KestruneBus::propertyValue(QStringLiteral("version")).toString(), PackageFixture::targetRelease());
    QCOMPARE(KestruneBus::propertyValue(QStringLiteral("size")).toLongLong(), qint64(1000));
    // The sizes are known again, but the interrupted download does not count as done.
    QVERIFY(!KestruneBus::propertyValue(QStringLiteral("isDownloaded")).toBool());
    QTRY_VERIFY(!QFile::exists(PackageFixture::markerFile()));
    QCOMPARE(PackageFixture::release(), PackageFixture::currentRelease());
    QCOMPARE(m_device.packageKit.repositoryStates(), PackageFixture::initialStates());
}

QTEST_GUILESS_MAIN(KestrunePackageTest)
#include "kestrunepackagetest.moc"
