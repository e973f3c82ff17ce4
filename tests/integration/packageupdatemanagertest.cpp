// The package update method as the Service sees it: progress in bytes,
// vendor data refused, and the install step that arms the offline upgrade.

#include "fakedsme.h"
#include "fakelipstick.h"
#include "packagefixture.h"
#include "packageupdatemanager/packageupdatemanager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QtTest>

#include <unistd.h>

using namespace Kestrune;
using Kestrune::PackageUpdates::PackageUpdateManager;

// Runs the PackageUpdateManager against fakes that are started once for the whole test case: the
// device fixture with its PackageKit fake, plus m_lipstick and m_dsme, which record the calls made
// to them.
class PackageUpdateManagerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void progressInBytes_data();
    void progressInBytes();
    void vendorDataIsRefused();
    void install_data();
    void install();
    void installWithoutUpdateDirectory();

private:
    PackageFixture m_device;
    FakeLipstick m_lipstick;
    FakeDsme m_dsme;
};

void PackageUpdateManagerTest::initTestCase()
{
    // Registers the Enums types so that the spies can hand back UpdateError arguments through
    // value<Enums::UpdateError>().
    Enums::registerTypes();
    // If any fake fails to start here, Qt Test runs none of the tests in this case.
    QVERIFY(m_device.start());
    QVERIFY(m_lipstick.start());
    QVERIFY(m_dsme.start());
}

void PackageUpdateManagerTest::init()
{
    // Clears the fixture state and the recorded calls left by the previous test, so each
    // comparison on calls() sees only the current test.
    m_device.reset();
    m_lipstick.clearCalls();
    m_dsme.clearCalls();
    // installWithoutUpdateDirectory leaves a plain file at this path, which removeRecursively does
    // not delete; QFile::remove then removes it. The trigger link itself is unlinked, never its
    // target.
    QDir(QStringLiteral("/var/lib/sailfish-update")).removeRecursively();
    QFile::remove(QStringLiteral("/var/lib/sailfish-update"));
    ::unlink("/system-update");
}

void PackageUpdateManagerTest::progressInBytes_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("bytesPerPercent");

    // With 1000 bytes, each percent is 10 bytes, so a 25 percent report carries 250.
    QTest::newRow("size in hundreds") << qint64(1000) << qint64(10);
    // (size / 100) truncates before it scales the percentage.
    QTest::newRow("size not in hundreds") << qint64(1099) << qint64(10);
    // 99 / 100 truncates to 0, so every report carries 0 bytes whatever its percentage.
    QTest::newRow("size below 100") << qint64(99) << qint64(0);
}

void PackageUpdateManagerTest::progressInBytes()
{
    QFETCH(qint64, size);
    QFETCH(qint64, bytesPerPercent);

    FakePackageKit::Upgrade upgrade;
    upgrade.downloadSize = size;
    // The fake steps through these percentages; only the ones that reach the manager are checked.
    upgrade.percentages = {0, 25, 50, 100};
    m_device.packageKit.setUpgrade(upgrade);

    PackageUpdateManager manager;
    QSignalSpy prepared(&manager, &PackageUpdateManager::prepareFinished);
    // Reports and the end in one list, to see their order.
    QList<QPair<int, qint64>> reports;
    // -1 is never a percentage, so it marks downloadFinished in the same list as the progress
    // reports.
    const int Finished = -1;
    connect(&manager, &PackageUpdateManager::downloadProgress, this,
            [&reports](int percentage, qint64 bytes) { reports << qMakePair(percentage, bytes); });
    connect(&manager, &PackageUpdateManager::downloadFinished, this,
            [&reports, Finished] { reports << qMakePair(Finished, qint64(0)); });
    manager.prepare(PackageFixture::targetRelease());
    // prepare answers asynchronously; the first argument it reports is the download size, which
    // must equal the fake's downloadSize.
    QTRY_COMPARE_WITH_TIMEOUT(prepared.size(), 1, 30000);
    QCOMPARE(prepared.first().at(0).toLongLong(), size);
    manager.download(PackageFixture::targetRelease());
    // Waits until the end marker is the last entry in the list.
    QTRY_VERIFY_WITH_TIMEOUT(!reports.isEmpty() && reports.constLast().first == Finished, 30000);

    // Which percentages arrive depends on when PackageKit-Qt reads them;
    // what holds is that each maps to bytes, none goes back, and the
    // download ends after the last one.
    QList<int> percentages;
    // Stops before the last entry, the end marker; finding a marker earlier in the list means a
    // report arrived after downloadFinished.
    for (int i = 0; i < reports.size() - 1; ++i) {
        QVERIFY2(reports.at(i).first != Finished, "a report after the end");
        // For size 1099, a 25 percent report must carry 10 * 25 = 250 bytes, not 274.
        QCOMPARE(reports.at(i).second, bytesPerPercent * reports.at(i).first);
        percentages << reports.at(i).first;
    }
    QString why;
    QVERIFY2(PackageFixture::progressHolds(percentages, upgrade.percentages, &why), qPrintable(why));
    // Polled, because the file may still exist when downloadFinished arrives.
    QTRY_VERIFY(!QFile::exists(PackageFixture::markerFile()));
}

