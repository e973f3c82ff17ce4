/*
 * Shared plumbing of the PackageKit jobs. Subclasses start PackageKit transactions through
 * watch(), route their errors into m_errorDetails with keepErrorDetails(), and end through
 * finish(), which cuts the watched transactions loose before reporting.
 */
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
    // By default repositories are restored only after the transaction ends.
    return false;
}

PackageKit::Transaction *Transaction::simulateUpgrade(const QString &target)
{
    return PackageKit::Daemon::upgradeSystem(
        target, PackageKit::Transaction::UpgradeKindComplete,
        PackageKit::Transaction::TransactionFlagOnlyTrusted | PackageKit::Transaction::TransactionFlagSimulate);
}

PackageKit::Transaction *Transaction::watch(PackageKit::Transaction *tx)
{
    // Held as QPointer, so a transaction PackageKit has already deleted is skipped in finish().
    m_watched.append(tx);
    return tx;
}

void Transaction::keepErrorDetails(PackageKit::Transaction *tx)
{
    connect(tx, &PackageKit::Transaction::errorCode, this, &Transaction::onErrorCode);
}

QString Transaction::errorDetails() const
{
    return m_errorDetails;
}

void Transaction::clearErrorDetails()
{
    m_errorDetails.clear();
}

void Transaction::onErrorCode(PackageKit::Transaction::Error error, const QString &details)
{
    Q_UNUSED(error)
    m_errorDetails = details;
}

void Transaction::finish(bool succeeded, const QString &errorDetails)
{
    for (const QPointer<PackageKit::Transaction> &tx : qAsConst(m_watched)) {
        // Removes every connection from tx to this object, including the subclass's slots.
        if (tx)
            tx->disconnect(this);
    }
    m_watched.clear();
    if (succeeded)
        emit success();
    else
        emit failure(failureText(errorDetails));
    emit finished();
    // The signals above go out first, and the object stays valid until the event loop deletes it.
    deleteLater();
}

QString Transaction::failureText(const QString &details)
{
    return details.isEmpty() ? QStringLiteral("Package manager transaction failed") : details;
}

} // namespace PackageUpdates
} // namespace Kestrune
