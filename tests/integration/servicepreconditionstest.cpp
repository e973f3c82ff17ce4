/*
 * Checks the Service's refusals for too little free space and too low battery charge, on real file
 * systems. For the whole test case, a 2 MiB tmpfs covers /home and an empty tmpfs covers the
 * power-supply class directory. setBattery writes into that directory the supply that a row asks
 * for. Each test builds a fresh ServiceFixture and prepares the package method through it, with
 * sizes derived from the free space measured just before, so that rows land exactly on or just
 * past the limit. Refusals are read from the fixture's Error spy and the Service's status.
 */
#include "hostcommand.h"
#include "servicefixture.h"

#include <QStorageInfo>
#include <QtTest>

using namespace Kestrune;
using Method = Enums::Method;
using Status = Enums::Status;
using UpdateError = Enums::UpdateError;

// Free space and battery charge before a download or an install, measured
// on real file systems: a small tmpfs at /home, the sandbox's root, and a
// power-supply class directory of our own over the host's.
class ServicePreconditionsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void homeSpaceForDownload_data();
    void homeSpaceForDownload();
    void rootSpaceForInstall_data();
    void rootSpaceForInstall();
    void batteryForInstall_data();
    void batteryForInstall();

private:
    static void setBattery(const QString &type, const QString &capacity);
    void downloadPackage(qint64 installSize);

    std::unique_ptr<ServiceFixture> m_fixture;
};

void ServicePreconditionsTest::initTestCase()
{
    // The tmpfs over the power-supply class hides the host's supplies, so only what setBattery
    // writes is seen.
    QVERIFY(HostCommand::shell(QStringLiteral("mount -t tmpfs -o size=2m home /home && "
                                              "mount -t tmpfs power /sys/class/power_supply")));
}

void ServicePreconditionsTest::cleanupTestCase()
{
    // The separator is ";" rather than "&&", so the second umount runs even when the first one
    // fails.
    HostCommand::shell(QStringLiteral("umount /home; umount /sys/class/power_supply"));
}

void ServicePreconditionsTest::init()
{
    // Every test starts from a battery at 80 percent, above the limit; batteryForInstall replaces
    // it with each row's values.
    setBattery(QStringLiteral("Battery"), QStringLiteral("80"));
    m_fixture = std::make_unique<ServiceFixture>();
}

void ServicePreconditionsTest::cleanup()
{
    m_fixture.reset();
}

void ServicePreconditionsTest::setBattery(const QString &type, const QString &capacity)
{
    // Starts from an empty class directory. An empty type leaves it empty, and an empty capacity
    // leaves the supply without a capacity file.
    QString script = QStringLiteral("rm -rf /sys/class/power_supply/*");
    if (!type.isEmpty()) {
        script += QStringLiteral(" && mkdir /sys/class/power_supply/supply && "
                                 "echo %1 > /sys/class/power_supply/supply/type").arg(type);
    }
    if (!capacity.isEmpty())
        script += QStringLiteral(" && echo %1 > /sys/class/power_supply/supply/capacity").arg(capacity);
    QVERIFY(HostCommand::shell(script));
}

void ServicePreconditionsTest::downloadPackage(qint64 installSize)
{
    // Prepares with size 1000 and the given install size, then runs a download that finishes at
    // once, so that Install has a downloaded update to work on.
    m_fixture->preparePackage(QStringLiteral("4.1"), 1000, installSize);
    m_fixture->service()->Download();
    emit m_fixture->manager()->downloadFinished();
    QVERIFY(m_fixture->service()->isDownloaded());
}

void ServicePreconditionsTest::homeSpaceForDownload_data()
{
    QTest::addColumn<qint64>("missing"); // bytes the download needs beyond what is free
    QTest::addColumn<bool>("starts");
    QTest::newRow("one byte short") << qint64(1) << false;
    QTest::newRow("exactly enough") << qint64(0) << true;
}

