#ifndef KESTRUNE_PACKAGEUPDATES_PACKAGEKITINTEGRATION_H
#define KESTRUNE_PACKAGEUPDATES_PACKAGEKITINTEGRATION_H

#include "enums.h"
#include "releasemarker.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <memory>

namespace Kestrune {

class SsuIntegration;

namespace PackageUpdates {

class Transaction;

// Turns the package method's size query, download and cancel into chains of
// PackageKit transactions, with the steps that need the new release's
// repositories run inside a repository transaction.
class PackagekitIntegration : public QObject
{
    Q_OBJECT

public:
    explicit PackagekitIntegration(QObject *parent = nullptr);

    void getSize(const QString &version);
    // Simulate, resolve the packages involved, download.
    void download(const QString &version);
    void cancel();

Q_SIGNALS:
    void downloadProgress(int value);
    void downloadFinished();
    void downloadCancelled();
    void getSizeFinished(qint64 downloadSize, qint64 installSize);
    void packagesToRemove(QStringList packages);
    void error(Kestrune::Enums::UpdateError error, QString details);

private Q_SLOTS:
    void onError(const QString &details);
    void onPackagesResolved(const QStringList &packages);

private:
    Transaction *wrapTransaction(Transaction *tx, const QString &version, bool restoreRelease,
                                 const QStringList &repositories);
    void simulate(const QString &version);
    void resolve(const QString &version);
    void downloadPackages(const QString &version);
    void collectNames(const QStringList &packageIds);
    void recover();

    qint64 m_downloadSize = 0;
    qint64 m_installSize = 0;
    QPointer<Transaction> m_current;
    QStringList m_removedNames;
    SsuIntegration *m_ssu;
    std::shared_ptr<ReleaseMarker> m_marker;
};

} // namespace PackageUpdates
} // namespace Kestrune

#endif // KESTRUNE_PACKAGEUPDATES_PACKAGEKITINTEGRATION_H
