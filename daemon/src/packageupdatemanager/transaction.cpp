#include "transaction.h"

#include <Daemon>

namespace Kestrune {
namespace PackageUpdates {

Transaction::Transaction(QObject *parent)
    : QObject(parent)
{
}

void Transaction::cancel()
{
    finish(false, QStringLiteral("Transaction cancelled"));
}

bool Transaction::allowsEarlyRestore() const
{
    return false;
}

PackageKit::Transaction *Transaction::simulateUpgrade(const QString &target)
{
    return PackageKit::Daemon::upgradeSystem(
        target, PackageKit::Transaction::UpgradeKindComplete,
        PackageKit::Transaction::TransactionFlagOnlyTrusted | PackageKit::Transaction::TransactionFlagSimulate);
}

void Transaction::finish(bool succeeded, const QString &errorDetails)
{
    if (succeeded)
        emit success();
    else
        emit failure(failureText(errorDetails));
    emit finished();
    deleteLater();
}

QString Transaction::failureText(const QString &details)
{
    return details.isEmpty() ? QStringLiteral("Package manager transaction failed") : details;
}

} // namespace PackageUpdates
} // namespace Kestrune
