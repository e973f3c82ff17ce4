// The PackageKit stand-in measured against the genuine packagekitd from
// Debian with its "dummy" backend: the update daemon's own transactions and
// the PackageKit-Qt calls its repository switching makes run against both,
// and what crosses the bus must agree, signal by signal.

#include "daemonprocess.h"
#include "fakepackagekit.h"
#include "hostcommand.h"
#include "mockservice.h"

#include "packageupdatemanager/downloadtransaction.h"
#include "packageupdatemanager/resolvetransaction.h"
#include "packageupdatemanager/simulatetransaction.h"

#include <Daemon>
#include <Details>
#include <Transaction>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QPointer>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

using Kestrune::PackageUpdates::DownloadTransaction;
using Kestrune::PackageUpdates::ResolveTransaction;
using Kestrune::PackageUpdates::SimulateTransaction;
using PackageKit::Daemon;

namespace {

const QString PackageKitService = QStringLiteral("org.freedesktop.PackageKit");
const QString TransactionInterface = QStringLiteral("org.freedesktop.PackageKit.Transaction");
// The distribution id passed to the simulate and download steps in both runs.
const QString Target = QStringLiteral("kovra-configuration-kovra-one");

// The signals PackageKit sent, by transaction object.
class WireLog : public QObject
{
    Q_OBJECT

public:
    // Listens to every sender and object path on the system bus, so the transactions of either
    // daemon are caught without knowing their paths beforehand.
    WireLog()
    {
        QDBusConnection bus = QDBusConnection::systemBus();
        for (const char *name : {"Package", "Packages", "Details", "RepoDetail", "ErrorCode", "Finished", "Destroy"})
            bus.connect(QString(), QString(), TransactionInterface, QLatin1String(name), this,
                        SLOT(onSignal(QDBusMessage)));
        // Catches property changes of every interface; onSignal keeps only those of the
        // transaction interface.
        bus.connect(QString(), QString(), QStringLiteral("org.freedesktop.DBus.Properties"),
                    QStringLiteral("PropertiesChanged"), this, SLOT(onSignal(QDBusMessage)));
        bus.connect(QString(), QStringLiteral("/org/freedesktop/PackageKit"), PackageKitService,
                    QStringLiteral("TransactionListChanged"), this, SLOT(onSignal(QDBusMessage)));
    }

    // The signals of every transaction since the last clear(), each
    // transaction's in order of arrival with repeats folded, joined by
    // " " per transaction and sorted, plus whether the daemon listed
    // transactions and came back to an empty list.
    QStringList summary() const
    {
        // Transaction paths differ between daemons, so only the signal sequences are kept. Sorting
        // them also drops the order in which the transactions ran. For example, Package then
        // Finished then Destroy on one path becomes the line "Package Finished Destroy".
        QStringList lines;
        for (auto it = m_signals.cbegin(); it != m_signals.cend(); ++it)
            lines.append(it.value().join(QLatin1Char(' ')));
        lines.sort();
        lines.append(QStringLiteral("listed: ") + (m_listed ? QStringLiteral("yes") : QStringLiteral("no"))
                     + QStringLiteral(", idle at end: ") + (m_idle ? QStringLiteral("yes") : QStringLiteral("no")));
        return lines;
    }

    // Whether every transaction seen has been destroyed and the daemon's
    // transaction list is empty again.
    bool settled() const
    {
        // m_idle stays false until a TransactionListChanged with an empty list arrives, so a step
        // whose daemon never sends one never settles.
        if (!m_idle)
            return false;
        for (const QStringList &names : m_signals) {
            if (!names.contains(QLatin1String("Destroy")))
                return false;
        }
        return true;
    }

