// The PackageKit stand-in (tests/fakes/packagekit.py) as the real
// PackageKit-Qt library sees it on the device's bus, driven the way the
// package update method drives PackageKit.

#include "fakepackagekit.h"

#include <Daemon>
#include <Details>
#include <Transaction>

#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

using PackageKit::Daemon;
using PackageKit::Transaction;

// The harness's numbers are PackageKit-Qt's.
#define SAME_NUMBER(name) static_assert(uint(FakePackageKit::name) == uint(Transaction::name), #name)
// Each assertion stops the build if an exit, info or error number of the harness differs from
// PackageKit-Qt's. This lets values cross the bus and be compared directly.
SAME_NUMBER(ExitSuccess);
SAME_NUMBER(ExitFailed);
SAME_NUMBER(ExitCancelled);
SAME_NUMBER(InfoInstalled);
SAME_NUMBER(InfoAvailable);
SAME_NUMBER(InfoNormal);
SAME_NUMBER(InfoDownloading);
SAME_NUMBER(InfoUpdating);
SAME_NUMBER(InfoInstalling);
SAME_NUMBER(InfoRemoving);
SAME_NUMBER(InfoFinished);
SAME_NUMBER(ErrorInternalError);
SAME_NUMBER(ErrorPackageNotFound);
SAME_NUMBER(ErrorPackageDownloadFailed);
SAME_NUMBER(ErrorTransactionError);
SAME_NUMBER(ErrorTransactionCancelled);
SAME_NUMBER(ErrorRepoNotFound);
SAME_NUMBER(ErrorNoDistroUpgradeData);
SAME_NUMBER(ErrorNoSpaceOnDevice);
SAME_NUMBER(ErrorCannotDisableRepository);
#undef SAME_NUMBER

namespace {

const QString Target = QStringLiteral("kovra-configuration-kovra-one");
// The flags of a simulated upgrade; the download calls use TransactionFlagOnlyTrusted alone.
const auto SimulateFlags = Transaction::TransactionFlagOnlyTrusted | Transaction::TransactionFlagSimulate;

// What one PackageKit-Qt transaction reported until it finished.
struct Outcome {
    // Stays ExitUnknown when the transaction did not finish in time.
    Transaction::Exit exit = Transaction::ExitUnknown;
    QStringList packages;  // "info packageId"
    // Keyed by package id, so a second Details for the same id replaces the first.
    QMap<QString, qulonglong> sizes;  // Details: package id -> size
    QMap<QString, bool> repositories;
    QList<Transaction::Error> errors;
    QStringList errorTexts;
    // Only percentages seen while the status is StatusDownload, with consecutive repeats folded.
    QList<uint> downloadPercentages;
    bool finished = false;
};

// Records everything one PackageKit-Qt transaction emits until it finishes; it must be made before
// control returns to the event loop, or early signals are lost.
class Observer : public QObject
{
public:
    explicit Observer(Transaction *transaction)
        : m_transaction(transaction)
    {
        connect(transaction, &Transaction::package, this, [this](Transaction::Info info, const QString &id) {
            m_outcome.packages.append(QString::number(info) + QLatin1Char(' ') + id);
        });
        connect(transaction, &Transaction::details, this, [this](const PackageKit::Details &details) {
            m_outcome.sizes.insert(details.packageId(), details.size());
        });
        connect(transaction, &Transaction::repoDetail, this, [this](const QString &id, const QString &, bool enabled) {
            m_outcome.repositories.insert(id, enabled);
        });
        connect(transaction, &Transaction::errorCode, this, [this](Transaction::Error error, const QString &text) {
            m_outcome.errors.append(error);
            m_outcome.errorTexts.append(text);
        });
        // PackageKit-Qt may announce one percentage more than once.
        connect(transaction, &Transaction::percentageChanged, this, [this] {
            // The QPointer is null once PackageKit-Qt has deleted the transaction, which it does
            // after Destroy.
            if (!m_transaction || m_transaction->status() != Transaction::StatusDownload)
                return;
            QList<uint> &percentages = m_outcome.downloadPercentages;
            // Reads percentage() when the change is handled, so the value may differ from the one
            // that triggered it; equal values in a row are stored once.
            if (percentages.isEmpty() || percentages.last() != m_transaction->percentage())
                percentages.append(m_transaction->percentage());
        });
        connect(transaction, &Transaction::finished, this, [this](Transaction::Exit exit) {
            m_outcome.exit = exit;
            m_outcome.finished = true;
        });
    }

