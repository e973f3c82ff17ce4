#ifndef KESTRUNE_PACKAGEUPDATES_GETSIZETRANSACTION_H
#define KESTRUNE_PACKAGEUPDATES_GETSIZETRANSACTION_H

#include "transaction.h"

#include <Transaction>

namespace Kestrune {
namespace PackageUpdates {

// Asks the backend, through a simulated upgrade with its size-query
// extension, how much the upgrade to distroId downloads and installs.
class GetSizeTransaction : public Transaction
{
    Q_OBJECT

public:
    explicit GetSizeTransaction(const QString &distroId);

    void start() override;

Q_SIGNALS:
    void sizeAvailable(qint64 bytesToDownload, qint64 bytesToInstall);

private Q_SLOTS:
    void onFinished(PackageKit::Transaction::Exit status, uint runtime);
    void onDetails(const PackageKit::Details &values);

private:
    const QString m_target;
    qint64 m_downloadSize = 0;
    qint64 m_installSize = 0;
    qint64 m_removeSize = 0;
};

} // namespace PackageUpdates
} // namespace Kestrune

#endif // KESTRUNE_PACKAGEUPDATES_GETSIZETRANSACTION_H