    void clear()
    {
        m_signals.clear();
        m_listed = false;
        m_idle = false;
    }

private Q_SLOTS:
    void onSignal(const QDBusMessage &message)
    {
        // Only the latest list decides idleness, while m_listed, once set by a non-empty list,
        // stays set until clear().
        if (message.member() == QLatin1String("TransactionListChanged")) {
            const QStringList list = message.arguments().value(0).toStringList();
            m_listed = m_listed || !list.isEmpty();
            m_idle = list.isEmpty();
            return;
        }
        QString name = message.member();
        if (name == QLatin1String("PropertiesChanged")) {
            // Daemon-wide property changes are dropped, and transaction property changes are
            // logged under one name whichever properties changed.
            if (message.arguments().value(0).toString() != TransactionInterface)
                return;
            name = QStringLiteral("Properties");
        }
        QStringList &names = m_signals[message.path()];
        // Folds only consecutive repeats. Package Package Finished becomes Package Finished, so
        // the number of Package signals is not compared. Package Properties Package keeps all
        // three.
        if (names.isEmpty() || names.last() != name)
            names.append(name);
    }

private:
    QMap<QString, QStringList> m_signals;
    bool m_listed = false;
    bool m_idle = false;
};

// What one run of the scenario saw.
struct Run {
    QStringList resolved;
    QStringList updated;
    QStringList removed;
    QMap<QString, bool> repositories;
    // The first repository by id, switched off in the repository step.
    QString disabledRepository;
    QMap<QString, bool> repositoriesAfter;
    qulonglong detailsSize = 0;
    bool downloadCancelled = false;
    QMap<QString, QStringList> wire;  // step -> WireLog::summary()
};

// Spies are attached before start() so no outcome is missed. Returns false only on a 30 second
// timeout, and succeeded is true only for exactly one success with no failure.
bool waitForOutcome(Kestrune::PackageUpdates::Transaction *transaction, bool *succeeded)
{
    QSignalSpy success(transaction, &Kestrune::PackageUpdates::Transaction::success);
    QSignalSpy failure(transaction, &Kestrune::PackageUpdates::Transaction::failure);
    QSignalSpy finished(transaction, &Kestrune::PackageUpdates::Transaction::finished);
    transaction->start();
    if (!finished.wait(30000))
        return false;
    *succeeded = success.count() == 1 && failure.isEmpty();
    if (!failure.isEmpty())
        qWarning() << "failure:" << failure.first().value(0).toString();
    return true;
}

// The spy is made right after the transaction and before the event loop runs again, so its
// finished signal cannot have gone by. ExitUnknown is returned on a 30 second timeout.
PackageKit::Transaction::Exit finish(PackageKit::Transaction *transaction)
{
    QSignalSpy finished(transaction, &PackageKit::Transaction::finished);
    if (!finished.wait(30000))
        return PackageKit::Transaction::ExitUnknown;
    return finished.first().value(0).value<PackageKit::Transaction::Exit>();
}

QMap<QString, bool> listRepositories()
{
    QMap<QString, bool> repositories;
    // Repositories arrive through repoDetail. A failed listing also yields an empty map, which
    // runScenario treats as failure.
    PackageKit::Transaction *transaction = Daemon::getRepoList(PackageKit::Transaction::FilterNone);
    QObject::connect(transaction, &PackageKit::Transaction::repoDetail,
                     [&repositories](const QString &id, const QString &, bool enabled) { repositories.insert(id, enabled); });
    if (finish(transaction) != PackageKit::Transaction::ExitSuccess)
        qWarning() << "listing repositories failed";
    return repositories;
}

} // namespace

class PackageKitdSmokeTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void fakeSpeaksLikePackageKit();

private:
    // The update daemon's steps against whichever PackageKit owns the name.
    bool runScenario(Run *run);
    // Waits until the daemon's transactions are gone and it is idle.
    bool settle(WireLog &wire);

    QTemporaryDir m_state;
    // Set before mounting so cleanupTestCase unmounts even when the mount command fails partway.
    bool m_mounted = false;
    // A mocked polkitd on the system bus, answering packagekitd's authorization queries.
    MockService m_polkit{QDBusConnection::SystemBus, QStringLiteral("polkitd"), QStringLiteral("org.freedesktop.PolicyKit1"),
                         QStringLiteral("/org/freedesktop/PolicyKit1/Authority")};
};

