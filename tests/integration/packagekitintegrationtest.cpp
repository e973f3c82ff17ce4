// The package method's PackageKit chains in-process, against the PackageKit
// stand-in through the real PackageKit-Qt library: size query, simulate,
// resolve and download, with the repositories isolated around them and put
// back whatever happens.

#include "packagefixture.h"
#include "packageupdatemanager/downloadtransaction.h"
#include "packageupdatemanager/packagekitintegration.h"
#include "ssuconfig.h"

#include <QFile>
#include <QtTest>

using namespace Kestrune;
using Kestrune::PackageUpdates::PackagekitIntegration;
using Answer = FakePackageKit::Answer;

namespace {

// Every result of one integration, in order, as text.
class Outcome : public QObject
{
public:
    // Every connection uses this Outcome as its context, so it ends when the Outcome is destroyed.
    // Each test creates the Outcome before it starts the integration, because a signal emitted
    // before the connections exist would never be recorded.
    explicit Outcome(PackagekitIntegration *integration)
    {
        connect(integration, &PackagekitIntegration::getSizeFinished, this, [this](qint64 download, qint64 install) {
            // The two sizes are kept as text in one entry, for example download 1000 and install
            // 4000 become "sizes 1000 4000", so a whole run is checked by comparing a single list.
            events << QStringLiteral("sizes %1 %2").arg(download).arg(install);
        });
        // Progress values go into their own list rather than events, so comparing events never
        // depends on how many progress steps arrived.
        connect(integration, &PackagekitIntegration::downloadProgress, this,
                [this](int value) { progress << value; });
        connect(integration, &PackagekitIntegration::downloadFinished, this, [this] {
            events << QStringLiteral("downloaded");
            // This stores how many progress values had arrived when downloadFinished came.
            // downloadChain compares it with the final count to show that no progress came after
            // the end.
            progressAtEnd = progress.size();
        });
        connect(integration, &PackagekitIntegration::downloadCancelled, this,
                [this] { events << QStringLiteral("cancelled"); });
        // Each emission replaces the list instead of appending to it, so only the last reported
        // set of packages is kept.
        connect(integration, &PackagekitIntegration::packagesToRemove, this,
                [this](const QStringList &packages) { toRemove = packages; });
        connect(integration, &PackagekitIntegration::error, this,
                [this](Enums::UpdateError error, const QString &details) {
                    // Errors are recorded as "error", the integer code and the details, for
                    // example "error 4 broken".
                    events << QStringLiteral("error %1 %2").arg(int(error)).arg(details);
                });
    }

    // These are the texts of the end signals in the order they arrived. Tests compare the whole
    // list, so a duplicate or late signal makes them fail.
    QStringList events;
    QList<int> progress;
    // This stays at -1 until downloadFinished has been received.
    int progressAtEnd = -1;
    QStringList toRemove;
};

// These keys name FakePackageKit transactions. The same key is passed to failNext, queueAnswer and
// finishStalled to fail, stall or release that transaction.
const QString QuerySizes = QStringLiteral("upgrade-system:query-sizes");
const QString Simulate = QStringLiteral("upgrade-system:simulate");
const QString Download = QStringLiteral("upgrade-system:download");

} // namespace

// Each test function builds its own PackagekitIntegration and Outcome on the stack, so both are
// destroyed when the function returns.
class PackagekitIntegrationTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void sizeQuery_data();
    void sizeQuery();
    void downloadChain();
    void chainEndsWithRepositoriesAsTheUserHadThem_data();
    void chainEndsWithRepositoriesAsTheUserHadThem();
    void downloadRightWhenPreparationIsReported();
    void rndModeLeavesReleaseAndRepositoriesAlone();
    void downloadRetries_data();
    void downloadRetries();
    void downloadStepsAsideForOtherClients_data();
    void downloadStepsAsideForOtherClients();
    void cancelWhileSteppedAside();
    void changesAreRecordedWhileIsolated();
    void ownerGoneWhileRestoring();
    void interruptedSwitchIsUndoneAtStart_data();
    void interruptedSwitchIsUndoneAtStart();

