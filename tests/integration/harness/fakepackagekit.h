#ifndef FAKEPACKAGEKIT_H
#define FAKEPACKAGEKIT_H

#include "mockservice.h"

#include <QDBusMessage>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

// The PackageKit daemon "org.freedesktop.PackageKit" at
// "/org/freedesktop/PackageKit" on the device's system bus, stood in for by
// tests/fakes/packagekit.py (python-dbusmock). It speaks PackageKit's own bus
// interface, so the update daemon drives it through the real PackageKit-Qt
// library: CreateTransaction hands out transaction objects, which announce
// their properties with PropertiesChanged and end with Finished and Destroy;
// committed transactions show in GetTransactionList and
// TransactionListChanged.
//
// Behind the interface sits a small model of the platform's backend:
// - a repository list (GetRepoList, RepoEnable, RepoSetData act on it);
// - a package database (Resolve, GetDetails, DownloadPackages); Resolve
//   reports the repository in the data field of the package id when
//   "ext::data:repo" is among the names, "installed" otherwise;
// - one system upgrade for "kovra-configuration-MODEL" targets:
//   "ext::query-sizes:TARGET" reports its sizes as Details with the ids
//   "::DOWNLOAD", "::INSTALL" and "::REMOVE", a simulated upgrade reports its
//   packages, a real one reports download progress and the packages it
//   downloads. Any other target fails with ErrorNoDistroUpgradeData.
// Tests change what the next transactions answer (answers, below), start a
// transaction of another client, and read back every call in order.
//
// PackageKit-Qt itself, as seen against this and packagekitd: it sends
// SetHints(["supports-plural-signals=true"]) on every transaction object it
// makes (those of other clients too), deletes its Transaction objects when
// PackageKit sends Destroy, and may announce one percentage more than once.
//
// Only for use inside the device sandbox, where the system bus is private.
class FakePackageKit
{
public:
    // Numbers on the wire, as PackageKit-Qt's enumerations have them.
    enum Exit : uint { ExitSuccess = 1, ExitFailed = 2, ExitCancelled = 3 };
    enum Info : uint {
        InfoInstalled = 1,
        InfoAvailable = 2,
        InfoNormal = 5,
        InfoDownloading = 10,
        InfoUpdating = 11,
        InfoInstalling = 12,
        InfoRemoving = 13,
        InfoFinished = 18,
    };
    enum Error : uint {
        ErrorInternalError = 4,
        ErrorPackageNotFound = 8,
        ErrorPackageDownloadFailed = 10,
        ErrorTransactionError = 16,
        ErrorTransactionCancelled = 17,
        ErrorRepoNotFound = 19,
        ErrorNoDistroUpgradeData = 44,
        ErrorNoSpaceOnDevice = 46,
        ErrorCannotDisableRepository = 54,
    };

    struct Repository {
        QString id;
        QString description;
        bool enabled = true;
    };

    // A package of the backend's database. The data field of the id is the
    // repository it comes from ("name;version;arch;repository").
    struct Package {
        QString id;
        uint info = InfoInstalled;
        qint64 size = 0;
        QString summary;
    };

    // The system upgrade the backend offers.
    struct Upgrade {
        // The accepted target; empty accepts every "kovra-configuration-" one.
        QString distroId;
        // Reported by the size query; a negative size is left out of the
        // answer altogether.
        qint64 downloadSize = 0;
        qint64 installSize = 0;
        qint64 removeSize = 0;
        // Package ids the simulated upgrade reports as updating and removing;
        // the real upgrade reports the updating ones as downloading, one a
        // progress step.
        QStringList updating;
        QStringList removing;
        // Percentages the real upgrade reports while its status is download.
        QList<uint> percentages{0, 25, 50, 75, 100};
    };

    // What one transaction answers instead of the model. Unset parts keep
    // the model's answer.
    struct Answer {
        // Package signals, as (info, package id); replace the model's.
        std::optional<QList<QPair<uint, QString>>> packages;
        // Details signals (a{sv} with "package-id", "size", ...); replace
        // the model's.
        std::optional<QList<QVariantMap>> details;
        // Download percentages; replace the model's.
        std::optional<QList<uint>> percentages;
        // ErrorCode sent before Finished; 0 sends none.
        uint errorCode = 0;
        QString errorDetails;
        // Exit of Finished; 0 means ExitFailed with an error code set and
        // ExitSuccess otherwise.
        uint exit = 0;
        // Sends its progress and signals, then never finishes on its own:
        // only Cancel (ErrorTransactionCancelled, then ExitCancelled) or
        // finishStalled() ends it.
        bool stall = false;
        // Time the transaction takes before it finishes.
        int durationMs = 0;