void PackageKitdSmokeTest::initTestCase()
{
    QVERIFY(m_state.isValid());
    // packagekitd keeps its transaction database and caches in these.
    m_mounted = true;
    // Bind mounts give packagekitd a transaction database and caches inside the temporary
    // directory; both are unmounted in cleanupTestCase.
    QVERIFY(HostCommand::shell(QStringLiteral("mkdir -p %1/lib %1/cache"
                                              " && mount --bind %1/lib /var/lib/PackageKit"
                                              " && mount --bind %1/cache /var/cache/PackageKit")
                                   .arg(m_state.path())));

    QVERIFY(m_polkit.start());
    // Tells the mock to allow actions it has no explicit answer for; the call must get a reply,
    // not an error.
    const QDBusMessage allow = QDBusConnection::systemBus().call(
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.PolicyKit1"),
                                       QStringLiteral("/org/freedesktop/PolicyKit1/Authority"),
                                       QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("AllowUnknown"))
        << true);
    QCOMPARE(allow.type(), QDBusMessage::ReplyMessage);
}

void PackageKitdSmokeTest::cleanupTestCase()
{
    m_polkit.stop();
    if (m_mounted)
        HostCommand::run(QStringLiteral("umount"), {QStringLiteral("/var/lib/PackageKit"), QStringLiteral("/var/cache/PackageKit")});
}

bool PackageKitdSmokeTest::settle(WireLog &wire)
{
    // Up to 15 seconds of event processing for every transaction to be destroyed and the daemon's
    // list to empty.
    return QTest::qWaitFor([&wire] { return wire.settled(); }, 15000);
}

bool PackageKitdSmokeTest::runScenario(Run *run)
{
    // One log serves all steps. After each step settles, its summary is filed under the step's
    // name and the log is cleared, so one step's signals never count for the next.
    WireLog wire;
    bool succeeded = false;

    // The resolve step of the download chain: a forced cache refresh, then
    // a resolve with the repository extension.
    auto *resolve = new ResolveTransaction(QStringList{QStringLiteral("glib2")});
    connect(resolve, &ResolveTransaction::packagesResolved, this, [run](const QStringList &ids) { run->resolved = ids; });
    // Any failed, timed-out or unsettled step ends the scenario with false, leaving the later
    // fields of run unset.
    if (!waitForOutcome(resolve, &succeeded) || !succeeded || !settle(wire))
        return false;
    run->wire.insert(QStringLiteral("resolve"), wire.summary());
    wire.clear();

    auto *simulate = new SimulateTransaction(Target);
    connect(simulate, &SimulateTransaction::packagesUpdated, this, [run](const QStringList &ids) { run->updated = ids; });
    connect(simulate, &SimulateTransaction::packagesRemoved, this, [run](const QStringList &ids) { run->removed = ids; });
    if (!waitForOutcome(simulate, &succeeded) || !succeeded || !settle(wire))
        return false;
    run->wire.insert(QStringLiteral("simulate"), wire.summary());
    wire.clear();

    // What the repository transaction does: list, switch one off, list.
    run->repositories = listRepositories();
    if (run->repositories.isEmpty())
        return false;
    run->disabledRepository = run->repositories.firstKey();
    if (finish(Daemon::repoEnable(run->disabledRepository, false)) != PackageKit::Transaction::ExitSuccess)
        return false;
    run->repositoriesAfter = listRepositories();
    // The three repository calls share one settle and one summary.
    if (!settle(wire))
        return false;
    run->wire.insert(QStringLiteral("repositories"), wire.summary());
    wire.clear();

    // value(0) gives an empty id when nothing was resolved; fakeSpeaksLikePackageKit checks that
    // resolved is non-empty only after the run.
    PackageKit::Transaction *details = Daemon::getDetails(run->resolved.value(0));
    connect(details, &PackageKit::Transaction::details, this,
            [run](const PackageKit::Details &values) { run->detailsSize = values.size(); });
    if (finish(details) != PackageKit::Transaction::ExitSuccess || !settle(wire))
        return false;
    run->wire.insert(QStringLiteral("details"), wire.summary());
    wire.clear();

    // The download step, cancelled once it reports progress.
    auto *download = new DownloadTransaction(Target);
    QSignalSpy progress(download, &DownloadTransaction::progress);
    QSignalSpy cancelled(download, &DownloadTransaction::cancelled);
    QSignalSpy finished(download, &DownloadTransaction::finished);
    download->start();
    // The cancel is sent only after the first progress report; no progress within 15 seconds fails
    // the scenario.
    if (!progress.wait(15000))
        return false;
    download->cancel();
    if (!finished.wait(15000) || !settle(wire))
        return false;
    // Exactly one cancelled signal counts as cancelled.
    run->downloadCancelled = cancelled.count() == 1;
    run->wire.insert(QStringLiteral("download"), wire.summary());
    return true;
}

