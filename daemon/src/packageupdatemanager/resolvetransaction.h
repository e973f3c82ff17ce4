#ifndef KESTRUNE_PACKAGEUPDATES_RESOLVETRANSACTION_H
#define KESTRUNE_PACKAGEUPDATES_RESOLVETRANSACTION_H

#include "transaction.h"

#include <QStringList>
#include <Transaction>

namespace Kestrune {
namespace PackageUpdates {

// Refreshes PackageKit's cache, then resolves package names into ids whose
// data field names the repository each package comes from.
class ResolveTransaction : public Transaction
{
    Q_OBJECT

public:
    explicit ResolveTransaction(const QStringList &packageNames);

    void start() override;

Q_SIGNALS:
    void packagesResolved(QStringList packages);

private Q_SLOTS:
    void onRefreshFinished(PackageKit::Transaction::Exit status, uint runtime);
    void onRefreshError(PackageKit::Transaction::Error error, const QString &details);
    void onFinished(PackageKit::Transaction::Exit status, uint runtime);
    void onPackage(PackageKit::Transaction::Info info, const QString &packageId, const QString &summary);

private:
    QString m_refreshErrorDetails;
    const QStringList m_names;
    QStringList m_resolved;
};

} // namespace PackageUpdates
} // namespace Kestrune

#endif // KESTRUNE_PACKAGEUPDATES_RESOLVETRANSACTION_H
