/*
 * Refreshes the PackageKit cache and then resolves the names whatever the refresh outcome. Every
 * package id reported is collected, and all of them go to packagesResolved() before the
 * transaction finishes with the resolve's status.
 */
#include "resolvetransaction.h"

#include <Daemon>
#include <QDebug>

namespace Kestrune {
namespace PackageUpdates {

ResolveTransaction::ResolveTransaction(const QStringList &packageNames)
    // The backend fills the data field of each id with the package's
    // repository when it is asked for this first.
    : m_names(QStringList{QStringLiteral("ext::data:repo")} + packageNames)
{
}

void ResolveTransaction::start()
{
    // Watched, so that finish() disconnects it; the true argument asks PackageKit to refresh even
    // a cache it considers current.
    PackageKit::Transaction *tx = watch(PackageKit::Daemon::refreshCache(true));
    connect(tx, &PackageKit::Transaction::finished, this, &ResolveTransaction::onRefreshFinished);
    // Refresh errors are kept apart from errorDetails(), so a failed refresh never becomes the
    // text of the final failure.
    connect(tx, &PackageKit::Transaction::errorCode, this, &ResolveTransaction::onRefreshError);
}

void ResolveTransaction::onRefreshError(PackageKit::Transaction::Error error, const QString &details)
{
    Q_UNUSED(error)
    m_refreshErrorDetails = details;
}

void ResolveTransaction::onRefreshFinished(PackageKit::Transaction::Exit status, uint runtime)
{
    Q_UNUSED(runtime)
    if (status != PackageKit::Transaction::ExitSuccess) {
        qWarning() << "Failed to refresh cache: " << m_refreshErrorDetails;
        qWarning() << "Will try to resolve on old cache...";
    }
    PackageKit::Transaction *tx =
        watch(PackageKit::Daemon::resolve(m_names, PackageKit::Transaction::FilterNotSource));
    connect(tx, &PackageKit::Transaction::package, this, &ResolveTransaction::onPackage);
    connect(tx, &PackageKit::Transaction::finished, this, &ResolveTransaction::onFinished);
    // Only the resolve's errors feed the failure details.
    keepErrorDetails(tx);
}

void ResolveTransaction::onPackage(PackageKit::Transaction::Info info, const QString &packageId,
                                   const QString &summary)
{
    Q_UNUSED(info)
    Q_UNUSED(summary)
    m_resolved.append(packageId);
}

void ResolveTransaction::onFinished(PackageKit::Transaction::Exit status, uint runtime)
{
    Q_UNUSED(runtime)
    emit packagesResolved(m_resolved);
    finish(status == PackageKit::Transaction::ExitSuccess, errorDetails());
}

} // namespace PackageUpdates
} // namespace Kestrune