private:
    // Waits until every change is undone and PackageKit has nothing left.
    void verifyPutBack();

    PackageFixture m_device;
};

// This runs once for the whole case. If the fixture fails to start, the QVERIFY failure in
// initTestCase stops every test function from running.
void PackagekitIntegrationTest::initTestCase()
{
    Enums::registerTypes();
    QVERIFY(m_device.start());
    // Interrupted downloads resume after a short idleness here.
    PackageUpdates::DownloadTransaction::setIdleInterval(300);
}

// Qt Test calls this before every test function and before every data row, so answers, failures
// and repository states set up by one row do not reach the next.
void PackagekitIntegrationTest::init()
{
    m_device.reset();
}

// Restoring goes on after the result signal, so only the marker check polls. The remaining checks
// run once the marker is gone. isolatedAtEveryUpgrade fills why, and that text is printed if the
// check fails.
void PackagekitIntegrationTest::verifyPutBack()
{
    QTRY_VERIFY(!QFile::exists(PackageFixture::markerFile()));
    QVERIFY(!QFile::exists(PackageFixture::disabledRecordFile()));
    QVERIFY(m_device.packageKit.waitForIdle());
    QCOMPARE(m_device.packageKit.repositoryStates(), PackageFixture::initialStates());
    QCOMPARE(PackageFixture::release(), PackageFixture::currentRelease());
    QString why;
    QVERIFY2(m_device.isolatedAtEveryUpgrade(&why), qPrintable(why));
}

// The reported second size is install minus remove: 5000 - 1000 = 4000, 50 - 0 = 50 and 100 - 300
// = -200. A download size of -1 is reported as 0.
void PackagekitIntegrationTest::sizeQuery_data()
{
    QTest::addColumn<qint64>("download");
    QTest::addColumn<qint64>("install");
    QTest::addColumn<qint64>("remove");
    QTest::addColumn<QString>("reported");

    QTest::newRow("sizes") << qint64(1000) << qint64(5000) << qint64(1000) << QStringLiteral("sizes 1000 4000");
    QTest::newRow("no download size") << qint64(-1) << qint64(50) << qint64(0) << QStringLiteral("sizes 0 50");
    QTest::newRow("removes more than it installs")
        << qint64(10) << qint64(100) << qint64(300) << QStringLiteral("sizes 10 -200");
}

void PackagekitIntegrationTest::sizeQuery()
{
    QFETCH(qint64, download);
    QFETCH(qint64, install);
    QFETCH(qint64, remove);
    QFETCH(QString, reported);

    FakePackageKit::Upgrade upgrade;
    upgrade.downloadSize = download;
    upgrade.installSize = install;
    upgrade.removeSize = remove;
    m_device.packageKit.setUpgrade(upgrade);

    PackagekitIntegration integration;
    Outcome outcome(&integration);
    integration.getSize(PackageFixture::targetRelease());

    // Once, when everything is back.
    QTRY_COMPARE(outcome.events, QStringList{reported});
    // Exactly one UpgradeSystem call is made, carrying the query-sizes key in front of the
    // distribution id.
    QCOMPARE(m_device.packageKit.callTexts({QStringLiteral("UpgradeSystem")}),
             QStringList{QStringLiteral("UpgradeSystem(6, ext::query-sizes:%1, 3)").arg(PackageFixture::distroId())});
    verifyPutBack();
    // The events are checked again after the restore has finished, so a second getSizeFinished
    // emitted during the restore would fail here.
    QCOMPARE(outcome.events, QStringList{reported});
    // The release was switched for the query, the missing own repository
    // enabled through SSU, and the release switched back.
    QCOMPARE(m_device.ssu.calls(),
             (QStringList{QStringLiteral("setRelease(%1, false)").arg(PackageFixture::targetRelease()),
                          QStringLiteral("modifyRepo(1, kovra)"), QStringLiteral("modifyRepo(3, kovra)"),
                          QStringLiteral("updateRepos()"),
                          QStringLiteral("setRelease(%1, false)").arg(PackageFixture::currentRelease())}));
}