    // Returns what was collected even after a timeout, with finished false and exit still
    // ExitUnknown, so the caller's comparisons report the failure.
    Outcome wait(int timeoutMs = 10000)
    {
        if (!QTest::qWaitFor([this] { return m_outcome.finished; }, timeoutMs))
            qWarning() << "transaction did not finish";
        return m_outcome;
    }

    Transaction *transaction() const { return m_transaction; }

private:
    QPointer<Transaction> m_transaction;
    Outcome m_outcome;
};

// The Observer lives only for this call; the transaction must come fresh from a Daemon call so
// that none of its signals have been handled yet.
Outcome run(Transaction *transaction)
{
    Observer observer(transaction);
    return observer.wait();
}

// Same format as Observer's package entries, so expected lists compare as strings.
QString info(Transaction::Info info, const QString &id)
{
    return QString::number(info) + QLatin1Char(' ') + id;
}

} // namespace

class PackageKitFakeTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void daemonProperties();
    void resolve_data();
    void resolve();
    void querySizes_data();
    void querySizes();
    void simulateUpgrade();
    void downloadUpgrade();
    void otherTarget();
    void getDetailsAndUpdates();
    void repositories();
    void answers();
    void cancelStalled();
    void finishStalled();
    void otherClientTransaction();
    void transactionListHoldsCommittedTransactions();
    void oneAtATime();

private:
    FakePackageKit m_packageKit;
};

void PackageKitFakeTest::initTestCase()
{
    QVERIFY(m_packageKit.start());
    QVERIFY(QTest::qWaitFor([] { return Daemon::isRunning(); }, 10000));
}

void PackageKitFakeTest::init()
{
    m_packageKit.setOneAtATime(false);
    m_packageKit.clearAnswers();
    m_packageKit.setRepositories({{QStringLiteral("adaptation0"), QStringLiteral("Adaptation"), true},
                                  {QStringLiteral("apps"), QStringLiteral("Applications"), true},
                                  {QStringLiteral("extra"), QStringLiteral("User's extra"), false}});
    m_packageKit.setPackages({{QStringLiteral("kernel;1.0;armv7hl;adaptation0"), FakePackageKit::InfoInstalled, 5000, QStringLiteral("Kernel")},
                              {QStringLiteral("browser;2.1;armv7hl;apps"), FakePackageKit::InfoInstalled, 7000, QStringLiteral("Browser")},
                              {QStringLiteral("browser;2.2;armv7hl;apps"), FakePackageKit::InfoAvailable, 7100, QStringLiteral("Browser")}});
    FakePackageKit::Upgrade upgrade;
    upgrade.downloadSize = 1000;
    upgrade.installSize = 3000;
    upgrade.removeSize = 500;
    upgrade.updating = QStringList{QStringLiteral("kernel;1.1;armv7hl;adaptation0")};
    upgrade.removing = QStringList{QStringLiteral("browser;2.1;armv7hl;apps")};
    upgrade.percentages = {0, 40, 99, 100};
    m_packageKit.setUpgrade(upgrade);
    QVERIFY(m_packageKit.waitForIdle());
    m_packageKit.clearCalls();
}

void PackageKitFakeTest::cleanupTestCase()
{
    m_packageKit.stop();
}

void PackageKitFakeTest::daemonProperties()
{
    Daemon *daemon = Daemon::global();
    QCOMPARE(daemon->backendName(), QStringLiteral("kovra"));
    QCOMPARE(daemon->versionMajor(), 1u);
    QVERIFY(!daemon->locked());
    for (const Transaction::Role role : {Transaction::RoleResolve, Transaction::RoleGetDetails, Transaction::RoleGetUpdates,
                                         Transaction::RoleUpgradeSystem, Transaction::RoleGetRepoList,
                                         Transaction::RoleRepoEnable, Transaction::RoleRepoSetData,
                                         Transaction::RoleRefreshCache, Transaction::RoleDownloadPackages})
        QVERIFY2(daemon->roles() & role, qPrintable(QString::number(role)));
    QVERIFY(daemon->filters() & Transaction::FilterNotSource);
}

