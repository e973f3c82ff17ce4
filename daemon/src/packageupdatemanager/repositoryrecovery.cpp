/*
 * Switches the given repositories back on one after another inside the repository gate. Each
 * PackageKit enable request starts the next one when it finishes, whether it succeeded or not.
 * Once the list is used up, the object leaves the gate and emits finished().
 */
#include "repositoryrecovery.h"

#include "repositorygate.h"

#include <Daemon>
#include <QDebug>

namespace Kestrune {
namespace PackageUpdates {

RepositoryRecovery::RepositoryRecovery(const QStringList &repoIds, QObject *parent)
    : QObject(parent)
    , m_pending(repoIds)
{
    // Waits behind any repository transaction that still holds the gate; when the gate is free,
    // enableNext() runs here before the constructor returns.
    RepositoryGate::enter(this, [this] { enableNext(); });
}

RepositoryRecovery::~RepositoryRecovery()
{
    // Leaving after enableNext() has already left does nothing, so the gate is freed whether this
    // object is destroyed early or after finishing.
    RepositoryGate::leave(this);
}

void RepositoryRecovery::enableNext()
{
    if (m_pending.isEmpty()) {
        RepositoryGate::leave(this);
        emit finished();
        return;
    }
    const QString id = m_pending.takeFirst();
    qDebug() << "Enabling repository left disabled by an interrupted update:" << id;
    PackageKit::Transaction *tx = PackageKit::Daemon::repoEnable(id, true);
    // A repository that cannot be enabled any more (removed meanwhile) does
    // not hold up the others.
    connect(tx, &PackageKit::Transaction::finished, this, &RepositoryRecovery::enableNext);
    // Errors are only logged; the finished() connected above still moves on to the next id.
    connect(tx, &PackageKit::Transaction::errorCode, this, &RepositoryRecovery::onError);
}

void RepositoryRecovery::onError(PackageKit::Transaction::Error error, const QString &details)
{
    qWarning() << "Failure modifying repository: " << error << details;
}

} // namespace PackageUpdates
} // namespace Kestrune
