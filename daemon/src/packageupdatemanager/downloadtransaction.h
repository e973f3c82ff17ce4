#ifndef KESTRUNE_PACKAGEUPDATES_DOWNLOADTRANSACTION_H
#define KESTRUNE_PACKAGEUPDATES_DOWNLOADTRANSACTION_H

#include "transaction.h"

#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <Transaction>

namespace Kestrune {
namespace PackageUpdates {

// Downloads the packages of the upgrade to distroId. A failed run is retried
// at once up to three times; another client's transaction makes it step
// aside, and it resumes once PackageKit has been idle for a while.
class DownloadTransaction : public Transaction
{
    Q_OBJECT

public:
    explicit DownloadTransaction(const QString &distroId);

    void start() override;
    void cancel() override;
    bool allowsEarlyRestore() const override;

    // How long PackageKit must be idle before an interrupted download
    // resumes. Only tests change it.
    static void setIdleInterval(int milliseconds);

private Q_SLOTS:
    void onFinished(PackageKit::Transaction::Exit status, uint runtime);
    void onProgress();
    void onPackageManagerIdle();
    void onTransactionListChanged(const QStringList &tids);

private:
    void startUpgrade();
    void applyRoleRule(PackageKit::Transaction::Role role);
    void end();

    int m_retries = 0;
    bool m_interrupted = false;
    QTimer m_idleTimer;
    QPointer<PackageKit::Transaction> m_current;
    const QString m_target;
};

} // namespace PackageUpdates
} // namespace Kestrune

#endif // KESTRUNE_PACKAGEUPDATES_DOWNLOADTRANSACTION_H