void PackagekitIntegrationTest::downloadChain()
{
    FakePackageKit::Upgrade upgrade;
    upgrade.updating = QStringList{QStringLiteral("kernel;2.0;aarch64;adaptation0")};
    upgrade.removing = QStringList{QStringLiteral("old-app;1.0;aarch64;installed"),
                                   QStringLiteral("extra-tool;1.0;aarch64;installed")};
    // These percentages drive the download phase. progressHolds later checks the received progress
    // against this same list.
    upgrade.percentages = {0, 25, 50, 100, 101};
    m_device.packageKit.setUpgrade(upgrade);
    // The resolved ids end in repository names, while the simulation's removed ids end in
    // installed. The expected toRemove holds the resolved ids, so it shows which of the two is
    // reported.
    QList<FakePackageKit::Package> packages;
    for (const char *id : {"kernel;2.0;aarch64;adaptation0", "old-app;1.0;aarch64;user-extras",
                           "extra-tool;1.0;aarch64;user-old"}) {
        FakePackageKit::Package package;
        package.id = QLatin1String(id);
        packages << package;
    }
    m_device.packageKit.setPackages(packages);

    PackagekitIntegration integration;
    Outcome outcome(&integration);
    integration.download(PackageFixture::targetRelease());

    // The list must be exactly "downloaded": a size report or an error would make it fail.
    QTRY_COMPARE(outcome.events, QStringList{QStringLiteral("downloaded")});
    // Removed names, then updated ones, as the simulation reports them; the
    // repository tells what stays.
    QCOMPARE(m_device.packageKit.callTexts({QStringLiteral("UpgradeSystem"), QStringLiteral("RefreshCache"),
                                            QStringLiteral("Resolve")}),
             (QStringList{QStringLiteral("UpgradeSystem(6, %1, 3)").arg(PackageFixture::distroId()),
                          QStringLiteral("RefreshCache(true)"),
                          QStringLiteral("Resolve(2097152, [ext::data:repo, old-app, extra-tool, kernel])"),
                          QStringLiteral("UpgradeSystem(2, %1, 1)").arg(PackageFixture::distroId())}));
    QCOMPARE(outcome.toRemove, (QStringList{QStringLiteral("old-app;1.0;aarch64;user-extras"),
                                            QStringLiteral("extra-tool;1.0;aarch64;user-old")}));
    // 100 ends the phase and 101 means unknown: neither is reported, and
    // nothing is after the end.
    QString why;
    QVERIFY2(PackageFixture::progressHolds(outcome.progress, upgrade.percentages, &why), qPrintable(why));
    // Equal counts mean that no progress value was emitted after downloadFinished.
    QCOMPARE(outcome.progressAtEnd, outcome.progress.size());
    verifyPutBack();
}

// prepare picks getSize instead of download. An empty failing key means no transaction is made to
// fail.
void PackagekitIntegrationTest::chainEndsWithRepositoriesAsTheUserHadThem_data()
{
    QTest::addColumn<bool>("prepare");
    // Key whose transaction stalls until the chain is cancelled; empty for
    // no cancel.
    QTest::addColumn<QString>("stall");
    QTest::addColumn<QString>("failing");
    QTest::addColumn<QStringList>("events");

    // Failures and cancels both arrive through error with code 4. Only a cancel during the
    // download phase itself emits downloadCancelled instead.
    const QString failed = QStringLiteral("error 4 broken");
    const QString cancelled = QStringLiteral("error 4 Transaction cancelled");
    QTest::newRow("size query fails") << true << QString() << QuerySizes << QStringList{failed};
    QTest::newRow("simulation fails") << false << QString() << Simulate << QStringList{failed};
    QTest::newRow("resolve fails") << false << QString() << QStringLiteral("resolve") << QStringList{failed};
    // The 4 passed to failNext matches this row's four failures, which downloadRetries shows is
    // the most runs the download gets.
    QTest::newRow("download fails four times") << false << QString() << Download << QStringList{failed};
    // A repository that cannot be switched gives two errors in this order: the cancellation, then
    // the repository's own name as the details.
    QTest::newRow("a repository cannot be disabled")
        << false << QString() << QStringLiteral("repo-enable:user-extras")
        << QStringList{cancelled, QStringLiteral("error 4 user-extras")};
    // The release, the repositories and their record come back once the
    // switch PackageKit still holds has ended.
    QTest::newRow("cancelled while a repository is switched off")
        << false << QStringLiteral("repo-enable:user-extras") << QString() << QStringList{cancelled};
    QTest::newRow("cancelled while simulating") << false << Simulate << QString() << QStringList{cancelled};
    QTest::newRow("cancelled while resolving") << false << QStringLiteral("resolve") << QString()
                                               << QStringList{cancelled};
    QTest::newRow("cancelled while downloading") << false << Download << QString()
                                                 << QStringList{QStringLiteral("cancelled")};
}

