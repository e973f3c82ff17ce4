#ifndef KESTRUNE_PACKAGEUPDATES_REPOSITORYRECOVERY_H
#define KESTRUNE_PACKAGEUPDATES_REPOSITORYRECOVERY_H

#include <QObject>
#include <QStringList>
#include <Transaction>

namespace Kestrune {
namespace PackageUpdates {

// Switches on again the user's repositories that a repository transaction
// had switched off when the daemon stopped, one at a time, before any later
// repository transaction looks at the repositories.
class RepositoryRecovery : public QObject
{
    Q_OBJECT

public:
    RepositoryRecovery(const QStringList &repoIds, QObject *parent);
    ~RepositoryRecovery() override;

Q_SIGNALS:
    void finished();

private Q_SLOTS:
    void enableNext();
    void onError(PackageKit::Transaction::Error error, const QString &details);

private:
    QStringList m_pending;
};

} // namespace PackageUpdates
} // namespace Kestrune

#endif // KESTRUNE_PACKAGEUPDATES_REPOSITORYRECOVERY_H
