#include "packageupdatemanager.h"

#include "atomicfile.h"
#include "dsmerequest.h"
#include "lipstickshutdown.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace Kestrune {
namespace PackageUpdates {

namespace {

const char UpdateDirectory[] = "/var/lib/sailfish-update";

} // namespace

PackageUpdateManager::PackageUpdateManager(QObject *parent)
    : QObject(parent)
{
    connect(&m_integration, &PackagekitIntegration::downloadProgress, this, [this](int value) {
        emit downloadProgress(value, (m_downloadSize / 100) * value);
    });
    connect(&m_integration, &PackagekitIntegration::getSizeFinished, this,
            [this](qint64 downloadSize, qint64 installSize) {
                m_downloadSize = downloadSize;
                emit prepareFinished(downloadSize, installSize);
            });
    connect(&m_integration, &PackagekitIntegration::downloadFinished, this, &PackageUpdateManager::downloadFinished);
    connect(&m_integration, &PackagekitIntegration::downloadCancelled, this,
            &PackageUpdateManager::downloadCancelled);
    connect(&m_integration, &PackagekitIntegration::packagesToRemove, this, &PackageUpdateManager::packagesToRemove);
    connect(&m_integration, &PackagekitIntegration::error, this, &PackageUpdateManager::error);
}

QString PackageUpdateManager::updateInfoFile()
{
    return QDir(QLatin1String(UpdateDirectory)).absoluteFilePath(QStringLiteral("update_info.ini"));
}

QString PackageUpdateManager::trigger()
{
    return QStringLiteral("/system-update");
}

void PackageUpdateManager::prepare(const QString &version)
{
    m_integration.getSize(version);
}

void PackageUpdateManager::download(const QString &version)
{
    // A trigger left by an earlier install would start the offline upgrade
    // at the next boot on the package cache that this download is about to
    // change, also when the download is cut short. Install makes a new one.
    if (!removeTrigger()) {
        emit error(Enums::UpdateError::IOError, QStringLiteral("Failed to remove existing symlink to update info file"));
        return;
    }
    m_integration.download(version);
}

bool PackageUpdateManager::removeTrigger()
{
    const QByteArray link = QFile::encodeName(trigger());
    if (::unlink(link.constData()) == 0 || errno == ENOENT)
        return true;
    const int reason = errno;
    qWarning() << "Failed to remove" << trigger() << QString::fromLocal8Bit(std::strerror(reason));
    return false;
}

void PackageUpdateManager::downloadVendorData(const QString &url)
{
    Q_UNUSED(url)
    emit error(Enums::UpdateError::NotSupportedError,
               QStringLiteral("Package updates do not support vendor data installation."));
}

void PackageUpdateManager::cancelDownload()
{
    m_integration.cancel();
}

void PackageUpdateManager::install(const QString &version, bool reboot)
{
    LipstickShutdown::setMode(QStringLiteral("upgrade"));
    if (!writeUpdateInfo(version) || !linkTrigger())
        return;
    emit installFinished();
    if (reboot)
        DsmeRequest::reboot();
}

bool PackageUpdateManager::writeUpdateInfo(const QString &version)
{
    const QString directory = QLatin1String(UpdateDirectory);
    if (!QDir().mkpath(directory)) {
        emit error(Enums::UpdateError::IOError, QStringLiteral("Failed to create a directory: ") + directory);
        return false;
    }
    QByteArray content;
    QTextStream stream(&content);
    stream << "[General]\n"
           << "version=" << version << '\n';
    stream.flush();
    // Replaced in one rename: the offline upgrade never finds a half-written
    // file, and a failed write leaves the previous one.
    QString reason;
    if (!AtomicFile::write(updateInfoFile(), content, &reason)) {
        emit error(Enums::UpdateError::IOError,
                   QStringLiteral("Failed to open update info file: %1 (%2)").arg(updateInfoFile(), reason));
        return false;
    }
    return true;
}

bool PackageUpdateManager::linkTrigger()
{
    // The new link is made under a temporary name beside the trigger and
    // renamed over it, so there is a trigger at every moment once there was
    // one.
    const QByteArray target = QFile::encodeName(updateInfoFile());
    const QByteArray link = QFile::encodeName(trigger());
    const QByteArray temporary = link + ".new";
    ::unlink(temporary.constData());
    if (::symlink(target.constData(), temporary.constData()) != 0) {
        emit error(Enums::UpdateError::IOError, QStringLiteral("Failed to create a symlink to update info file"));
        return false;
    }
    if (::rename(temporary.constData(), link.constData()) != 0) {
        const int reason = errno;
        ::unlink(temporary.constData());
        emit error(Enums::UpdateError::IOError,
                   QStringLiteral("Failed to remove existing symlink to update info file: %1")
                       .arg(QString::fromLocal8Bit(std::strerror(reason))));
        return false;
    }
    return true;
}

} // namespace PackageUpdates
} // namespace Kestrune