void PackagekitIntegrationTest::chainEndsWithRepositoriesAsTheUserHadThem()
{
    QFETCH(bool, prepare);
    QFETCH(QString, stall);
    QFETCH(QString, failing);
    QFETCH(QStringList, events);

    // Failures and stalls are queued before the integration starts, so the first matching
    // transaction already receives them.
    if (!failing.isEmpty())
        m_device.packageKit.failNext(failing, 4, FakePackageKit::ErrorTransactionError, QStringLiteral("broken"));
    if (!stall.isEmpty())
        m_device.packageKit.queueAnswer(stall, Answer::stalled());

    PackagekitIntegration integration;
    Outcome outcome(&integration);
    if (prepare)
        integration.getSize(PackageFixture::targetRelease());
    else
        integration.download(PackageFixture::targetRelease());

    if (!stall.isEmpty()) {
        // The stalled key is mapped to the call name to wait for. A download waits for the second
        // UpgradeSystem call, because the first one is the simulation, as downloadChain's call
        // list shows.
        const QString method = stall == QLatin1String("resolve")       ? QStringLiteral("Resolve")
                               : stall.startsWith(QLatin1String("repo-enable")) ? QStringLiteral("RepoEnable")
                                                                                : QStringLiteral("UpgradeSystem");
        QVERIFY(m_device.packageKit.waitForCalls(method, stall == Download ? 2 : 1));
        integration.cancel();
        // A transaction PackageKit cannot stop runs on to its end.
        if (stall != Download)
            m_device.packageKit.finishStalled(stall);
    }

    QTRY_COMPARE(outcome.events, events);
    verifyPutBack();
    // After a 200 ms pause the list is compared again, so any signal arriving after the restore
    // fails the row.
    QTest::qWait(200);
    QCOMPARE(outcome.events, events);
    // Cancelling once more after the end does nothing.
    integration.cancel();
}

// The download starts from inside the getSizeFinished handler. With 150 ms repository switches,
// the size query's restore is still running at that moment, which is why the timeout is 15
// seconds.
void PackagekitIntegrationTest::downloadRightWhenPreparationIsReported()
{
    // Slow repository switches leave the size query's restore under way
    // while the download begins.
    Answer slow;
    slow.durationMs = 150;
    m_device.packageKit.setDefaultAnswer(QStringLiteral("repo-enable"), slow);

    PackagekitIntegration integration;
    Outcome outcome(&integration);
    bool downloading = false;
    // The lambda captures locals by reference. The connection ends when integration, its sender,
    // is destroyed at the end of the function, so the references never outlive those locals.
    connect(&integration, &PackagekitIntegration::getSizeFinished, this, [&] {
        // The flag makes sure only one download starts, even if getSizeFinished fires again.
        if (!downloading) {
            downloading = true;
            integration.download(PackageFixture::targetRelease());
        }
    });
    integration.getSize(PackageFixture::targetRelease());

    QTRY_VERIFY_WITH_TIMEOUT(outcome.events.contains(QStringLiteral("downloaded")), 15000);
    verifyPutBack();
}