void PackageUpdateManagerTest::vendorDataIsRefused()
{
    PackageUpdateManager manager;
    QSignalSpy errors(&manager, &PackageUpdateManager::error);
    manager.downloadVendorData(QStringLiteral("https://releases.kovra.test/vendor.tar"));
    // The refusal is emitted inside downloadVendorData itself; no event loop runs before this
    // count.
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors.first().at(0).value<Enums::UpdateError>(), Enums::UpdateError::NotSupportedError);
    QCOMPARE(errors.first().at(1).toString(),
             QStringLiteral("Package updates do not support vendor data installation."));
    // Lets any queued work reach the fake before confirming that PackageKit was never called.
    QTest::qWait(100);
    QCOMPARE(m_device.packageKit.calls().size(), 0);
}

void PackageUpdateManagerTest::install_data()
{
    QTest::addColumn<bool>("reboot");
    // What "/system-update" is before: nothing, or a link to an old file.
    QTest::addColumn<QString>("oldTrigger");

    QTest::newRow("no reboot") << false << QString();
    QTest::newRow("reboot") << true << QString();
    // An old link pointing elsewhere, and in the last row a link whose target does not exist; both
    // must be replaced.
    QTest::newRow("old trigger replaced") << true << QStringLiteral("/var/lib/old-update/update_info.ini");
    QTest::newRow("dangling trigger replaced") << false << QStringLiteral("/nowhere");
}

void PackageUpdateManagerTest::install()
{
    QFETCH(bool, reboot);
    QFETCH(QString, oldTrigger);

    // QFile::link creates a symbolic link, so the old trigger is in place before install runs.
    if (!oldTrigger.isEmpty())
        QVERIFY(QFile::link(oldTrigger, QStringLiteral("/system-update")));

    PackageUpdateManager manager;
    QSignalSpy finished(&manager, &PackageUpdateManager::installFinished);
    QSignalSpy errors(&manager, &PackageUpdateManager::error);
    // install completes within the call, so its signals are counted straight after it.
    manager.install(PackageFixture::targetRelease(), reboot);

    QCOMPARE(errors.size(), 0);
    QCOMPARE(finished.size(), 1);
    // The shutdown mode is set whether or not a reboot was asked for; only the reboot request
    // depends on reboot.
    QCOMPARE(m_lipstick.calls(), QStringList{QStringLiteral("setShutdownMode(upgrade)")});
    QCOMPARE(m_dsme.calls(), reboot ? QStringList{QStringLiteral("req_reboot()")} : QStringList());

    QFile info(PackageUpdateManager::updateInfoFile());
    QVERIFY(info.open(QIODevice::ReadOnly));
    // The update info file is an INI [General] group holding the target version.
    QCOMPARE(info.readAll(), QByteArray("[General]\nversion=4.6.0.15\n"));
    // symLinkTarget gives the absolute path the trigger points to, which must now be the new
    // update info file.
    QCOMPARE(QFileInfo(QStringLiteral("/system-update")).symLinkTarget(), PackageUpdateManager::updateInfoFile());
    // Nothing of the replacement is left beside the files.
    QCOMPARE(QDir(QStringLiteral("/var/lib/sailfish-update")).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("update_info.ini")});
    QVERIFY(!QFileInfo::exists(QStringLiteral("/system-update.new")));
}

void PackageUpdateManagerTest::installWithoutUpdateDirectory()
{
    // A file where the update directory belongs.
    QFile blocker(QStringLiteral("/var/lib/sailfish-update"));
    // An empty regular file at the directory's path makes creating the directory fail.
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // An existing trigger, which the failed install must leave untouched.
    QVERIFY(QFile::link(QStringLiteral("/var/lib/old-update/update_info.ini"), QStringLiteral("/system-update")));

    PackageUpdateManager manager;
    QSignalSpy finished(&manager, &PackageUpdateManager::installFinished);
    QSignalSpy errors(&manager, &PackageUpdateManager::error);
    manager.install(PackageFixture::targetRelease(), true);

    // The failure is reported only through error; installFinished is not emitted.
    QCOMPARE(finished.size(), 0);
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors.first().at(0).value<Enums::UpdateError>(), Enums::UpdateError::IOError);
    QCOMPARE(errors.first().at(1).toString(), QStringLiteral("Failed to create a directory: /var/lib/sailfish-update"));
    // Although a reboot was requested, the failure comes before any reboot request.
    QCOMPARE(m_dsme.calls(), QStringList());
    // The trigger that was there stays.
    QCOMPARE(QFileInfo(QStringLiteral("/system-update")).symLinkTarget(),
             QStringLiteral("/var/lib/old-update/update_info.ini"));
}

QTEST_GUILESS_MAIN(PackageUpdateManagerTest)
#include "packageupdatemanagertest.moc"
