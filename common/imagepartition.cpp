#include "imagepartition.h"

#include "systemprogram.h"

#include <QDebug>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <sys/mount.h>

namespace {

const char MountPoint[] = "/fimage";
const QString SuperDevice = QStringLiteral("/dev/disk/by-partlabel/super");
const QString SystemDevice = QStringLiteral("/dev/disk/by-partlabel/system");

QString chooseDevice(ImagePartitionUser user)
{
    if (user == ImagePartitionUser::RootProxy)
        return SystemDevice;

    for (const QString &device : {SuperDevice, SystemDevice}) {
        if (QFile::exists(device))
            return device;
        qWarning() << "Device not found:" << device;
    }
    return QString();
}

} // namespace

bool mountImagePartition(ImagePartitionUser user)
{
    unmountImagePartition();

    const QString device = chooseDevice(user);
    if (device.isEmpty())
        return false;

    // Exit status 1 means e2fsck repaired something; a repaired file system
    // is not trusted either.
    if (SystemProgram::execute(QStringLiteral("e2fsck"), {QStringLiteral("-f"), QStringLiteral("-p"), device}) != 0) {
        qWarning() << "Filesystem check failed:" << device;
        return false;
    }

    if (SystemProgram::execute(QStringLiteral("resize2fs"), {device}) != 0) {
        qWarning() << "Failed to resize partition:" << device;
        return false;
    }

    if (::mount(QFile::encodeName(device).constData(), MountPoint, "ext4", 0, nullptr) == 0)
        return true;

    const int error = errno;
    if (error == EBUSY && user == ImagePartitionUser::RootProxy)
        return true;

    qWarning() << "Mount failed:" << QString::fromLocal8Bit(std::strerror(error));
    return false;
}

void unmountImagePartition()
{
    ::umount(MountPoint);
}
