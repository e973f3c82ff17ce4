#include "packagekitintegration.h"

#include "downloadtransaction.h"
#include "getsizetransaction.h"
#include "repositoryrecovery.h"
#include "repositorytransaction.h"
#include "resolvetransaction.h"
#include "simulatetransaction.h"
#include "ssuintegration.h"

#include <QDebug>

#include <memory>

namespace Kestrune {
namespace PackageUpdates {

PackagekitIntegration::PackagekitIntegration(QObject *parent)
    : QObject(parent)
    , m_ssu(new SsuIntegration(this))
    , m_marker(std::make_shared<ReleaseMarker>())
{
    if (!m_ssu->isRndMode())
        recover();
}

void PackagekitIntegration::recover()
{
    // A daemon stopped inside a repository transaction left the release
    // switched and perhaps some of the user's repositories switched off.
    if (m_marker->hasRelease()) {
        bool open = false;
        const QString release = m_marker->release(&open);
        if (open) {
            if (!release.isEmpty()) {
                qDebug() << "Restoring release of an interrupted update:" << release;
                m_ssu->setRelease(release);
            }
            m_marker->clearRelease();
        }
    }
    const QStringList disabled = m_marker->disabled();
    if (disabled.isEmpty()) {
        m_marker->clearDisabled();
        return;
    }
    auto *recovery = new RepositoryRecovery(disabled, this);
    connect(recovery, &RepositoryRecovery::finished, this, [this, recovery] {
        m_marker->clearDisabled();
        recovery->deleteLater();
    });
}

void PackagekitIntegration::onError(const QString &details)
{
    emit error(Enums::UpdateError::PackageError, details);
}

Transaction *PackagekitIntegration::wrapTransaction(Transaction *tx, const QString &version, bool restoreRelease,
                                                    const QStringList &repositories)
{
    if (m_ssu->isRndMode())
        return tx;

    auto *wrapper = new RepositoryTransaction(tx, version, restoreRelease, repositories, m_ssu);
    // The record is made when the wrapper really begins to change things
    // (an earlier wrapper may still be putting its changes back until then)
    // and kept up by the wrapper itself, which may outlive this object.
    const std::shared_ptr<ReleaseMarker> marker = m_marker;
    connect(wrapper, &RepositoryTransaction::changing, wrapper,
            [marker](const QString &release) { marker->begin(release); });
    connect(wrapper, &RepositoryTransaction::disabling, wrapper,
            [marker](const QString &repoId) { marker->addDisabled(repoId); });
    connect(wrapper, &RepositoryTransaction::changesUndone, wrapper, [marker] { marker->clear(); });
    connect(wrapper, &Transaction::failure, this, &PackagekitIntegration::onError);
    return wrapper;
}

void PackagekitIntegration::getSize(const QString &version)
{
    auto *tx = new GetSizeTransaction(m_ssu->distroId());
    auto answered = std::make_shared<bool>(false);
    connect(tx, &GetSizeTransaction::sizeAvailable, this, [this, answered](qint64 download, qint64 install) {
        m_downloadSize = download;
        m_installSize = install;
        *answered = true;
    });
    connect(tx, &Transaction::failure, this, &PackagekitIntegration::onError);
    // Reported once, when the repositories and the release are back: a
    // report while they are still switched would let a download begin
    // meanwhile, and a second report would end a download already under way
    // for the Service. A query that failed reports no sizes at all.
    Transaction *wrapper = wrapTransaction(tx, version, true, m_ssu->repositories());
    connect(wrapper, &Transaction::finished, this, [this, answered] {
        if (*answered)
            emit getSizeFinished(m_downloadSize, m_installSize);
    });
    wrapper->start();
}

void PackagekitIntegration::download(const QString &version)
{
    simulate(version);
}

void PackagekitIntegration::collectNames(const QStringList &packageIds)
{
    for (const QString &id : packageIds)
        m_removedNames.append(id.section(QLatin1Char(';'), 0, 0));
}

void PackagekitIntegration::simulate(const QString &version)
{
    m_removedNames.clear();
    auto *tx = new SimulateTransaction(m_ssu->distroId());
    m_current = tx;
    if (!m_ssu->isRndMode())
        connect(tx, &SimulateTransaction::packagesUpdated, this, &PackagekitIntegration::collectNames);
    connect(tx, &SimulateTransaction::packagesRemoved, this, &PackagekitIntegration::collectNames);
    connect(tx, &Transaction::failure, this, &PackagekitIntegration::onError);
    connect(tx, &Transaction::success, this, [this, version] { resolve(version); });
    wrapTransaction(tx, version, true, m_ssu->repositories())->start();
}

void PackagekitIntegration::resolve(const QString &version)
{
    auto *tx = new ResolveTransaction(m_removedNames);
    m_current = tx;
    connect(tx, &ResolveTransaction::packagesResolved, this, &PackagekitIntegration::onPackagesResolved);
    connect(tx, &Transaction::failure, this, &PackagekitIntegration::onError);
    connect(tx, &Transaction::success, this, [this, version] { downloadPackages(version); });
    tx->start();
}

void PackagekitIntegration::downloadPackages(const QString &version)
{
    auto *tx = new DownloadTransaction(m_ssu->distroId());
    m_current = tx;
    connect(tx, &Transaction::progress, this, &PackagekitIntegration::downloadProgress);
    connect(tx, &Transaction::failure, this, &PackagekitIntegration::onError);
    connect(tx, &Transaction::cancelled, this, &PackagekitIntegration::downloadCancelled);
    Transaction *wrapper = wrapTransaction(tx, version, true, m_ssu->repositories());
    connect(wrapper, &Transaction::success, this, &PackagekitIntegration::downloadFinished);
    wrapper->start();
}

void PackagekitIntegration::onPackagesResolved(const QStringList &packages)
{
    // Packages of the device's own repositories stay; the others go.
    const QStringList ownRepositories = m_ssu->repositories();
    QStringList removed;
    for (const QString &id : packages) {
        const QStringList fields = id.split(QLatin1Char(';'));
        if (!ownRepositories.contains(fields.value(3)))
            removed.append(id);
    }
    emit packagesToRemove(removed);
}

void PackagekitIntegration::cancel()
{
    if (m_current) {
        Transaction *current = m_current;
        m_current = nullptr;
        current->cancel();
    }
}

} // namespace PackageUpdates
} // namespace Kestrune