void ServicePreconditionsTest::homeSpaceForDownload()
{
    QFETCH(qint64, missing);
    QFETCH(bool, starts);

    Service *service = m_fixture->service();
    m_fixture->preparePackage(QStringLiteral("4.1"), 1000);
    // At 40 percent, 400 bytes are already downloaded.
    emit m_fixture->manager()->downloadProgress(40, 400);

    // Rewriting the small cache file does not change the free space, so the
    // size can be set relative to what is free now.
    const qint64 available = QStorageInfo(QStringLiteral("/home")).bytesAvailable();
    // The rows expect only the part not yet downloaded to need space. Taking the 400 downloaded
    // bytes from available + 400 + missing leaves available + missing. That is one byte more than
    // is free in the first row, and exactly what is free in the second.
    emit m_fixture->manager()->prepareFinished(available + 400 + missing, 0);
    // Confirms that rewriting the cache did not change the free space, which the sizes above rely
    // on.
    QCOMPARE(QStorageInfo(QStringLiteral("/home")).bytesAvailable(), available);

    service->Download();
    if (starts) {
        QCOMPARE(service->status(), Status::Downloading);
        QVERIFY(m_fixture->errors().isEmpty());
    } else {
        QCOMPARE(service->status(), Status::Idle);
        QCOMPARE(m_fixture->errors().size(), 1);
        QCOMPARE(m_fixture->errors().at(0).at(0).value<UpdateError>(), UpdateError::LowDisk);
        // The known text first, then how much is missing.
        QVERIFY2(QRegularExpression(QStringLiteral("^Not enough disk space to dowload OS update: \\d+ bytes needed, \\d+ available$"))
                     .match(m_fixture->errors().at(0).at(1).toString())
                     .hasMatch(),
                 qPrintable(m_fixture->errors().at(0).at(1).toString()));
        // A refused download never reaches the manager.
        QVERIFY(!m_fixture->manager()->calls().contains(QStringLiteral("download 4.1")));
    }
}

void ServicePreconditionsTest::rootSpaceForInstall_data()
{
    QTest::addColumn<qint64>("beyondFree"); // install size minus free space on /
    QTest::addColumn<bool>("installs");
    // 1 << 20 is 1 MiB, so the install size lies that far above or below what / has free.
    QTest::newRow("more than is free") << qint64(1 << 20) << false;
    QTest::newRow("well within") << -qint64(1 << 20) << true;
}

void ServicePreconditionsTest::rootSpaceForInstall()
{
    QFETCH(qint64, beyondFree);
    QFETCH(bool, installs);

    // The install size is fixed at preparation, from the free space on / at this moment.
    downloadPackage(QStorageInfo(QStringLiteral("/")).bytesAvailable() + beyondFree);
    m_fixture->service()->Install(true);
    if (installs) {
        QCOMPARE(m_fixture->service()->status(), Status::Installing);
        QVERIFY(m_fixture->manager()->calls().contains(QStringLiteral("install 4.1 reboot")));
    } else {
        QCOMPARE(m_fixture->service()->status(), Status::Idle);
        QCOMPARE(m_fixture->errors().size(), 1);
        QCOMPARE(m_fixture->errors().at(0).at(0).value<UpdateError>(), UpdateError::LowDisk);
        // The known text first, then how much is missing.
        QVERIFY2(QRegularExpression(QStringLiteral("^Not enough disk space to install OS update: \\d+ bytes needed, \\d+ available$"))
                     .match(m_fixture->errors().at(0).at(1).toString())
                     .hasMatch(),
                 qPrintable(m_fixture->errors().at(0).at(1).toString()));
    }
}

void ServicePreconditionsTest::batteryForInstall_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("capacity");
    QTest::addColumn<bool>("installs");

    QTest::newRow("29 percent") << "Battery" << "29" << false;
    // 29 is refused and 30 accepted, so the limit is 30 percent, inclusive.
    QTest::newRow("30 percent") << "Battery" << "30" << true;
    QTest::newRow("empty") << "Battery" << "0" << false;
    QTest::newRow("full") << "Battery" << "100" << true;
    // With no readable battery capacity, the install goes ahead.
    QTest::newRow("no power supply at all") << QString() << QString() << true;
    QTest::newRow("mains only") << "Mains" << QString() << true;
    QTest::newRow("battery without capacity") << "Battery" << QString() << true;
}

void ServicePreconditionsTest::batteryForInstall()
{
    QFETCH(QString, type);
    QFETCH(QString, capacity);
    QFETCH(bool, installs);

    setBattery(type, capacity);
    downloadPackage(0);
    // An empty capacity gives toInt() of 0. The rows that install with no readable capacity expect
    // this warning; the row with capacity 0 is refused instead.
    if (installs && !capacity.toInt())
        QTest::ignoreMessage(QtWarningMsg, "Battery charge status is not available");
    // Install(false) asks for no reboot, and the battery check still applies.
    m_fixture->service()->Install(false);

    if (installs) {
        QCOMPARE(m_fixture->service()->status(), Status::Installing);
        QVERIFY(m_fixture->errors().isEmpty());
    } else {
        QCOMPARE(m_fixture->service()->status(), Status::Idle);
        QCOMPARE(m_fixture->errors().size(), 1);
        QCOMPARE(m_fixture->errors().at(0).at(0).value<UpdateError>(), UpdateError::LowBattery);
        QCOMPARE(m_fixture->errors().at(0).at(1).toString(), QStringLiteral("Battery charge is too low for OS update"));
    }
}

QTEST_GUILESS_MAIN(ServicePreconditionsTest)
#include "servicepreconditionstest.moc"