void PackagekitIntegrationTest::rndModeLeavesReleaseAndRepositoriesAlone()
{
    SsuConfig::setSsu(QStringLiteral("rndMode"), true);
    FakePackageKit::Upgrade upgrade;
    upgrade.updating = QStringList{QStringLiteral("kernel;2.0;aarch64;adaptation0")};
    upgrade.removing = QStringList{QStringLiteral("old-app;1.0;aarch64;installed")};
    m_device.packageKit.setUpgrade(upgrade);

    PackagekitIntegration integration;
    Outcome outcome(&integration);
    integration.getSize(PackageFixture::targetRelease());
    // Each step is awaited by its event count before the next starts, so the download runs only
    // after the size query has ended.
    QTRY_COMPARE(outcome.events.size(), 1);
    integration.download(PackageFixture::targetRelease());
    QTRY_COMPARE(outcome.events.size(), 2);
    QCOMPARE(outcome.events.last(), QStringLiteral("downloaded"));

    // Only removed packages are resolved in RnD mode.
    QVERIFY(m_device.packageKit.callTexts({QStringLiteral("Resolve")})
                .contains(QStringLiteral("Resolve(2097152, [ext::data:repo, old-app])")));
    // No repository listing or switching, no SSU call and no marker file show that both the
    // release and the repositories were left untouched.
    QCOMPARE(m_device.packageKit.callTexts({QStringLiteral("GetRepoList"), QStringLiteral("RepoEnable")}),
             QStringList());
    QCOMPARE(m_device.ssu.calls(), QStringList());
    QVERIFY(!QFile::exists(PackageFixture::markerFile()));
}

void PackagekitIntegrationTest::downloadRetries_data()
{
    QTest::addColumn<int>("failures");
    QTest::addColumn<QStringList>("events");

    // Three failures followed by a success make four download runs. With the simulation that gives
    // 1 + min(4, 4) = 5 UpgradeSystem calls. Four failures also give 1 + min(5, 4) = 5.
    QTest::newRow("three failures are retried") << 3 << QStringList{QStringLiteral("downloaded")};
    QTest::newRow("the fourth is reported with its own text")
        << 4 << QStringList{QStringLiteral("error 4 failure 4")};
}

void PackagekitIntegrationTest::downloadRetries()
{
    QFETCH(int, failures);
    QFETCH(QStringList, events);

    // Queued answers are used in order, one per download run, so the fourth run fails with
    // "failure 4", and that is the text the error carries.
    for (int i = 1; i <= failures; ++i)
        m_device.packageKit.queueAnswer(Download, Answer::failure(FakePackageKit::ErrorPackageDownloadFailed,
                                                                  QStringLiteral("failure %1").arg(i)));
    PackagekitIntegration integration;
    Outcome outcome(&integration);
    integration.download(PackageFixture::targetRelease());

    QTRY_COMPARE(outcome.events, events);
    // The simulation and four runs of the download at most.
    QCOMPARE(m_device.packageKit.callTexts({QStringLiteral("UpgradeSystem")}).size(), 1 + qMin(failures + 1, 4));
    verifyPutBack();
}

void PackagekitIntegrationTest::downloadStepsAsideForOtherClients_data()
{
    QTest::addColumn<QString>("role");
    QTest::addColumn<bool>("stepsAside");

    // Installing packages and refreshing the cache make the download step aside. Repository
    // switches and system upgrades do not.
    QTest::newRow("installing packages") << QStringLiteral("install-packages") << true;
    QTest::newRow("refreshing the cache") << QStringLiteral("refresh-cache") << true;
    QTest::newRow("switching a repository") << QStringLiteral("repo-enable") << false;
    QTest::newRow("upgrading the system") << QStringLiteral("upgrade-system") << false;
}

