#include "imagepartition.h"

#include "imagepartitionlock.h"
#include "systemprogram.h"

#include <QDebug>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <sys/stat.h>

namespace {

const char MountPoint[] = "/fimage";
const QString SuperDevice = QStringLiteral("/dev/disk/by-partlabel/super");
const QString SystemDevice = QStringLiteral("/dev/disk/by-partlabel/system");

// Logs the warning and hands it to the caller as the cause.
bool fail(QString *cause, const char *text, const QString &detail)
{
    qWarning() << text << detail;
    if (cause)
        *cause = QStringLiteral("%1 %2").arg(QLatin1String(text), detail);
    return false;
}

QString chooseDevice(ImagePartitionUser user, QString *cause)
{
    if (user == ImagePartitionUser::RootProxy)
        return SystemDevice;

    for (const QString &device : {SuperDevice, SystemDevice}) {
        if (QFile::exists(device))
            return device;
        fail(cause, "Device not found:", device);
    }
    return QString();
}

} // namespace

bool mountImagePartition(ImagePartitionUser user, const ImagePartitionLock &lock, dev_t *mountedDevice,
                         QString *cause)
{
    if (!lock.isHeld()) {
        qWarning() << "Image partition used without its lock";
        if (cause)
            *cause = QStringLiteral("Image partition used without its lock");
        return false;
    }
    unmountImagePartition();

    const QString device = chooseDevice(user, cause);
    if (device.isEmpty())
        return false;

    // Exit status 1 means e2fsck repaired something; a repaired file system
    // is not trusted either.
    if (SystemProgram::execute(QStringLiteral("e2fsck"), {QStringLiteral("-f"), QStringLiteral("-p"), device}) != 0)
        return fail(cause, "Filesystem check failed:", device);

    if (SystemProgram::execute(QStringLiteral("resize2fs"), {device}) != 0)
        return fail(cause, "Failed to resize partition:", device);

    // Taken before the mount, so that the number belongs to the node that
    // is mounted even if the label link changes meanwhile.
    struct stat node;
    if (::stat(QFile::encodeName(device).constData(), &node) != 0 || !S_ISBLK(node.st_mode))
        return fail(cause, "Not a block device:", device);
    if (mountedDevice)
        *mountedDevice = node.st_rdev;

    if (::mount(QFile::encodeName(device).constData(), MountPoint, "ext4", 0, nullptr) == 0)
        return true;

    const int error = errno;
    if (error == EBUSY && user == ImagePartitionUser::RootProxy)
        return true;

    return fail(cause, "Mount failed:", QString::fromLocal8Bit(std::strerror(error)));
}

void unmountImagePartition()
{
    ::umount(MountPoint);
}