void PackageKitFakeTest::resolve_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<Transaction::Filters>("filters");
    QTest::addColumn<QStringList>("packages");

    // The platform's extension puts the repository into the data field.
    QTest::newRow("repository in data") << QStringList{QStringLiteral("ext::data:repo"), QStringLiteral("kernel")}
                                        << Transaction::Filters(Transaction::FilterNotSource)
                                        << QStringList{info(Transaction::InfoInstalled, QStringLiteral("kernel;1.0;armv7hl;adaptation0"))};
    // Without the extension, the data field of an installed package reads installed instead of its
    // repository.
    QTest::newRow("installed in data") << QStringList{QStringLiteral("kernel")}
                                       << Transaction::Filters(Transaction::FilterNotSource)
                                       << QStringList{info(Transaction::InfoInstalled, QStringLiteral("kernel;1.0;armv7hl;installed"))};
    QTest::newRow("installed and available")
        << QStringList{QStringLiteral("ext::data:repo"), QStringLiteral("browser")}
        << Transaction::Filters(Transaction::FilterNotSource)
        << QStringList{info(Transaction::InfoInstalled, QStringLiteral("browser;2.1;armv7hl;apps")),
                       info(Transaction::InfoAvailable, QStringLiteral("browser;2.2;armv7hl;apps"))};
    // FilterInstalled drops the available browser 2.2.
    QTest::newRow("installed only") << QStringList{QStringLiteral("ext::data:repo"), QStringLiteral("browser")}
                                    << Transaction::Filters(Transaction::FilterInstalled)
                                    << QStringList{info(Transaction::InfoInstalled, QStringLiteral("browser;2.1;armv7hl;apps"))};
    // An unknown name still succeeds, with no packages.
    QTest::newRow("unknown name") << QStringList{QStringLiteral("ext::data:repo"), QStringLiteral("nothing")}
                                  << Transaction::Filters(Transaction::FilterNotSource) << QStringList{};
}

void PackageKitFakeTest::resolve()
{
    QFETCH(QStringList, names);
    QFETCH(Transaction::Filters, filters);
    QFETCH(QStringList, packages);

    const Outcome outcome = run(Daemon::resolve(names, filters));
    QCOMPARE(outcome.exit, Transaction::ExitSuccess);
    QCOMPARE(outcome.packages, packages);
    const QStringList calls = m_packageKit.callTexts({QStringLiteral("Resolve")});
    QCOMPARE(calls, QStringList{QStringLiteral("Resolve(%1, [%2])").arg(qulonglong(filters)).arg(names.join(QStringLiteral(", ")))});
}

void PackageKitFakeTest::querySizes_data()
{
    QTest::addColumn<qint64>("downloadSize");
    QTest::addColumn<QStringList>("reported");

    QTest::newRow("all three") << qint64(1000) << QStringList{QStringLiteral("::DOWNLOAD"), QStringLiteral("::INSTALL"), QStringLiteral("::REMOVE")};
    QTest::newRow("no download size") << qint64(-1) << QStringList{QStringLiteral("::INSTALL"), QStringLiteral("::REMOVE")};
}

void PackageKitFakeTest::querySizes()
{
    QFETCH(qint64, downloadSize);
    QFETCH(QStringList, reported);

    FakePackageKit::Upgrade upgrade;
    upgrade.downloadSize = downloadSize;
    upgrade.installSize = 3000;
    upgrade.removeSize = 500;
    m_packageKit.setUpgrade(upgrade);

    // The ext::query-sizes: prefix on the target makes the simulated upgrade report its sizes as
    // Details under ::DOWNLOAD, ::INSTALL and ::REMOVE, which land in sizes.
    const Outcome outcome = run(Daemon::upgradeSystem(QStringLiteral("ext::query-sizes:") + Target,
                                                      Transaction::UpgradeKindComplete, SimulateFlags));
    QCOMPARE(outcome.exit, Transaction::ExitSuccess);
    QCOMPARE(outcome.sizes.size(), reported.size());
    for (const QString &id : reported)
        QVERIFY2(outcome.sizes.contains(id), qPrintable(id));
    if (downloadSize >= 0)
        QCOMPARE(outcome.sizes.value(QStringLiteral("::DOWNLOAD")), qulonglong(downloadSize));
    QCOMPARE(outcome.sizes.value(QStringLiteral("::INSTALL")), 3000ull);
    QCOMPARE(outcome.sizes.value(QStringLiteral("::REMOVE")), 500ull);
    // The logged numbers are the flags and upgrade kind as PackageKit-Qt sends them for
    // SimulateFlags and UpgradeKindComplete.
    QCOMPARE(m_packageKit.callTexts({QStringLiteral("UpgradeSystem")}),
             QStringList{QStringLiteral("UpgradeSystem(6, ext::query-sizes:%1, 3)").arg(Target)});
}

