#include "resetupdatemanager.h"
#include "downloader.h"
#include "filedescriptor.h"
#include "imagearchive.h"
#include "imagepartition.h"
#include "imageverifier.h"
#include "imagepartitionlock.h"
#include "partitionwriter.h"
#include "releasemanifestfetcher.h"
#include "ssuintegration.h"
#include "util.h"

#include <authenticator.h>
#include <devicereset.h>
#include <dsmerequest.h>

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QThreadPool>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace Kestrune {
namespace ResetUpdates {

namespace {

const QString ImageMountPoint = QStringLiteral("/fimage");
const QString SuperPartition = QStringLiteral("/dev/disk/by-partlabel/super");
const QString SystemPartition = QStringLiteral("/dev/disk/by-partlabel/system");
const QString VendorDataPartition = QStringLiteral("/dev/disk/by-partlabel/cache");
// Vendor data is downloaded under its name with this suffix.
const QString PartialSuffix = QStringLiteral(".part");
// The name of the image archive on the release server.
const QString ImageName = QStringLiteral("image.tar.gz");

QString imagesDirectory()
{
    return cacheDir().absoluteFilePath(QStringLiteral("images"));
}

QString vendorDataDirectory()
{
    return cacheDir().absoluteFilePath(QStringLiteral("vendor-data"));
}

QString completeVendorData(const QString &partial)
{
    return partial.endsWith(PartialSuffix) ? partial.chopped(PartialSuffix.size()) : partial;
}

const QString MarkerDir = QStringLiteral("/usr/share/lipstick/devicelock");
const QString ClearDeviceMarker = QStringLiteral("/usr/share/lipstick/devicelock/.clear-device");
const QString ClearDeviceRebootMarker = QStringLiteral("/usr/share/lipstick/devicelock/.clear-device-enable-reboot");

// The root proxy's settings calls are short; one that takes longer than
// this holds the partition for good.
constexpr std::chrono::seconds PartitionWait{60};

Failure systemFailure(const char *step, const QString &path)
{
    const int error = errno;
    return Failure::fromErrno(error, QStringLiteral("%1 %2").arg(QLatin1String(step), path));
}

// The markers make the device clear itself at the next start, so they must
// still be there after a power cut that follows installFinished().
Failure createMarker(const QString &path)
{
    const FileDescriptor file(::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!file.isValid())
        return systemFailure("create", path);
    if (::fsync(file.get()) != 0)
        return systemFailure("sync", path);
    return Failure();
}

Failure syncPath(const QString &path)
{
    const FileDescriptor file(::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!file.isValid())
        return systemFailure("open", path);
    if (::fsync(file.get()) != 0)
        return systemFailure("sync", path);
    return Failure();
}

// The image partition can be unmounted under the install (by hand, or by a
// program that ignores the lock); from then on the mount point's path leads
// to the root file system, and images written there would never be found.
// Everything on the partition is therefore reached from a descriptor whose
// file system was checked.
Failure checkOnPartition(const FileDescriptor &file, const QString &path, dev_t partition)
{
    struct stat status;
    if (::fstat(file.get(), &status) != 0)
        return systemFailure("stat", path);
    if (status.st_dev != partition) {
        return Failure::because(QStringLiteral("%1 is no longer on the image partition").arg(path),
                                QStringLiteral("device %1:%2 instead of %3:%4")
                                    .arg(major(status.st_dev))
                                    .arg(minor(status.st_dev))
                                    .arg(major(partition))
                                    .arg(minor(partition)));
    }
    return Failure();
}

int openMountPoint()
{
    return ::open(QFile::encodeName(ImageMountPoint).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Creates path, a directory below the mount point, with its missing parents,
// each made inside its parent's checked descriptor: a directory of an
// unmounted partition's path is never made on the root file system.
Failure makeDirectoryOn(const QString &path, dev_t partition)
{
    auto parent = std::make_unique<FileDescriptor>(openMountPoint());
    if (!parent->isValid())
        return systemFailure("open", ImageMountPoint);
    Failure failure = checkOnPartition(*parent, ImageMountPoint, partition);
    if (failure.isFailure())
        return failure;

    QString reached = ImageMountPoint;
    const QStringList components =
        path.mid(ImageMountPoint.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &component : components) {
        reached += QLatin1Char('/') + component;
        const QByteArray name = QFile::encodeName(component);
        if (::mkdirat(parent->get(), name.constData(), 0755) != 0 && errno != EEXIST)
            return systemFailure("mkdir", reached);
        auto child = std::make_unique<FileDescriptor>(
            ::openat(parent->get(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!child->isValid())
            return systemFailure("open", reached);
        failure = checkOnPartition(*child, reached, partition);
        if (failure.isFailure())
            return failure;
        parent = std::move(child);
    }
    return Failure();
}

// Syncs the image partition through the mount point, once more checked to
// be the partition: a sync of whatever the path leads to would let the
// markers follow images that never reached it.
Failure syncImagePartition(dev_t partition)
{
    const FileDescriptor mountPoint(openMountPoint());
    if (!mountPoint.isValid())
        return systemFailure("open", ImageMountPoint);
    const Failure failure = checkOnPartition(mountPoint, ImageMountPoint, partition);
    if (failure.isFailure())
        return failure;
    if (::syncfs(mountPoint.get()) != 0) {
        const Failure syncFailure = systemFailure("sync", ImageMountPoint);
        qWarning() << "Failed to sync the image partition:" << syncFailure.cause();
        return syncFailure;
    }
    return Failure();
}

// Markers left by an earlier installation would have the device reset onto
// the images that this one is about to overwrite, also when it is cut short.
Failure removeMarkers()
{
    bool removed = false;
    for (const QString &marker : {ClearDeviceMarker, ClearDeviceRebootMarker}) {
        if (::unlink(QFile::encodeName(marker).constData()) == 0) {
            removed = true;
        } else if (errno != ENOENT) {
            const Failure failure = systemFailure("remove", marker);
            qWarning() << "Failed to remove device reset marker:" << marker << failure.cause();
            return failure;
        }
    }
    return removed ? syncPath(MarkerDir) : Failure();
}

} // namespace

ResetUpdateManager::ResetUpdateManager(bool insecure, qint64 downloadSize, QObject *parent)
    : QObject(parent)
    , m_imageDownloader(new Downloader(insecure, downloadSize, this))
    , m_vendorDataDownloader(new Downloader(insecure, 0, this))
    , m_manifestFetcher(new ReleaseManifestFetcher(insecure, this))
    , m_ssu(new SsuIntegration(this))
    , m_deviceReset(new NemoDeviceLock::DeviceReset(this))
    , m_authenticator(new NemoDeviceLock::Authenticator(this))
{
    m_imageDownloader->setDownloadDir(imagesDirectory());
    connect(m_imageDownloader, &Downloader::error, this, &ResetUpdateManager::error);
    connect(m_imageDownloader, &Downloader::prepareFinished, this, &ResetUpdateManager::onImagePrepared);
    connect(m_manifestFetcher, &ReleaseManifestFetcher::finished, this, &ResetUpdateManager::onManifestFetched);
    connect(m_manifestFetcher, &ReleaseManifestFetcher::failed, this, &ResetUpdateManager::onManifestFailed);
    connect(m_imageDownloader, &Downloader::downloadFinished, this, &ResetUpdateManager::downloadFinished);
    connect(m_imageDownloader, &Downloader::downloadCancelled, this, &ResetUpdateManager::downloadCancelled);
    connect(m_imageDownloader, &Downloader::progress, this, &ResetUpdateManager::downloadProgress);

    m_vendorDataDownloader->setDownloadDir(vendorDataDirectory());
    // Written raw onto the cache partition at install: what cannot fit there
    // is refused before a byte of it is fetched, and a ".part" file that no
    // later request can resume does not stay to fill the directory.
    m_vendorDataDownloader->setSpaceCheck(VendorDataPartition);
    m_vendorDataDownloader->setRemoveUnresumable(true);
    connect(m_vendorDataDownloader, &Downloader::error, this, &ResetUpdateManager::error);
    connect(m_vendorDataDownloader, &Downloader::prepareFinished, m_vendorDataDownloader, &Downloader::download);
    connect(m_vendorDataDownloader, &Downloader::downloadFinished, this, &ResetUpdateManager::onVendorDataComplete);
    connect(m_vendorDataDownloader, &Downloader::downloadCancelled, this,
            &ResetUpdateManager::downloadVendorDataCancelled);

    NemoDeviceLock::Authorization *authorization = m_deviceReset->authorization();
    connect(authorization, &NemoDeviceLock::Authorization::challengeIssued, this,
            &ResetUpdateManager::onChallengeIssued);
    connect(authorization, &NemoDeviceLock::Authorization::challengeDeclined, this, [this] {
        emit error(Enums::UpdateError::AuthenticationError,
                   QStringLiteral("Failed to issue authorization challenge for device reset"));
    });
    connect(m_authenticator, &NemoDeviceLock::Authenticator::authenticated, this,
            &ResetUpdateManager::onAuthenticated);
    connect(m_authenticator, &NemoDeviceLock::Authenticator::aborted, this, [this] {
        emit error(Enums::UpdateError::AuthenticationError, QStringLiteral("Failed to authenticate for device reset"));
    });
    connect(m_deviceReset, &NemoDeviceLock::DeviceReset::clearingDevice, this,
            &ResetUpdateManager::onClearingDevice);
    connect(m_deviceReset, &NemoDeviceLock::DeviceReset::clearDeviceError, this,
            [this] { emit error(Enums::UpdateError::InternalError, QStringLiteral("Failed to reset device")); });
}

ResetUpdateManager::~ResetUpdateManager() = default;

QUrl ResetUpdateManager::imageUrl(const QString &version) const
{
    const QString domain = m_ssu->releaseDomain();
    const QString model = m_ssu->deviceModel();
    const QString features = m_ssu->featuresString();
    if (domain.isEmpty() || version.isEmpty() || model.isEmpty() || features.isEmpty())
        return QUrl();
    return QUrl(QStringLiteral("https://%1/images/%2/%3/%4/%5").arg(domain, version, model, features, ImageName));
}

QUrl ResetUpdateManager::releaseFileUrl(const QString &version, const QString &name) const
{
    const QUrl image = imageUrl(version);
    return image.isValid() ? image.resolved(QUrl(name)) : QUrl();
}

QString ResetUpdateManager::keptManifestFile(const QString &version) const
{
    return cacheDir().absoluteFilePath(QStringLiteral("images/%1-%2.%3")
                                           .arg(m_ssu->featuresString(), version, ReleaseManifest::FileName));
}

QString ResetUpdateManager::keptSignatureFile(const QString &version) const
{
    return cacheDir().absoluteFilePath(QStringLiteral("images/%1-%2.%3")
                                           .arg(m_ssu->featuresString(), version, ReleaseManifest::SignatureFileName));
}

QString ResetUpdateManager::downloadFileName(const QString &version) const
{
    return QStringLiteral("%1-%2.tar.gz").arg(m_ssu->featuresString(), version);
}

void ResetUpdateManager::prepare(const QString &version)
{
    const QUrl url = imageUrl(version);
    if (!url.isValid()) {
        emit error(Enums::UpdateError::InternalError, QStringLiteral("Invalid URL: %1").arg(url.toString()));
        return;
    }
    m_keys = ReleaseKeys::load();
    // Set once the preparation passed: a refused image may have been probed.
    m_preparedVersion.clear();
    m_preparingVersion = version;
    m_manifest = ReleaseManifest();
    if (!m_keys.isVerificationRequired()) {
        qWarning() << "The reset image is not verified: no release key in" << ReleaseKeys::DefaultDirectory;
        m_imageDownloader->prepare(url);
        return;
    }
    m_manifestFetcher->fetch(releaseFileUrl(version, ReleaseManifest::FileName),
                             releaseFileUrl(version, ReleaseManifest::SignatureFileName));
}

void ResetUpdateManager::onManifestFetched(const QByteArray &document, const QByteArray &signature)
{
    const QString version = m_preparingVersion;
    QString reason;
    ReleaseManifest manifest;
    if (!ReleaseManifest::verify(document, signature, m_keys, &manifest, &reason)
        || !manifest.describes(version, m_ssu->deviceModel(), m_ssu->featuresString(), &reason)) {
        refusePreparation(reason);
        return;
    }
    if (manifest.imageName() != ImageName) {
        refusePreparation(QStringLiteral("%1 describes %2, not %3")
                              .arg(ReleaseManifest::FileName, manifest.imageName(), ImageName));
        return;
    }
    qDebug() << "Release manifest verified:" << version << "image size" << manifest.imageSize();
    m_manifest = manifest;
    m_manifestDocument = document;
    m_manifestSignature = signature;
    m_imageDownloader->prepare(imageUrl(version));
}

void ResetUpdateManager::onManifestFailed(const QString &reason)
{
    refusePreparation(reason);
}

void ResetUpdateManager::onImagePrepared(qint64 downloadSize)
{
    if (m_keys.isVerificationRequired()) {
        if (downloadSize != m_manifest.imageSize()) {
            refusePreparation(QStringLiteral("the release server offers %1 bytes, %2 gives %3")
                                  .arg(downloadSize)
                                  .arg(ReleaseManifest::FileName)
                                  .arg(m_manifest.imageSize()));
            return;
        }
        // Kept beside the download for the install to verify again.
        const QString version = m_preparingVersion;
        const QPair<QString, QByteArray> files[] = {{keptManifestFile(version), m_manifestDocument},
                                                    {keptSignatureFile(version), m_manifestSignature}};
        for (const auto &file : files) {
            QSaveFile kept(file.first);
            if (!QDir().mkpath(QFileInfo(file.first).absolutePath()) || !kept.open(QIODevice::WriteOnly)
                || kept.write(file.second) != file.second.size() || !kept.commit()) {
                emit error(Enums::UpdateError::IOError, QStringLiteral("Failed to store %1").arg(file.first));
                return;
            }
        }
    }
    m_preparedVersion = m_preparingVersion;
    emit prepareFinished(downloadSize, 0);
}

void ResetUpdateManager::refusePreparation(const QString &reason)
{
    qWarning() << "Release image refused:" << reason;
    emit error(Enums::UpdateError::AuthenticationError, ReleaseManifest::FailurePrefix + reason);
}

void ResetUpdateManager::download(const QString &version)
{
    const QUrl url = imageUrl(version);
    if (m_preparedVersion != version || !m_imageDownloader->isPrepared(url)) {
        emit error(Enums::UpdateError::InternalError, QStringLiteral("Update is not prepared"));
        return;
    }
    const QString name = downloadFileName(version);
    if (!m_imageDownloader->setDownloadFile(name)) {
        emit error(Enums::UpdateError::InternalError, QStringLiteral("Failed to set download filename: %1").arg(name));
        return;
    }
    m_imageDownloader->download();
}

void ResetUpdateManager::downloadVendorData(const QString &url)
{
    // Downloaded under a name of its own and given the final one once
    // complete: the install writes whatever has the final name raw onto the
    // cache partition, and part of the vendor data must never get there.
    const QString name = downloadFileName(QStringLiteral("vd"));
    if (!m_vendorDataDownloader->setDownloadFile(name + PartialSuffix)) {
        emit error(Enums::UpdateError::InternalError, QStringLiteral("Failed to set download filename: %1").arg(name));
        return;
    }
    // What an earlier request brought is not what this one asks for, also
    // when this one fails: the Service reports vendor data as missing from
    // the moment a new request arrives.
    QFile::remove(completeVendorData(m_vendorDataDownloader->fileName()));

    const QUrl parsed(url, QUrl::TolerantMode);
    if (!parsed.isValid()) {
        emit error(Enums::UpdateError::InternalError, QStringLiteral("Invalid URL: %1").arg(url));
        return;
    }
    m_vendorDataDownloader->prepare(parsed);
}

ResetUpdateManager::DownloadedFiles ResetUpdateManager::downloadedFiles(const QString &version) const
{
    DownloadedFiles files;
    const QFileInfo update(QDir(imagesDirectory()).filePath(downloadFileName(version)));
    // Whatever else stands under the name (a pipe, say) is left for the
    // install to judge.
    files.updateKnown = update.isFile() || !update.exists();
    if (update.isFile())
        files.updateSize = update.size();
    files.vendorDataKnown = true;
    files.vendorData = QFileInfo(QDir(vendorDataDirectory()).filePath(downloadFileName(QStringLiteral("vd")))).isFile();
    return files;
}

void ResetUpdateManager::onVendorDataComplete()
{
    const QString partial = m_vendorDataDownloader->fileName();
    if (partial.endsWith(PartialSuffix)) {
        const QString complete = completeVendorData(partial);
        QFile::remove(complete);
        if (!QFile::rename(partial, complete)) {
            emit error(Enums::UpdateError::IOError, QStringLiteral("Failed to store vendor-data: %1").arg(complete));
            return;
        }
    }
    emit downloadVendorDataFinished();
}

void ResetUpdateManager::cancelDownload()
{
    m_imageDownloader->cancel();
    m_vendorDataDownloader->cancel();
}

void ResetUpdateManager::install(const QString &version, bool reboot)
{
    if (!m_imageDownloader->setDownloadFile(downloadFileName(version)) || !m_imageDownloader->fileExists()) {
        emit error(Enums::UpdateError::InternalError, QStringLiteral("Update is not downloaded"));
        return;
    }
    const Failure failure = removeMarkers();
    if (failure.isFailure()) {
        reportFailure(failure.reportedAs(Enums::UpdateError::IOError,
                                         QStringLiteral("Failed to remove the markers of an earlier device reset")));
        return;
    }
    m_reboot = reboot;
    // Read anew: keys installed since the preparation count as well.
    const ReleaseKeys keys = ReleaseKeys::load();
    if (!keys.isVerificationRequired())
        qWarning() << "The reset image is not verified: no release key in" << ReleaseKeys::DefaultDirectory;
    const QString model = m_ssu->deviceModel();
    QThreadPool::globalInstance()->start([this, version, keys, model] { runInstallation(version, keys, model); });
}

void ResetUpdateManager::runInstallation(const QString &version, const ReleaseKeys &keys, const QString &model)
{
    if (keys.isVerificationRequired() && !verifyArchive(version, keys, model))
        return;
    Failure failure = installUpdateImages(version);
    if (failure.isFailure()) {
        reportFailure(failure.reportedAs(Enums::UpdateError::IOError, QStringLiteral("Failed to write update images")));
        return;
    }
    failure = flashVendorData();
    if (failure.isFailure()) {
        reportFailure(failure.reportedAs(Enums::UpdateError::IOError, QStringLiteral("Failed to write vendor-data")));
        return;
    }
    for (const QString &marker : {ClearDeviceMarker, ClearDeviceRebootMarker}) {
        if (!failure.isFailure())
            failure = createMarker(marker);
    }
    if (!failure.isFailure())
        failure = syncPath(MarkerDir);
    if (failure.isFailure()) {
        reportFailure(failure.reportedAs(Enums::UpdateError::IOError, QStringLiteral("Failed to schedule device reset")));
        return;
    }
    onClearingDevice();
}

bool ResetUpdateManager::verifyArchive(const QString &version, const ReleaseKeys &keys, const QString &model)
{
    const QString archive = m_imageDownloader->fileName();
    QString reason;
    const ImageVerifier::Result result = ImageVerifier::verify(archive, keptManifestFile(version),
                                                               keptSignatureFile(version), keys, version, model,
                                                               m_ssu->featuresString(), &reason);
    if (result != ImageVerifier::Result::Verified) {
        qWarning() << "Release image refused:" << reason;
        // Only an archive that differs from a manifest that holds is gone
        // for good; without a usable manifest a new preparation fetches
        // one, and the archive may well match it.
        if (result == ImageVerifier::Result::ArchiveRefused) {
            if (!QFile::remove(archive) && QFile::exists(archive))
                qWarning() << "Failed to remove the refused archive:" << archive;
            emit downloadDiscarded();
        }
        emit error(Enums::UpdateError::AuthenticationError, ReleaseManifest::FailurePrefix + reason);
        return false;
    }
    qDebug() << "Release image verified:" << archive;
    return true;
}

void ResetUpdateManager::reportFailure(const Failure &failure)
{
    qWarning() << "Install failed:" << failure;
    emit error(failure.code(), failure.details());
}

Failure ResetUpdateManager::installUpdateImages(const QString &version) const
{
    // The root proxy mounts the same partition for each settings call. Such
    // a call is short, so the install waits for it rather than failing.
    ImagePartitionLock lock;
    if (!lock.acquire(PartitionWait))
        return Failure::because(lock.errorString());
    dev_t partition = 0;
    QString cause;
    if (!mountImagePartition(ImagePartitionUser::UpdateDaemon, lock, &partition, &cause))
        return Failure::because(cause);
    // The mount takes the super partition whenever its label is there.
    const QString device = QFile::exists(SuperPartition) ? SuperPartition : SystemPartition;

    const QString stem = QStringLiteral("%1-%2").arg(m_ssu->featuresString(), version);
    const QString imagesDir = QStringLiteral("%1/%2").arg(ImageMountPoint, stem);
    const QString systemImagesDir =
        QStringLiteral("%1/%2").arg(ImageMountPoint, QStringLiteral("%1/system-images").arg(stem));

    Failure failure = writeUpdate(imagesDir, systemImagesDir, partition);
    // Every image file is synced as it is written; the directories that
    // name them are not yet, and the markers must not get ahead of them.
    if (!failure.isFailure())
        failure = syncImagePartition(partition);
    if (!failure.isFailure()
        && !flashLkUpdateSettings(device, QStringLiteral("/%1").arg(QStringLiteral("%1/system-images").arg(stem))))
        failure = Failure::because(QStringLiteral("Failed to write partition update settings"));

    unmountImagePartition();
    return failure;
}

Failure ResetUpdateManager::writeUpdate(const QString &imagesDir, const QString &systemImagesDir, dev_t partition) const
{
    for (const QString &dir : {imagesDir, systemImagesDir}) {
        const Failure failure = makeDirectoryOn(dir, partition);
        if (failure.isFailure()) {
            qWarning() << "Failed to created dir:" << dir;
            return failure;
        }
    }

    const QString archiveName = m_imageDownloader->fileName();
    ImageArchive archive(archiveName);
    archive.setTargetDevice(partition);
    if (!archive.open()) {
        qWarning() << "Failed to open archive:" << archiveName << archive.errorString();
        return archive.failure();
    }

    // The root and home file system images beside the system-images
    // directory, everything else inside it.
    const auto destinationFor = [&](const QString &name) {
        if (name.startsWith(QLatin1String("root.img.")) || name.startsWith(QLatin1String("home.img.")))
            return imagesDir;
        return systemImagesDir;
    };
    if (!archive.extractTopLevelFiles(destinationFor)) {
        const QString entry = archive.failedEntry();
        if (!entry.isEmpty()) {
            qWarning() << "Failed to copy" << entry << "to" << destinationFor(entry);
            qWarning() << archive.errorString();
        } else {
            qWarning() << "Failed to read archive:" << archiveName << archive.errorString();
        }
        return archive.failure();
    }
    return Failure();
}

Failure ResetUpdateManager::flashVendorData() const
{
    if (!m_vendorDataDownloader->setDownloadFile(downloadFileName(QStringLiteral("vd")))
        || !m_vendorDataDownloader->fileExists()) {
        qDebug() << "vendor-data is not downloaded";
        return Failure();
    }

    const Failure failure = PartitionWriter::write(m_vendorDataDownloader->fileName(), VendorDataPartition);
    if (failure.isFailure()) {
        qWarning() << "Failed to write vendor-data to partition" << VendorDataPartition;
        qWarning() << failure.context();
    }
    return failure;
}

bool ResetUpdateManager::flashLkUpdateSettings(const QString &device, const QString &path) const
{
    Q_UNUSED(device)
    Q_UNUSED(path)
    qDebug() << "Partition updates are not supported";
    return true;
}

void ResetUpdateManager::onClearingDevice()
{
    emit installFinished();
    if (m_reboot)
        DsmeRequest::reboot(DsmeRequest::Wait::EventLoop);
}

void ResetUpdateManager::onChallengeIssued()
{
    NemoDeviceLock::Authorization *authorization = m_deviceReset->authorization();
    m_authenticator->authenticate(authorization->challengeCode(), authorization->allowedMethods());
}

void ResetUpdateManager::onAuthenticated(const QVariant &authenticationToken)
{
    m_deviceReset->clearDevice(authenticationToken, NemoDeviceLock::DeviceReset::Options(1));
}

} // namespace ResetUpdates
} // namespace Kestrune
