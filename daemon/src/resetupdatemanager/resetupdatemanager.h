#ifndef KESTRUNE_RESETUPDATES_RESETUPDATEMANAGER_H
#define KESTRUNE_RESETUPDATES_RESETUPDATEMANAGER_H

#include "enums.h"
#include "releasekeys.h"
#include "releasemanifest.h"
#include "failure.h"
#include "updatemanager.h"

#include <QObject>
#include <QUrl>
#include <QVariant>

#include <atomic>

#include <sys/types.h>

namespace NemoDeviceLock {
class Authenticator;
class DeviceReset;
} // namespace NemoDeviceLock

namespace Kestrune {

class SsuIntegration;

namespace ResetUpdates {

class Downloader;
class ReleaseManifestFetcher;

// The reset (image) update: downloads the release's image archive into the
// cache directory, unpacks it onto the image partition, writes vendor data
// to the cache partition and leaves the markers that make the device-lock
// component clear the device.
class ResetUpdateManager : public QObject, public UpdateManager
{
    Q_OBJECT
    Q_INTERFACES(Kestrune::UpdateManager)

public:
    ResetUpdateManager(bool insecure, qint64 downloadSize, QObject *parent = nullptr);
    ~ResetUpdateManager() override;

    void prepare(const QString &version) override;
    void download(const QString &version) override;
    void downloadVendorData(const QString &url) override;
    void cancelDownload() override;
    void install(const QString &version, bool reboot) override;
    DownloadedFiles downloadedFiles(const QString &version) const override;

    // The steps of the installation task; they run on a worker thread.
    Failure installUpdateImages(const QString &version) const;
    // partition: the device number of the image partition mounted at
    // "/fimage"; nothing is written anywhere else.
    Failure writeUpdate(const QString &imagesDir, const QString &systemImagesDir, dev_t partition) const;
    Failure flashVendorData() const;
    bool flashLkUpdateSettings(const QString &device, const QString &path) const;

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
    // The downloaded archive was found unfit and removed; it has to be
    // downloaded again.
    void downloadDiscarded();

private Q_SLOTS:
    void onChallengeIssued();
    void onAuthenticated(const QVariant &authenticationToken);
    void onClearingDevice();
    void onVendorDataComplete();
    void onImagePrepared(qint64 downloadSize);
    void onManifestFetched(const QByteArray &document, const QByteArray &signature);
    void onManifestFailed(const QString &reason);

private:
    QUrl imageUrl(const QString &version) const;
    // A file published in the image archive's directory.
    QUrl releaseFileUrl(const QString &version, const QString &name) const;
    QString downloadFileName(const QString &version) const;
    // The verified manifest and its signature, kept beside the download.
    QString keptManifestFile(const QString &version) const;
    QString keptSignatureFile(const QString &version) const;
    void refusePreparation(const QString &reason);
    void runInstallation(const QString &version, const ReleaseKeys &keys, const QString &model);
    // With keys installed: the kept manifest still verifies and the archive
    // matches it. A mismatching archive is removed.
    bool verifyArchive(const QString &version, const ReleaseKeys &keys, const QString &model);
    void reportFailure(const Failure &failure);

    Downloader *m_imageDownloader;
    Downloader *m_vendorDataDownloader;
    ReleaseManifestFetcher *m_manifestFetcher;
    // Of the preparation running, verified before the image is probed.
    ReleaseKeys m_keys;
    QString m_preparingVersion;
    // The version whose preparation passed; only it may be downloaded.
    QString m_preparedVersion;
    ReleaseManifest m_manifest;
    QByteArray m_manifestDocument;
    QByteArray m_manifestSignature;
    SsuIntegration *m_ssu;
    NemoDeviceLock::DeviceReset *m_deviceReset;
    NemoDeviceLock::Authenticator *m_authenticator;
    // Written on the main thread by install(), read by the worker.
    std::atomic<bool> m_reboot{true};
};

} // namespace ResetUpdates
} // namespace Kestrune

#endif // KESTRUNE_RESETUPDATES_RESETUPDATEMANAGER_H