void PackageKitFakeTest::simulateUpgrade()
{
    // The model upgrade's updating list comes back as InfoUpdating and its removing list as
    // InfoRemoving, in that order.
    const Outcome outcome = run(Daemon::upgradeSystem(Target, Transaction::UpgradeKindComplete, SimulateFlags));
    QCOMPARE(outcome.exit, Transaction::ExitSuccess);
    QCOMPARE(outcome.packages, (QStringList{info(Transaction::InfoUpdating, QStringLiteral("kernel;1.1;armv7hl;adaptation0")),
                                            info(Transaction::InfoRemoving, QStringLiteral("browser;2.1;armv7hl;apps"))}));
    // No StatusDownload is seen during this simulation, so no percentages are collected.
    QVERIFY(outcome.downloadPercentages.isEmpty());
}

void PackageKitFakeTest::downloadUpgrade()
{
    Transaction *transaction = Daemon::upgradeSystem(Target, Transaction::UpgradeKindMinimal,
                                                     Transaction::TransactionFlagOnlyTrusted);
    QSignalSpy destroyed(transaction, &QObject::destroyed);
    const Outcome outcome = run(transaction);
    QCOMPARE(outcome.exit, Transaction::ExitSuccess);
    QCOMPARE(outcome.downloadPercentages, (QList<uint>{0, 40, 99, 100}));
    QCOMPARE(m_packageKit.callTexts({QStringLiteral("UpgradeSystem")}),
             QStringList{QStringLiteral("UpgradeSystem(2, %1, 1)").arg(Target)});
    // Destroy follows Finished; PackageKit-Qt lets go of the transaction then.
    QVERIFY(destroyed.wait(5000) || destroyed.count() == 1);
}

void PackageKitFakeTest::otherTarget()
{
    const Outcome outcome = run(Daemon::upgradeSystem(QStringLiteral("other-distro"), Transaction::UpgradeKindComplete,
                                                      SimulateFlags));
    QCOMPARE(outcome.exit, Transaction::ExitFailed);
    QCOMPARE(outcome.errors, QList<Transaction::Error>{Transaction::ErrorNoDistroUpgradeData});
}

void PackageKitFakeTest::getDetailsAndUpdates()
{
    const Outcome details = run(Daemon::getDetails(QStringList{QStringLiteral("kernel;1.0;armv7hl;adaptation0")}));
    QCOMPARE(details.exit, Transaction::ExitSuccess);
    // The size in Details is the one given with the package in init().
    QCOMPARE(details.sizes.value(QStringLiteral("kernel;1.0;armv7hl;adaptation0")), 5000ull);

    const Outcome updates = run(Daemon::getUpdates());
    QCOMPARE(updates.exit, Transaction::ExitSuccess);
    // GetUpdates lists the model upgrade's updating packages, here with InfoNormal.
    QCOMPARE(updates.packages, QStringList{info(Transaction::InfoNormal, QStringLiteral("kernel;1.1;armv7hl;adaptation0"))});
}

