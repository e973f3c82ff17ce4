#include "simulatetransaction.h"

#include <Daemon>

namespace Kestrune {
namespace PackageUpdates {

SimulateTransaction::SimulateTransaction(const QString &distroId)
    : m_target(distroId)
{
}

void SimulateTransaction::start()
{
    PackageKit::Transaction *tx = PackageKit::Daemon::upgradeSystem(
        m_target, PackageKit::Transaction::UpgradeKindComplete,
        PackageKit::Transaction::TransactionFlagOnlyTrusted | PackageKit::Transaction::TransactionFlagSimulate);
    connect(tx, &PackageKit::Transaction::package, this, &SimulateTransaction::onPackage);
    connect(tx, &PackageKit::Transaction::finished, this, &SimulateTransaction::onFinished);
    connect(tx, &PackageKit::Transaction::errorCode, this, &SimulateTransaction::onError);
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

void SimulateTransaction::onError(PackageKit::Transaction::Error error, const QString &details)
{
    Q_UNUSED(error)
    m_errorDetails = details;
}

void SimulateTransaction::onFinished(PackageKit::Transaction::Exit status, uint runtime)
{
    Q_UNUSED(runtime)
    if (status == PackageKit::Transaction::ExitSuccess) {
        emit packagesRemoved(m_removed);
        emit packagesUpdated(m_updated);
        emit success();
    } else {
        emit failure(failureText(m_errorDetails));
    }
    emit finished();
    deleteLater();
}

} // namespace PackageUpdates
} // namespace Kestrune
