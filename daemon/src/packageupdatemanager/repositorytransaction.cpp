/*
 * Runs the wrapped transaction inside the repository gate. begin() saves and switches the SSU
 * release and lists every repository; verifyRequired() has SSU enable the missing required ones;
 * isolateNext() then disables each other enabled repository, one PackageKit request at a time.
 * runWrapped() starts the wrapped transaction, and restoreNext() switches back only what
 * m_switched records, either without waiting (early restore) or one after another once it ends.
 * Every path ends in complete(), which runs once, puts the release back when due, leaves the gate
 * and emits the closing signals.
 */
#include "repositorytransaction.h"

#include "repositorygate.h"
#include "ssuintegration.h"

#include <Daemon>
#include <QDebug>

namespace Kestrune {
namespace PackageUpdates {

RepositoryTransaction::RepositoryTransaction(Transaction *tx, const QString &version, bool restoreRelease,
                                             const QStringList &repositories, SsuIntegration *ssu)
    : m_wrapped(tx)
    , m_version(version)
    , m_restoreRelease(restoreRelease)
    , m_repositories(repositories)
    , m_ssu(ssu)
    , m_earlyRestore(tx->allowsEarlyRestore())
{
    // The wrapped transaction becomes a child, so it is destroyed together with this one.
    Q_ASSERT(tx->parent() == nullptr);
    tx->setParent(this);
    connect(tx, &Transaction::finished, this, &RepositoryTransaction::slotWrappedTransactionFinished);
    connect(tx, &Transaction::success, this, &Transaction::success);
    connect(tx, &Transaction::failure, this, &RepositoryTransaction::slotWrappedTransactionFailure);
}

RepositoryTransaction::~RepositoryTransaction()
{
    // Frees the gate if this is destroyed before complete(); a second leave does nothing.
    RepositoryGate::leave(this);
}

SsuIntegration *RepositoryTransaction::ssu()
{
    // Either none was passed or the QPointer has been cleared because its owner went away; a
    // private child instance is created then.
    if (!m_ssu)
        m_ssu = new SsuIntegration(this);
    return m_ssu;
}

QStringList RepositoryTransaction::repositoriesToRestore() const
{
    QStringList ids;
    for (auto it = m_states.cbegin(); it != m_states.cend(); ++it) {
        if (!m_repositories.contains(it.key()) && m_switched.contains(it.key()))
            ids.append(it.key());
    }
    return ids;
}

void RepositoryTransaction::setSsuVersion(const QString &version)
{
    const QString current = ssu()->release();
    qDebug() << Q_FUNC_INFO << "new version" << version << "current version" << current;
    // Asking for the release already in force sends nothing to SSU.
    if (current == version)
        return;
    qDebug() << "changing SSU release:" << version;
    ssu()->setRelease(version);
}

void RepositoryTransaction::restoreSsuVersion()
{
    // The release goes back only when one was saved, and only on failure or when asked. For
    // example, with target "X", saved "Y" and restoreRelease false, a successful run leaves "X"; a
    // failed one brings back "Y".
    if (!m_savedRelease.isEmpty() && (m_failed || m_restoreRelease)) {
        qDebug() << "Resetting ssu version";
        setSsuVersion(m_savedRelease);
    }
}

void RepositoryTransaction::start()
{
    // begin() runs at once if the gate is free, otherwise later from the event loop.
    RepositoryGate::enter(this, [this] { begin(); });
}

void RepositoryTransaction::begin()
{
    m_begun = true;
    // The release is read before anything is changed, so listeners see the one in force before.
    emit changing(ssu()->release());
    if (!m_version.isEmpty()) {
        // Saved only when a target is given, so without one restoreSsuVersion() has nothing to put
        // back.
        m_savedRelease = ssu()->release();
        setSsuVersion(m_version);
    }
    // FilterNone lists enabled and disabled repositories alike, which restoring needs.
    PackageKit::Transaction *tx = PackageKit::Daemon::getRepoList(PackageKit::Transaction::FilterNone);
    connect(tx, &PackageKit::Transaction::finished, this, &RepositoryTransaction::slotListReposFinished);
    connect(tx, &PackageKit::Transaction::repoDetail, this, &RepositoryTransaction::slotGotRepository);
}

void RepositoryTransaction::slotGotRepository(const QString &repoId, const QString &description, bool enabled)
{
    qDebug() << "Repository:" << repoId << description << (enabled ? "true" : "false");
    m_states.insert(repoId, enabled);
}

void RepositoryTransaction::slotListReposFinished(PackageKit::Transaction::Exit status, uint runtime)
{
    // A failed listing is not treated apart: with m_states empty, every required repository counts
    // as missing and nothing is isolated.
    Q_UNUSED(status)
    Q_UNUSED(runtime)
    verifyRequired();
}

void RepositoryTransaction::verifyRequired()
{
    QStringList missing;
    for (const QString &name : m_repositories) {
        // A required repository absent from the listing counts as missing. For example, required
        // {a, b} and listed {a: on, c: on} gives missing {b} and pending {c}.
        if (!m_states.value(name, false))
            missing.append(name);
    }
    if (!missing.isEmpty()) {
        qDebug() << "enabling missing repos" << missing;
        ssu()->enableRepositories(missing);
    }
    // QMap keys come sorted, so repositories are isolated in id order; required ones are never
    // touched here.
    m_pending = m_states.keys();
    for (const QString &name : m_repositories)
        m_pending.removeAll(name);
    isolateNext();
}

void RepositoryTransaction::isolateNext()
{
    if (m_pending.isEmpty()) {
        runWrapped();
        return;
    }
    m_currentRepository = m_pending.takeFirst();
    const bool state = m_states.value(m_currentRepository, false);
    // Required ids were removed from m_pending, so wanted is always false here and this step only
    // ever disables; repositories that are already off are skipped.
    const bool wanted = m_repositories.contains(m_currentRepository);
    qDebug() << (wanted ? "enabling" : "disabling") << m_currentRepository;
    if (state == wanted) {
        isolateNext();
        return;
    }
    // Recorded before the request, so even a repository whose switch fails is switched back on by
    // abort().
    m_switched.append(m_currentRepository);
    emit disabling(m_currentRepository);
    PackageKit::Transaction *tx = PackageKit::Daemon::repoEnable(m_currentRepository, wanted);
    connect(tx, &PackageKit::Transaction::finished, this, &RepositoryTransaction::slotIsolateRepositoryFinished);
    connect(tx, &PackageKit::Transaction::errorCode, this, &RepositoryTransaction::slotRepositoryModificationError);
}

void RepositoryTransaction::slotIsolateRepositoryFinished(PackageKit::Transaction::Exit status, uint runtime)
{
    Q_UNUSED(runtime)
    if (status == PackageKit::Transaction::ExitSuccess)
        isolateNext();
    else
        abort({m_currentRepository});
}

void RepositoryTransaction::runWrapped()
{
    // cancel() clears m_wrapped, so a cancel during isolation ends here: everything is restored
    // and the wrapped transaction never starts.
    if (!m_wrapped) {
        // Cancelled while the repositories were being isolated.
        m_pending = repositoriesToRestore();
        restoreNext(false);
        return;
    }
    // Set before start(), so a finished() emitted from inside start() is taken as the real end
    // rather than as a cancellation.
    m_wrappedStarted = true;
    m_wrapped->start();
    if (m_earlyRestore) {
        m_pending = repositoriesToRestore();
        // Early restore sends all enable requests without waiting and does not complete;
        // completion comes when the wrapped transaction finishes.
        restoreNext(true);
    }
}

void RepositoryTransaction::slotWrappedTransactionFinished()
{
    if (!m_wrappedStarted) {
        // Cancelled before it could start: the isolation under way runs to
        // its end and undoes itself from there.
        m_wrapped = nullptr;
        // Not begun means still waiting at the gate with nothing changed, so completing now only
        // leaves the gate.
        if (!m_begun)
            complete();
        return;
    }
    if (m_earlyRestore) {
        complete();
        return;
    }
    m_pending = repositoriesToRestore();
    restoreNext(false);
}

void RepositoryTransaction::slotWrappedTransactionFailure(const QString &details)
{
    // Only recorded, so that complete() also puts the release back.
    m_failed = true;
    qDebug() << "Wrapped transaction failed:" << details;
}

void RepositoryTransaction::restoreNext(bool early)
{
    if (m_pending.isEmpty()) {
        if (!early)
            complete();
        return;
    }
    m_currentRepository = m_pending.takeFirst();
    const bool recorded = m_states.value(m_currentRepository, false);
    const bool isolated = m_repositories.contains(m_currentRepository);
    qDebug() << (recorded ? "enabling" : "disabling") << m_currentRepository;
    if (recorded == isolated) {
        restoreNext(early);
        return;
    }
    PackageKit::Transaction *tx = PackageKit::Daemon::repoEnable(m_currentRepository, recorded);
    if (early) {
        // In early mode the request's result is not awaited; the next one is sent straight away.
        restoreNext(true);
        return;
    }
    connect(tx, &PackageKit::Transaction::finished, this, &RepositoryTransaction::slotRestoreRepositoryFinished);
    connect(tx, &PackageKit::Transaction::errorCode, this, &RepositoryTransaction::slotRepositoryModificationError);
}

void RepositoryTransaction::slotRestoreRepositoryFinished(PackageKit::Transaction::Exit status, uint runtime)
{
    // A failed switch-back does not stop the others.
    Q_UNUSED(status)
    Q_UNUSED(runtime)
    restoreNext(false);
}

void RepositoryTransaction::slotRepositoryModificationError(PackageKit::Transaction::Error error,
                                                            const QString &details)
{
    qDebug() << "Failure modifying repository: " << error << details;
}

void RepositoryTransaction::abort(const QStringList &details)
{
    // Every repository switched off so far is switched on again before the
    // failure is reported, and the release goes back whatever was asked.
    m_abortDetails = details.join(QLatin1Char(' '));
    m_failed = true;
    // The wrapped transaction has not started yet, so a finished() it emits from cancel() only
    // clears the pointer in slotWrappedTransactionFinished().
    cancel();
    m_pending = repositoriesToRestore();
    restoreNext(false);
}

void RepositoryTransaction::cancel()
{
    // Unlike the base class, this does not finish here; the wrapped transaction's finished()
    // drives the restore and then complete().
    if (m_wrapped) {
        Transaction *wrapped = m_wrapped;
        wrapped->cancel();
        m_wrapped = nullptr;
    }
}

void RepositoryTransaction::complete()
{
    // Several paths can lead here, such as early cancellation and the wrapped transaction
    // finishing; only the first one counts.
    if (m_completed)
        return;
    m_completed = true;
    restoreSsuVersion();
    RepositoryGate::leave(this);
    if (m_begun)
        emit changesUndone();
    // Deletion waits for the event loop, so the signals below still reach their slots.
    deleteLater();
    if (!m_abortDetails.isEmpty())
        emit failure(m_abortDetails);
    else if (!m_earlyRestore)
        emit success();
    emit finished();
}

} // namespace PackageUpdates
} // namespace Kestrune