void PackageKitFakeTest::repositories()
{
    const Outcome listed = run(Daemon::getRepoList(Transaction::FilterNone));
    QCOMPARE(listed.exit, Transaction::ExitSuccess);
    const QMap<QString, bool> expected{{QStringLiteral("adaptation0"), true},
                                       {QStringLiteral("apps"), true},
                                       {QStringLiteral("extra"), false}};
    QCOMPARE(listed.repositories, expected);

    QCOMPARE(run(Daemon::repoEnable(QStringLiteral("apps"), false)).exit, Transaction::ExitSuccess);
    QCOMPARE(run(Daemon::repoEnable(QStringLiteral("extra"), true)).exit, Transaction::ExitSuccess);
    QCOMPARE(m_packageKit.repositoryStates().value(QStringLiteral("apps")), false);
    QCOMPARE(m_packageKit.repositoryStates().value(QStringLiteral("extra")), true);

    // An unknown id fails with ErrorRepoNotFound.
    const Outcome unknown = run(Daemon::repoEnable(QStringLiteral("nowhere"), false));
    QCOMPARE(unknown.exit, Transaction::ExitFailed);
    QCOMPARE(unknown.errors, QList<Transaction::Error>{Transaction::ErrorRepoNotFound});

    // A switch scripted to fail leaves the repository as it was.
    m_packageKit.failNext(QStringLiteral("repo-enable:adaptation0"), 1, FakePackageKit::ErrorCannotDisableRepository,
                          QStringLiteral("busy"));
    // failNext scripted one failure for the key repo-enable:adaptation0 with the given error and
    // text; adaptation0 must stay enabled.
    const Outcome refused = run(Daemon::repoEnable(QStringLiteral("adaptation0"), false));
    QCOMPARE(refused.exit, Transaction::ExitFailed);
    QCOMPARE(refused.errorTexts, QStringList{QStringLiteral("busy")});
    QCOMPARE(m_packageKit.repositoryStates().value(QStringLiteral("adaptation0")), true);

    QCOMPARE(run(Daemon::repoSetData(QStringLiteral("apps"), QStringLiteral("refresh-now"), QStringLiteral("true"))).exit,
             Transaction::ExitSuccess);
    // Every switch is logged in order, including the unknown and the refused ones, alongside
    // RepoSetData.
    QCOMPARE(m_packageKit.callTexts({QStringLiteral("RepoEnable"), QStringLiteral("RepoSetData")}),
             (QStringList{QStringLiteral("RepoEnable(apps, false)"), QStringLiteral("RepoEnable(extra, true)"),
                          QStringLiteral("RepoEnable(nowhere, false)"), QStringLiteral("RepoEnable(adaptation0, false)"),
                          QStringLiteral("RepoSetData(apps, refresh-now, true)")}));
}

void PackageKitFakeTest::answers()
{
    // Queued answers of a narrowed key come first, then its default, then
    // the model; other uses of the role keep the model's answer.
    m_packageKit.failNext(QStringLiteral("upgrade-system:download"), 2, FakePackageKit::ErrorPackageDownloadFailed,
                          QStringLiteral("mirror gone"));
    FakePackageKit::Answer halfway;
    halfway.percentages = QList<uint>{10, 50};
    m_packageKit.setDefaultAnswer(QStringLiteral("upgrade-system:download"), halfway);
    FakePackageKit::Answer onePackage;
    onePackage.packages = QList<QPair<uint, QString>>{{FakePackageKit::InfoRemoving, QStringLiteral("x;1;noarch;apps")}};
    // Queued on the role's key without narrowing, so only the simulation, which has no narrowed
    // answers, takes it.
    m_packageKit.queueAnswer(QStringLiteral("upgrade-system"), onePackage);

    // Traced order: the simulation takes the queued single package, the first two downloads take
    // the scripted failures, the third takes the default halfway answer, and the second simulation
    // falls back to the model.
    const Outcome simulated = run(Daemon::upgradeSystem(Target, Transaction::UpgradeKindComplete, SimulateFlags));
    QCOMPARE(simulated.packages, QStringList{info(Transaction::InfoRemoving, QStringLiteral("x;1;noarch;apps"))});

    // Each of the two scripted failures is used up by one download attempt.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const Outcome failed = run(Daemon::upgradeSystem(Target, Transaction::UpgradeKindMinimal,
                                                         Transaction::TransactionFlagOnlyTrusted));
        QCOMPARE(failed.exit, Transaction::ExitFailed);
        QCOMPARE(failed.errors, QList<Transaction::Error>{Transaction::ErrorPackageDownloadFailed});
        QCOMPARE(failed.errorTexts, QStringList{QStringLiteral("mirror gone")});
    }
    const Outcome succeeded = run(Daemon::upgradeSystem(Target, Transaction::UpgradeKindMinimal,
                                                        Transaction::TransactionFlagOnlyTrusted));
    QCOMPARE(succeeded.exit, Transaction::ExitSuccess);
    // The default answer replaces the model's percentages: 10 and 50 instead of 0, 40, 99 and 100.
    QCOMPARE(succeeded.downloadPercentages, (QList<uint>{10, 50}));

    const Outcome simulatedAgain = run(Daemon::upgradeSystem(Target, Transaction::UpgradeKindComplete, SimulateFlags));
    // The queued answer was used once, so the model's update and removal are back.
    QCOMPARE(simulatedAgain.packages.size(), 2);
}