        static Answer failure(uint code, const QString &details);
        static Answer stalled();
    };

    // A call received, on the daemon object or on a transaction.
    struct Call {
        QString object;   // "/org/freedesktop/PackageKit" or a transaction path
        QString role;     // PackageKit's role name of the transaction, e.g. "upgrade-system"
        QString method;   // e.g. "UpgradeSystem"
        QVariantList arguments;

        // "UpgradeSystem(6, ext::query-sizes:kovra-configuration-kovra-one, 1)":
        // numbers in decimal, booleans as true/false, lists as [a, b].
        QString text() const;
    };

    FakePackageKit();
    ~FakePackageKit();

    FakePackageKit(const FakePackageKit &) = delete;
    FakePackageKit &operator=(const FakePackageKit &) = delete;

    // Starts the fake and waits until it owns "org.freedesktop.PackageKit".
    // It begins with no repositories, no packages, an upgrade with sizes 0
    // and no packages, and no answers.
    bool start();
    void stop();

    // Whether a committed transaction waits in a queue (Status "wait", but
    // listed) until every earlier one has finished, as packagekitd runs them
    // with a backend that cannot run transactions in parallel. Off at start:
    // every transaction runs at once, as with packagekitd's dummy backend.
    void setOneAtATime(bool enabled);

    // The backend's model.
    void setRepositories(const QList<Repository> &repositories);
    QList<Repository> repositories() const;
    // Enabled state by id; ids the fake does not hold are missing.
    QMap<QString, bool> repositoryStates() const;
    void setPackages(const QList<Package> &packages);
    void setUpgrade(const Upgrade &upgrade);

    // Answers, keyed by PackageKit's role name ("upgrade-system", "resolve",
    // "refresh-cache", "get-repo-list", "repo-enable", "repo-set-data",
    // "get-details", "get-updates", "download-packages", ...), optionally
    // narrowed by a qualifier after a colon:
    // - "upgrade-system:query-sizes", "upgrade-system:simulate" and
    //   "upgrade-system:download" (the real upgrade) for the backend's three
    //   uses of UpgradeSystem;
    // - "repo-enable:REPOSITORY-ID" for switching one repository.
    // A transaction takes the first queued answer of its narrowed key, else
    // of its role, else the default of its narrowed key, else of its role,
    // else the model's answer. A failed repo-enable leaves the repository as
    // it was.
    void queueAnswer(const QString &key, const Answer &answer, int count = 1);
    void setDefaultAnswer(const QString &key, const Answer &answer);
    // The next count transactions of key fail with the error; those after
    // them answer as before.
    void failNext(const QString &key, int count, uint errorCode, const QString &details);
    void clearAnswers();

    // Ends the stalled transactions of a key (a role, or a role with its
    // qualifier) with the given exit. Returns how many it ended.
    int finishStalled(const QString &key, uint exit = ExitSuccess);

    // A transaction of another client with a role by name, committed at
    // once: it joins the transaction list (TransactionListChanged) and
    // finishes after durationMs, or with a negative duration only when
    // finished by finishOtherTransaction(). Returns its object path.
    QString startOtherTransaction(const QString &role, int durationMs = -1);
    void finishOtherTransaction(const QString &path, uint exit = ExitSuccess);

    // The committed, unfinished transactions, as GetTransactionList answers.
    QStringList transactionList() const;

    // Every call on the PackageKit interfaces of the daemon and its
    // transactions since start or clearCalls(), in order of arrival.
    // Property reads are not recorded.
    QList<Call> calls() const;
    // The texts of the calls, only those of the given methods if any.
    QStringList callTexts(const QStringList &methods = {}) const;
    void clearCalls();
    // Waits until count calls of the method have arrived in all.
    bool waitForCalls(const QString &method, int count = 1, int timeoutMs = 15000) const;
    // Waits until no transaction runs.
    bool waitForIdle(int timeoutMs = 15000) const;

private:
    QDBusMessage control(const QString &method, const QVariantList &arguments = {}) const;

    MockService m_service;
};

#endif // FAKEPACKAGEKIT_H
