#include "getsizetransaction.h"

#include <Daemon>
#include <Details>

namespace Kestrune {
namespace PackageUpdates {

GetSizeTransaction::GetSizeTransaction(const QString &distroId)
    : m_target(QStringLiteral("ext::query-sizes:%1").arg(distroId))
{
}

void GetSizeTransaction::start()
{
    PackageKit::Transaction *tx = PackageKit::Daemon::upgradeSystem(
        m_target, PackageKit::Transaction::UpgradeKindComplete,
        PackageKit::Transaction::TransactionFlagOnlyTrusted | PackageKit::Transaction::TransactionFlagSimulate);
    connect(tx, &PackageKit::Transaction::details, this, &GetSizeTransaction::onDetails);
    connect(tx, &PackageKit::Transaction::finished, this, &GetSizeTransaction::onFinished);
    connect(tx, &PackageKit::Transaction::errorCode, this, &GetSizeTransaction::onError);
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

void GetSizeTransaction::onError(PackageKit::Transaction::Error error, const QString &details)
{
    Q_UNUSED(error)
    m_errorDetails = details;
}

void GetSizeTransaction::onFinished(PackageKit::Transaction::Exit status, uint runtime)
{
    Q_UNUSED(runtime)
    if (status == PackageKit::Transaction::ExitSuccess) {
        emit sizeAvailable(m_downloadSize, m_installSize - m_removeSize);
        emit success();
    } else {
        emit failure(failureText(m_errorDetails));
    }
    emit finished();
    deleteLater();
}

} // namespace PackageUpdates
} // namespace Kestrune
