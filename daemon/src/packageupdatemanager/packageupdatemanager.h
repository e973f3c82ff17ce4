/*
 * Declares the package update method behind the UpdateManager interface, whose signals it
 * overrides. The PackagekitIntegration it drives is held by value.
 */
#ifndef KESTRUNE_PACKAGEUPDATES_PACKAGEUPDATEMANAGER_H
#define KESTRUNE_PACKAGEUPDATES_PACKAGEUPDATEMANAGER_H

#include "packagekitintegration.h"
#include "updatemanager.h"

#include <QObject>

namespace Kestrune {
namespace PackageUpdates {

// The package update method: PackageKit prepares and downloads the
// upgrade; installing arms the platform's offline upgrade for the next boot.
class PackageUpdateManager : public QObject, public UpdateManager
{
    Q_OBJECT
    Q_INTERFACES(Kestrune::UpdateManager)

public:
    explicit PackageUpdateManager(QObject *parent = nullptr);

    void prepare(const QString &version) override;
    void download(const QString &version) override;
    void downloadVendorData(const QString &url) override;
    void cancelDownload() override;
    void install(const QString &version, bool reboot) override;

    // Fixed paths: the update info file under the update directory, and the trigger symlink that
    // points to it. download removes the trigger and install recreates it.
    static QString updateInfoFile();
    static QString trigger();

Q_SIGNALS:
    void prepareFinished(qint64 downloadSize, qint64 installSize) override;
    void downloadProgress(int progress, qint64 bytes) override;
    void downloadFinished() override;
    void downloadCancelled() override;
    void downloadVendorDataFinished() override;
    void downloadVendorDataCancelled() override;
    void installFinished() override;
    void packagesToRemove(QStringList packages) override;
    void error(Kestrune::Enums::UpdateError error, QString details) override;

private:
    bool writeUpdateInfo(const QString &version);
    bool linkTrigger();
    bool removeTrigger();

    // Set by each prepare result and used to turn download percentages into bytes. For example,
    // 1,000,050 bytes at 40 gives 10,000 × 40 = 400,000. Until a prepare has finished, progress
    // reports 0 bytes.
    qint64 m_downloadSize = 0;
    PackagekitIntegration m_integration;
};

} // namespace PackageUpdates
} // namespace Kestrune

#endif // KESTRUNE_PACKAGEUPDATES_PACKAGEUPDATEMANAGER_H