void PackageKitdSmokeTest::fakeSpeaksLikePackageKit()
{
    Run genuine;
    {
        DaemonProcess packagekitd(QStringLiteral("/usr/libexec/packagekitd"),
                                  {QStringLiteral("--backend"), QStringLiteral("dummy"), QStringLiteral("--disable-timer")});
        QVERIFY(packagekitd.start());
        QVERIFY(packagekitd.waitForName(PackageKitService));
        QVERIFY(QTest::qWaitFor([] { return Daemon::isRunning(); }, 10000));
        const bool ran = runScenario(&genuine);
        // The daemon's log is printed only when the scenario failed.
        if (!ran)
            qWarning().noquote() << packagekitd.log();
        QVERIFY(ran);
        packagekitd.terminate();
        QVERIFY(waitForNameGone(PackageKitService, 10000));
    }
    // Checks on the genuine run: a package was resolved, the upgrade has content, and the switched
    // repository really is off.
    QVERIFY(!genuine.resolved.isEmpty());
    QVERIFY(!genuine.updated.isEmpty() || !genuine.removed.isEmpty());
    QCOMPARE(genuine.repositoriesAfter.value(genuine.disabledRepository), false);

    // The stand-in, told what the dummy backend holds.
    FakePackageKit fake;
    QVERIFY(fake.start());
    QList<FakePackageKit::Repository> repositories;
    for (auto it = genuine.repositories.cbegin(); it != genuine.repositories.cend(); ++it)
        repositories.append({it.key(), QString(), it.value()});
    fake.setRepositories(repositories);
    QList<FakePackageKit::Package> packages;
    for (const QString &id : qAsConst(genuine.resolved))
        packages.append({id, FakePackageKit::InfoInstalled, qint64(genuine.detailsSize), QString()});
    fake.setPackages(packages);
    FakePackageKit::Upgrade upgrade;
    upgrade.updating = genuine.updated;
    upgrade.removing = genuine.removed;
    fake.setUpgrade(upgrade);
    // A stalled download that announces 0, 10 and 20 and then waits, so the scenario's cancel
    // lands on a transaction that is still running.
    FakePackageKit::Answer downloading = FakePackageKit::Answer::stalled();
    downloading.percentages = QList<uint>{0, 10, 20};
    fake.queueAnswer(QStringLiteral("upgrade-system:download"), downloading);
    QVERIFY(QTest::qWaitFor([] { return Daemon::isRunning(); }, 10000));

    Run standIn;
    QVERIFY(runScenario(&standIn));
    fake.stop();

    QCOMPARE(standIn.resolved, genuine.resolved);
    QCOMPARE(standIn.updated, genuine.updated);
    QCOMPARE(standIn.removed, genuine.removed);
    QCOMPARE(standIn.repositories, genuine.repositories);
    QCOMPARE(standIn.repositoriesAfter, genuine.repositoriesAfter);
    QCOMPARE(standIn.detailsSize, genuine.detailsSize);
    QVERIFY(genuine.downloadCancelled);
    QVERIFY(standIn.downloadCancelled);
    for (auto it = genuine.wire.cbegin(); it != genuine.wire.cend(); ++it) {
        const QStringList expected = it.value();
        const QStringList actual = standIn.wire.value(it.key());
        qDebug().noquote() << it.key() << "\n  packagekitd:" << expected << "\n  stand-in:   " << actual;
        QCOMPARE(actual, expected);
    }
}

QTEST_GUILESS_MAIN(PackageKitdSmokeTest)
#include "packagekitdsmoketest.moc"
