#ifndef KESTRUNE_PACKAGEUPDATES_SIMULATETRANSACTION_H
#define KESTRUNE_PACKAGEUPDATES_SIMULATETRANSACTION_H

#include "transaction.h"

#include <QStringList>
#include <Transaction>

namespace Kestrune {
namespace PackageUpdates {

// Simulates the upgrade to distroId and collects the ids of the packages it
// would update and remove.
class SimulateTransaction : public Transaction
{
    Q_OBJECT

public:
    explicit SimulateTransaction(const QString &distroId);

    void start() override;

Q_SIGNALS:
    void packagesRemoved(QStringList packages);
    void packagesUpdated(QStringList packages);

private Q_SLOTS:
    void onFinished(PackageKit::Transaction::Exit status, uint runtime);
    void onPackage(PackageKit::Transaction::Info info, const QString &packageId, const QString &summary);

private:
    const QString m_target;
    QStringList m_removed;
    QStringList m_updated;
};

} // namespace PackageUpdates
} // namespace Kestrune

#endif // KESTRUNE_PACKAGEUPDATES_SIMULATETRANSACTION_H