void PackageKitFakeTest::cancelStalled()
{
    // A stalled answer reports its percentages and then holds the transaction open until it is
    // cancelled or finished on request.
    FakePackageKit::Answer stall = FakePackageKit::Answer::stalled();
    stall.percentages = QList<uint>{5, 30};
    m_packageKit.queueAnswer(QStringLiteral("upgrade-system:download"), stall);

    Observer observer(Daemon::upgradeSystem(Target, Transaction::UpgradeKindMinimal, Transaction::TransactionFlagOnlyTrusted));
    QVERIFY(QTest::qWaitFor([&] { return observer.transaction() && observer.transaction()->percentage() == 30; }, 5000));
    QCOMPARE(m_packageKit.transactionList().size(), 1);
    observer.transaction()->cancel();
    const Outcome outcome = observer.wait();
    // A cancel ends with ExitCancelled and one ErrorTransactionCancelled, and both percentages
    // were collected before it.
    QCOMPARE(outcome.exit, Transaction::ExitCancelled);
    QCOMPARE(outcome.errors, QList<Transaction::Error>{Transaction::ErrorTransactionCancelled});
    QCOMPARE(outcome.downloadPercentages, (QList<uint>{5, 30}));
    QCOMPARE(m_packageKit.callTexts({QStringLiteral("Cancel")}), QStringList{QStringLiteral("Cancel()")});
    QVERIFY(m_packageKit.waitForIdle());
}

void PackageKitFakeTest::finishStalled()
{
    m_packageKit.queueAnswer(QStringLiteral("refresh-cache"), FakePackageKit::Answer::stalled());
    Observer observer(Daemon::refreshCache(true));
    QVERIFY(QTest::qWaitFor([&] { return m_packageKit.transactionList().size() == 1; }, 5000));
    // finishStalled returns how many held transactions of the role it ended: none for resolve, and
    // the one refresh for refresh-cache, ended with the given exit that the observer sees.
    QCOMPARE(m_packageKit.finishStalled(QStringLiteral("resolve")), 0);
    QCOMPARE(m_packageKit.finishStalled(QStringLiteral("refresh-cache"), FakePackageKit::ExitFailed), 1);
    QCOMPARE(observer.wait().exit, Transaction::ExitFailed);
}

void PackageKitFakeTest::otherClientTransaction()
{
    // The spy is made before the other transaction starts, so its first list change is caught.
    QSignalSpy listChanged(Daemon::global(), &Daemon::transactionListChanged);
    const QString path = m_packageKit.startOtherTransaction(QStringLiteral("refresh-cache"));
    QVERIFY(path.startsWith(QLatin1Char('/')));
    QVERIFY(listChanged.wait(5000));
    QCOMPARE(listChanged.last().value(0).toStringList(), QStringList{path});

    // What the download transaction does to learn another client's role.
    // PackageKit-Qt deletes it when PackageKit destroys the transaction.
    QPointer<Transaction> other = new Transaction(QDBusObjectPath(path));
    // The role may not be known yet when the proxy is made; it then arrives through roleChanged.
    if (other->role() == Transaction::RoleUnknown) {
        QSignalSpy roleChanged(other.data(), &Transaction::roleChanged);
        QVERIFY(roleChanged.wait(5000));
    }
    QCOMPARE(other->role(), Transaction::RoleRefreshCache);

    QSignalSpy finished(other.data(), &Transaction::finished);
    m_packageKit.finishOtherTransaction(path);
    QVERIFY(finished.wait(5000));
    QCOMPARE(finished.first().value(0).value<Transaction::Exit>(), Transaction::ExitSuccess);
    // The list must empty, and PackageKit-Qt must delete the proxy, which the QPointer shows by
    // turning null.
    QVERIFY(QTest::qWaitFor([&] { return listChanged.last().value(0).toStringList().isEmpty(); }, 5000));
    QVERIFY(QTest::qWaitFor([&] { return other.isNull(); }, 5000));

    // One with a duration ends by itself.
    m_packageKit.startOtherTransaction(QStringLiteral("install-packages"), 100);
    QVERIFY(m_packageKit.waitForIdle(5000));
    // Calls of the test's control interface are not PackageKit calls; the
    // proxy for the other client's transaction may set its hints like any
    // other PackageKit-Qt transaction.
    for (const FakePackageKit::Call &call : m_packageKit.calls())
        QCOMPARE(call.text(), QStringLiteral("SetHints([supports-plural-signals=true])"));
}

