#include "partitionwriter.h"
#include "filedescriptor.h"
#include "writebackpacer.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <memory>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Kestrune {
namespace ResetUpdates {

namespace {

// Memory use stays at one chunk whatever the size of the file.
constexpr size_t ChunkSize = 4 * 1024 * 1024;

Failure fail(const QString &cause)
{
    return Failure::because(cause, cause);
}

Failure failErrno(const QString &step, const QString &path)
{
    // Taken first: building the message may change errno.
    const int error = errno;
    return Failure::fromErrno(error, QStringLiteral("%1 %2: %3").arg(step, path, QString::fromLocal8Bit(std::strerror(error))));
}

} // namespace

Failure PartitionWriter::write(const QString &file, const QString &devicePath)
{
    const FileDescriptor source(::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC));
    if (!source.isValid())
        return failErrno(QStringLiteral("open"), file);
    struct stat sourceStatus;
    if (::fstat(source.get(), &sourceStatus) != 0)
        return failErrno(QStringLiteral("stat"), file);

    // Never O_CREAT: a missing label link must not turn into an ordinary
    // file under /dev. O_NONBLOCK keeps a FIFO from blocking the open; what
    // was opened is checked before anything is written.
    FileDescriptor target(::open(QFile::encodeName(devicePath).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    if (!target.isValid())
        return failErrno(QStringLiteral("open"), devicePath);
    struct stat targetStatus;
    if (::fstat(target.get(), &targetStatus) != 0)
        return failErrno(QStringLiteral("stat"), devicePath);
    if (S_ISBLK(targetStatus.st_mode)) {
        quint64 capacity = 0;
        if (::ioctl(target.get(), BLKGETSIZE64, &capacity) != 0)
            return failErrno(QStringLiteral("size of"), devicePath);
        if (quint64(sourceStatus.st_size) > capacity) {
            return fail(QStringLiteral("%1 (%2 bytes) is larger than %3 (%4 bytes)")
                                   .arg(file)
                                   .arg(sourceStatus.st_size)
                                   .arg(devicePath)
                                   .arg(capacity));
        }
    } else if (!S_ISREG(targetStatus.st_mode)) {
        return fail(QStringLiteral("%1 is neither a block device nor a regular file").arg(devicePath));
    }
    ::fcntl(target.get(), F_SETFL, 0);
    ::posix_fadvise(source.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    const std::unique_ptr<char[]> chunk(new char[ChunkSize]);
    qint64 offset = 0;
    WritebackPacer pacer(target.get());
    for (;;) {
        const ssize_t count = ::read(source.get(), chunk.get(), ChunkSize);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return failErrno(QStringLiteral("read"), file);
        if (count == 0)
            break;
        if (!target.writeAt(chunk.get(), size_t(count), offset) || !pacer.written(offset + count))
            return failErrno(QStringLiteral("write"), devicePath);
        offset += count;
    }
    // Buffered writes only fail for good once they reach the device.
    if (::fsync(target.get()) != 0)
        return failErrno(QStringLiteral("sync"), devicePath);
    if (!target.close())
        return failErrno(QStringLiteral("close"), devicePath);
    return Failure();
}

} // namespace ResetUpdates
} // namespace Kestrune