void PackagekitIntegrationTest::downloadStepsAsideForOtherClients()
{
    QFETCH(QString, role);
    QFETCH(bool, stepsAside);

    m_device.packageKit.queueAnswer(Download, Answer::stalled());
    PackagekitIntegration integration;
    Outcome outcome(&integration);
    integration.download(PackageFixture::targetRelease());
    // The second UpgradeSystem call is the stalled download run; the first is the simulation.
    QVERIFY(m_device.packageKit.waitForCalls(QStringLiteral("UpgradeSystem"), 2));
    // The early restore of the repositories is done before the other client
    // comes.
    QTRY_COMPARE(m_device.packageKit.repositoryStates(), PackageFixture::initialStates());

    m_device.packageKit.startOtherTransaction(role, 200);
    if (stepsAside) {
        // Stepping aside shows up as a Cancel call to PackageKit.
        QVERIFY(m_device.packageKit.waitForCalls(QStringLiteral("Cancel")));
        // Resumed once PackageKit is idle, without counting as a retry.
        QVERIFY(m_device.packageKit.waitForCalls(QStringLiteral("UpgradeSystem"), 3));
        QTRY_COMPARE(outcome.events, QStringList{QStringLiteral("downloaded")});
    } else {
        // The 800 ms wait gives a wrong step-aside time to appear. Afterwards the stalled download
        // is released by hand and must then finish normally.
        QTest::qWait(800);
        QCOMPARE(m_device.packageKit.callTexts({QStringLiteral("Cancel")}), QStringList());
        QCOMPARE(outcome.events, QStringList());
        QCOMPARE(m_device.packageKit.finishStalled(Download), 1);
        QTRY_COMPARE(outcome.events, QStringList{QStringLiteral("downloaded")});
    }
    verifyPutBack();
}

void PackagekitIntegrationTest::cancelWhileSteppedAside()
{
    m_device.packageKit.queueAnswer(Download, Answer::stalled());
    PackagekitIntegration integration;
    Outcome outcome(&integration);
    integration.download(PackageFixture::targetRelease());
    QVERIFY(m_device.packageKit.waitForCalls(QStringLiteral("UpgradeSystem"), 2));
    // The other transaction is started without an end of its own, so PackageKit stays busy until
    // finishOtherTransaction is called.
    const QString other = m_device.packageKit.startOtherTransaction(QStringLiteral("install-packages"));
    QVERIFY(m_device.packageKit.waitForCalls(QStringLiteral("Cancel")));

    // Whether the end of the interrupted run has reached the download yet or
    // not, it ends as cancelled and does not come back once PackageKit is
    // idle.
    integration.cancel();
    QTRY_COMPARE_WITH_TIMEOUT(outcome.events, QStringList{QStringLiteral("cancelled")}, 15000);
    m_device.packageKit.finishOtherTransaction(other);
    verifyPutBack();
    // One second is longer than the 300 ms idle interval, so a resume would have happened by now.
    // Two UpgradeSystem calls mean only the simulation and the interrupted run took place.
    QTest::qWait(1000);
    QCOMPARE(outcome.events, QStringList{QStringLiteral("cancelled")});
    QCOMPARE(m_device.packageKit.callTexts({QStringLiteral("UpgradeSystem")}).size(), 2);
}

// While the size query is stalled, the marker holds the current release, the record lists the
// disabled repository and the release is switched to the target. Releasing the stall must then
// remove both files.
void PackagekitIntegrationTest::changesAreRecordedWhileIsolated()
{
    m_device.packageKit.queueAnswer(QuerySizes, Answer::stalled());
    PackagekitIntegration integration;
    Outcome outcome(&integration);
    integration.getSize(PackageFixture::targetRelease());
    QVERIFY(m_device.packageKit.waitForCalls(QStringLiteral("UpgradeSystem")));

    QFile marker(PackageFixture::markerFile());
    QVERIFY(marker.open(QIODevice::ReadOnly));
    QCOMPARE(marker.readAll(), PackageFixture::currentRelease().toUtf8());
    QFile record(PackageFixture::disabledRecordFile());
    QVERIFY(record.open(QIODevice::ReadOnly));
    QCOMPARE(record.readAll(), QByteArray("user-extras\n"));
    QCOMPARE(PackageFixture::release(), PackageFixture::targetRelease());

    QCOMPARE(m_device.packageKit.finishStalled(QuerySizes), 1);
    QTRY_COMPARE(outcome.events.size(), 1);
    verifyPutBack();
}

