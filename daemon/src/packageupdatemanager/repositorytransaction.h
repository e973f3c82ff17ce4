#ifndef KESTRUNE_PACKAGEUPDATES_REPOSITORYTRANSACTION_H
#define KESTRUNE_PACKAGEUPDATES_REPOSITORYTRANSACTION_H

#include "transaction.h"

#include <QMap>
#include <QPointer>
#include <QStringList>
#include <Transaction>

namespace Kestrune {

class SsuIntegration;

namespace PackageUpdates {

// Runs one transaction with the SSU release switched to the target version
// and only the device's own repositories enabled, then puts back what it
// changed. Transactions that allow it get their repositories back as soon
// as they have started; the release is switched back when they end.
//
// Only one repository transaction works at a time: a later one waits until
// every earlier one has put everything back before it looks at the
// repositories.
class RepositoryTransaction : public Transaction
{
    Q_OBJECT

public:
    // tx must have no parent; it becomes a child of this transaction.
    RepositoryTransaction(Transaction *tx, const QString &version, bool restoreRelease,
                          const QStringList &repositories, SsuIntegration *ssu);
    ~RepositoryTransaction() override;

    void start() override;
    void cancel() override;

Q_SIGNALS:
    // About to change the setup; release is the one in force before.
    void changing(const QString &release);
    // About to disable a repository of the user's.
    void disabling(const QString &repoId);
    // Everything this transaction changed is back as it was.
    void changesUndone();

private Q_SLOTS:
    void slotListReposFinished(PackageKit::Transaction::Exit status, uint runtime);
    void slotIsolateRepositoryFinished(PackageKit::Transaction::Exit status, uint runtime);
    void slotRestoreRepositoryFinished(PackageKit::Transaction::Exit status, uint runtime);
    void slotGotRepository(const QString &repoId, const QString &description, bool enabled);
    void slotWrappedTransactionFinished();
    void slotWrappedTransactionFailure(const QString &details);
    void slotRepositoryModificationError(PackageKit::Transaction::Error error, const QString &details);

private:
    void begin();
    QStringList repositoriesToRestore() const;
    void setSsuVersion(const QString &version);
    void restoreSsuVersion();
    void verifyRequired();
    void isolateNext();
    void runWrapped();
    void restoreNext(bool early);
    void abort(const QStringList &details);
    void complete();
    SsuIntegration *ssu();

    QMap<QString, bool> m_states;
    Transaction *m_wrapped;
    bool m_failed = false;
    const QString m_version;
    QString m_savedRelease;
    const bool m_restoreRelease;
    const QStringList m_repositories;
    QString m_currentRepository;
    QStringList m_pending;
    // Held weakly: the owner of the configuration object may go away while
    // this transaction is still putting things back.
    QPointer<SsuIntegration> m_ssu;

    const bool m_earlyRestore;
    bool m_begun = false;
    bool m_wrappedStarted = false;
    bool m_completed = false;
    QString m_abortDetails;
    // Repositories this transaction switched off, so that only those are
    // switched on again.
    QStringList m_switched;
};

} // namespace PackageUpdates
} // namespace Kestrune

#endif // KESTRUNE_PACKAGEUPDATES_REPOSITORYTRANSACTION_H
