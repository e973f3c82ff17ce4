/*
 * Downloads a minimal system upgrade for one target through PackageKit, and steps aside when
 * another client's transaction appears. startUpgrade creates the transaction held in m_current.
 * When another transaction shows up whose role is not a repository enable or a system upgrade,
 * applyRoleRule cancels m_current with m_interrupted set, and onFinished then treats the cancel as
 * a pause. An empty transaction list starts the single-shot idle timer, and onPackageManagerIdle
 * restarts the upgrade if the download is still paused. end is the single exit: it stops watching
 * PackageKit, emits finished and deletes the object.
 */
#include "downloadtransaction.h"

#include <Daemon>
#include <QDBusObjectPath>
#include <QDebug>

namespace Kestrune {
namespace PackageUpdates {

namespace {

const int MaxRetries = 3;
// The interval is file-wide and not const, so setIdleInterval affects every transaction started
// afterwards; start reads it once.
int idleInterval = 30000;

} // namespace

DownloadTransaction::DownloadTransaction(const QString &distroId)
    : m_target(distroId)
{
}

void DownloadTransaction::setIdleInterval(int milliseconds)
{
    idleInterval = milliseconds;
}

void DownloadTransaction::start()
{
    m_idleTimer.setInterval(idleInterval);
    m_idleTimer.setSingleShot(true);
    connect(&m_idleTimer, &QTimer::timeout, this, &DownloadTransaction::onPackageManagerIdle);
    connect(PackageKit::Daemon::global(), &PackageKit::Daemon::transactionListChanged, this,
            &DownloadTransaction::onTransactionListChanged);
    startUpgrade();
}

void DownloadTransaction::startUpgrade()
{
    PackageKit::Transaction *tx = PackageKit::Daemon::upgradeSystem(
        m_target, PackageKit::Transaction::UpgradeKindMinimal, PackageKit::Transaction::TransactionFlagOnlyTrusted);
    connect(tx, &PackageKit::Transaction::finished, this, &DownloadTransaction::onFinished);
    keepErrorDetails(tx);
    connect(tx, &PackageKit::Transaction::percentageChanged, this, &DownloadTransaction::onProgress);
    m_current = tx;
}

void DownloadTransaction::onProgress()
{
    if (!m_current) {
        qWarning() << "No current transaction for progress update";
        return;
    }
    // 100 comes with the end of the phase and 101 means "unknown"; neither is
    // a download percentage.
    const uint percentage = m_current->percentage();
    if (m_current->status() == PackageKit::Transaction::StatusDownload && percentage <= 99)
        emit progress(int(percentage));
}

void DownloadTransaction::onTransactionListChanged(const QStringList &tids)
{
    // An empty list means nothing is running, including our own cancelled run, so the countdown to
    // resuming starts here. Any non-empty list stops it.
    if (tids.isEmpty()) {
        m_idleTimer.start();
        return;
    }
    m_idleTimer.stop();
    // A lone transaction is taken as our own; when there are two or more, only the last one listed
    // is checked.
    if (tids.size() < 2)
        return;

    // The role may not be known yet, and then the decision waits for roleChanged. The proxy object
    // is deleted on every path.
    auto *other = new PackageKit::Transaction(QDBusObjectPath(tids.constLast()));
    if (other->role() != PackageKit::Transaction::RoleUnknown) {
        applyRoleRule(other->role());
        other->deleteLater();
        return;
    }
    connect(other, &PackageKit::Transaction::roleChanged, this, [this, other] {
        applyRoleRule(other->role());
        other->deleteLater();
    });
    // A transaction that ends before its role is known never interrupts.
    connect(other, &PackageKit::Transaction::finished, other, &QObject::deleteLater);
}

void DownloadTransaction::applyRoleRule(PackageKit::Transaction::Role role)
{
    // Our own repository switches and upgrades must not stop the download.
    if (role == PackageKit::Transaction::RoleRepoEnable || role == PackageKit::Transaction::RoleUpgradeSystem)
        return;
    if (m_current) {
        qDebug() << "Another transaction started, pausing the download:" << role;
        m_interrupted = true;
        m_current->cancel();
    }
}

void DownloadTransaction::onPackageManagerIdle()
{
    // Requiring !m_current keeps a second upgrade from starting before the cancelled one has
    // reported finished.
    if (m_interrupted && !m_current) {
        qDebug() << "Package manager is idle, resuming the download";
        m_interrupted = false;
        startUpgrade();
    }
}

void DownloadTransaction::onFinished(PackageKit::Transaction::Exit status, uint runtime)
{
    Q_UNUSED(runtime)
    m_current = nullptr;
    if (status == PackageKit::Transaction::ExitSuccess) {
        emit success();
        end();
    } else if (status == PackageKit::Transaction::ExitCancelled) {
        // A pause caused by applyRoleRule keeps the object alive until the idle timer fires.
        // cancel() clears m_interrupted, so a user's cancel goes on to emit cancelled.
        if (m_interrupted)
            return;
        emit cancelled();
        end();
    } else if (m_retries < MaxRetries) {
        ++m_retries;
        qDebug() << "Download failed, retrying:" << errorDetails();
        clearErrorDetails();
        startUpgrade();
    } else {
        emit failure(failureText(errorDetails()));
        end();
    }
}

void DownloadTransaction::end()
{
    m_idleTimer.stop();
    disconnect(PackageKit::Daemon::global(), nullptr, this, nullptr);
    emit finished();
    // deleteLater is used because end runs inside this object's own slots; the deferred deletion
    // lets clearErrorDetails still run.
    deleteLater();
    clearErrorDetails();
}

void DownloadTransaction::cancel()
{
    // A running transaction reports its end through onFinished as ExitCancelled; while paused
    // between runs, the download ends at once.
    if (m_current) {
        m_interrupted = false;
        m_current->cancel();
        return;
    }
    emit cancelled();
    end();
}

bool DownloadTransaction::allowsEarlyRestore() const
{
    return true;
}

} // namespace PackageUpdates
} // namespace Kestrune