void PackageKitFakeTest::transactionListHoldsCommittedTransactions()
{
    // A running upgrade is listed first, another client's transaction after
    // it, and each leaves the list when it finishes.
    m_packageKit.queueAnswer(QStringLiteral("upgrade-system:download"), FakePackageKit::Answer::stalled());
    QSignalSpy listChanged(Daemon::global(), &Daemon::transactionListChanged);
    // The stalled download stays in the list, so the first non-empty list change names only it.
    Observer observer(Daemon::upgradeSystem(Target, Transaction::UpgradeKindMinimal, Transaction::TransactionFlagOnlyTrusted));
    QVERIFY(QTest::qWaitFor([&] { return !listChanged.isEmpty() && !listChanged.last().value(0).toStringList().isEmpty(); }, 5000));
    const QStringList own = listChanged.last().value(0).toStringList();
    QCOMPARE(own.size(), 1);
    QCOMPARE(observer.transaction()->tid().path(), own.first());

    const QString other = m_packageKit.startOtherTransaction(QStringLiteral("repo-enable"));
    QVERIFY(QTest::qWaitFor([&] { return listChanged.last().value(0).toStringList().size() == 2; }, 5000));
    // Both lists keep start order: the own transaction first, the other one second.
    QCOMPARE(listChanged.last().value(0).toStringList(), (QStringList{own.first(), other}));
    QCOMPARE(m_packageKit.transactionList(), (QStringList{own.first(), other}));

    observer.transaction()->cancel();
    QCOMPARE(observer.wait().exit, Transaction::ExitCancelled);
    // The cancelled upgrade has left the list by the time it finishes, while the other stays until
    // it is finished too.
    QCOMPARE(m_packageKit.transactionList(), QStringList{other});
    m_packageKit.finishOtherTransaction(other);
    QVERIFY(m_packageKit.waitForIdle());

    const QList<FakePackageKit::Call> calls = m_packageKit.calls();
    QVERIFY(!calls.isEmpty());
    // The log starts with CreateTransaction, SetHints and the UpgradeSystem call, and ends with
    // the Cancel, which carries the upgrade's object path and role.
    QCOMPARE(calls.first().method, QStringLiteral("CreateTransaction"));
    QCOMPARE(calls.value(1).text(), QStringLiteral("SetHints([supports-plural-signals=true])"));
    QCOMPARE(calls.value(2).text(), QStringLiteral("UpgradeSystem(2, %1, 1)").arg(Target));
    QCOMPARE(calls.last().method, QStringLiteral("Cancel"));
    QCOMPARE(calls.last().object, own.first());
    QCOMPARE(calls.last().role, QStringLiteral("upgrade-system"));
}

void PackageKitFakeTest::oneAtATime()
{
    // A repository switch handed in while the upgrade runs waits for it.
    m_packageKit.setOneAtATime(true);
    m_packageKit.queueAnswer(QStringLiteral("upgrade-system:download"), FakePackageKit::Answer::stalled());
    Observer upgrade(Daemon::upgradeSystem(Target, Transaction::UpgradeKindMinimal, Transaction::TransactionFlagOnlyTrusted));
    QVERIFY(QTest::qWaitFor([&] { return m_packageKit.transactionList().size() == 1; }, 5000));
    Observer repoSwitch(Daemon::repoEnable(QStringLiteral("apps"), false));
    QVERIFY(QTest::qWaitFor([&] { return m_packageKit.transactionList().size() == 2; }, 5000));
    // A short pause, so that a switch which ran early would show before the status and state are
    // read.
    QTest::qWait(100);
    // The held switch reports StatusWait, and apps keeps its enabled state.
    QCOMPARE(repoSwitch.transaction()->status(), Transaction::StatusWait);
    QCOMPARE(m_packageKit.repositoryStates().value(QStringLiteral("apps")), true);

    upgrade.transaction()->cancel();
    QCOMPARE(upgrade.wait().exit, Transaction::ExitCancelled);
    QCOMPARE(repoSwitch.wait().exit, Transaction::ExitSuccess);
    QCOMPARE(m_packageKit.repositoryStates().value(QStringLiteral("apps")), false);
}

QTEST_GUILESS_MAIN(PackageKitFakeTest)
#include "packagekitfaketest.moc"