void PackagekitIntegrationTest::ownerGoneWhileRestoring()
{
    // As when the Service replaces the update method while the size query
    // is still putting the repositories back.
    Answer slow;
    slow.durationMs = 300;
    m_device.packageKit.setDefaultAnswer(QStringLiteral("repo-enable"), slow);
    // The integration is made on the heap so it can be deleted during the restore. No Outcome is
    // needed, because only the device state is checked afterwards.
    auto *integration = new PackagekitIntegration;
    integration->getSize(PackageFixture::targetRelease());
    QVERIFY(m_device.packageKit.waitForCalls(QStringLiteral("RepoEnable"), 2));
    delete integration;

    verifyPutBack();
}

void PackagekitIntegrationTest::interruptedSwitchIsUndoneAtStart_data()
{
    QTest::addColumn<QByteArray>("marker");
    QTest::addColumn<bool>("rndMode");
    QTest::addColumn<QString>("release");

    // A non-empty marker, with or without a trailing line end, leads back to currentRelease. An
    // empty marker or RnD mode leaves the target release in place.
    QTest::newRow("marker") << QByteArray("4.5.0.19") << false << PackageFixture::currentRelease();
    QTest::newRow("marker with a line end") << QByteArray("4.5.0.19\n") << false << PackageFixture::currentRelease();
    QTest::newRow("empty marker") << QByteArray() << false << PackageFixture::targetRelease();
    QTest::newRow("RnD mode") << QByteArray("4.5.0.19") << true << PackageFixture::targetRelease();
}

void PackagekitIntegrationTest::interruptedSwitchIsUndoneAtStart()
{
    QFETCH(QByteArray, marker);
    QFETCH(bool, rndMode);
    QFETCH(QString, release);

    // As a daemon killed in the middle of an isolation leaves the device.
    SsuConfig::setSsu(QStringLiteral("release"), PackageFixture::targetRelease());
    SsuConfig::setSsu(QStringLiteral("rndMode"), rndMode);
    m_device.packageKit.setRepositories({{QStringLiteral("adaptation0"), QStringLiteral("Device adaptation"), true},
                                         {QStringLiteral("user-extras"), QStringLiteral("Extras"), false},
                                         {QStringLiteral("user-old"), QStringLiteral("Old things"), false}});
    // mkpath also succeeds when the directory already exists.
    QDir().mkpath(QStringLiteral("/home/.system-updates"));
    QFile file(PackageFixture::markerFile());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(marker);
    file.close();
    QFile record(PackageFixture::disabledRecordFile());
    QVERIFY(record.open(QIODevice::WriteOnly));
    record.write("user-extras\n");
    record.close();

    // Constructing the integration is enough to start the undo. The release is checked right after
    // the constructor, with no waiting, while the repositories below need QTRY.
    PackagekitIntegration integration;
    QCOMPARE(PackageFixture::release(), release);
    if (rndMode) {
        // In RnD mode, after 300 ms, there must be no repository switch and the marker must still
        // be there.
        QTest::qWait(300);
        QCOMPARE(m_device.packageKit.callTexts({QStringLiteral("RepoEnable")}), QStringList());
        QVERIFY(QFile::exists(PackageFixture::markerFile()));
        return;
    }
    // The wait is on the record file. By the time it is gone, the marker must already be gone and
    // the repositories back in their initial states.
    QTRY_VERIFY(!QFile::exists(PackageFixture::disabledRecordFile()));
    QVERIFY(!QFile::exists(PackageFixture::markerFile()));
    QCOMPARE(m_device.packageKit.repositoryStates(), PackageFixture::initialStates());
}

// QTEST_GUILESS_MAIN provides the non-GUI event loop that the queued PackageKit replies and the
// QTRY polling rely on.
QTEST_GUILESS_MAIN(PackagekitIntegrationTest)
#include "packagekitintegrationtest.moc"
