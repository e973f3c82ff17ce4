/*
 * Runs a simulated upgrade against the size-query target, notes the byte counts the backend
 * reports as pseudo packages, and emits them before finish only when the simulation succeeded.
 */
#include "getsizetransaction.h"

#include <Details>

namespace Kestrune {
namespace PackageUpdates {

GetSizeTransaction::GetSizeTransaction(const QString &distroId)
    : m_target(QStringLiteral("ext::query-sizes:%1").arg(distroId))
{
}

void GetSizeTransaction::start()
{
    PackageKit::Transaction *tx = watch(simulateUpgrade(m_target));
    connect(tx, &PackageKit::Transaction::details, this, &GetSizeTransaction::onDetails);
    connect(tx, &PackageKit::Transaction::finished, this, &GetSizeTransaction::onFinished);
    keepErrorDetails(tx);
}

void GetSizeTransaction::onDetails(const PackageKit::Details &values)
{
    // The backend answers the size query with three pseudo packages.
    const QString id = values.packageId();
    if (id == QLatin1String("::DOWNLOAD"))
        m_downloadSize = qint64(values.size());
    else if (id == QLatin1String("::INSTALL"))
        m_installSize = qint64(values.size());
    else if (id == QLatin1String("::REMOVE"))
        m_removeSize = qint64(values.size());
}

void GetSizeTransaction::onFinished(PackageKit::Transaction::Exit status, uint runtime)
{
    Q_UNUSED(runtime)
    const bool succeeded = status == PackageKit::Transaction::ExitSuccess;
    if (succeeded)
        emit sizeAvailable(m_downloadSize, m_installSize - m_removeSize);
    finish(succeeded, errorDetails());
}

} // namespace PackageUpdates
} // namespace Kestrune
