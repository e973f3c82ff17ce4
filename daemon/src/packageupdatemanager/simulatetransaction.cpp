/*
 * Runs a simulated complete upgrade to the target. The reported package ids are sorted by their
 * info into updated and removed lists, which are emitted only when the simulation succeeds.
 */
#include "simulatetransaction.h"


namespace Kestrune {
namespace PackageUpdates {

SimulateTransaction::SimulateTransaction(const QString &distroId)
    : m_target(distroId)
{
}

void SimulateTransaction::start()
{
    PackageKit::Transaction *tx = watch(simulateUpgrade(m_target));
    connect(tx, &PackageKit::Transaction::package, this, &SimulateTransaction::onPackage);
    connect(tx, &PackageKit::Transaction::finished, this, &SimulateTransaction::onFinished);
    keepErrorDetails(tx);
}

void SimulateTransaction::onPackage(PackageKit::Transaction::Info info, const QString &packageId,
                                    const QString &summary)
{
    Q_UNUSED(summary)
    if (info == PackageKit::Transaction::InfoUpdating)
        m_updated.append(packageId);
    else if (info == PackageKit::Transaction::InfoRemoving)
        m_removed.append(packageId);
}

void SimulateTransaction::onFinished(PackageKit::Transaction::Exit status, uint runtime)
{
    Q_UNUSED(runtime)
    const bool succeeded = status == PackageKit::Transaction::ExitSuccess;
    // On failure neither list is emitted; only failure() with the last error details follows.
    if (succeeded) {
        emit packagesRemoved(m_removed);
        emit packagesUpdated(m_updated);
    }
    finish(succeeded, errorDetails());
}

} // namespace PackageUpdates
} // namespace Kestrune
