/*
 * Writes a whole buffer to a temporary file beside the target, sets its mode and group, syncs it
 * and renames it over the target. The first failing step records its name and errno, the temporary
 * file is removed, and the caller gets "step: reason".
 */
#include "atomicfile.h"

#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace AtomicFile {

namespace {

// Always returns false, so callers can return its result directly; errorString may be null.
bool fail(QString *errorString, const char *step, int error)
{
    if (errorString)
        *errorString = QStringLiteral("%1: %2").arg(QLatin1String(step), QString::fromLocal8Bit(std::strerror(error)));
    return false;
}

bool writeAll(int fd, const QByteArray &data)
{
    const char *next = data.constData();
    qint64 left = data.size();
    while (left > 0) {
        // A short write moves the pointer on and loops, EINTR retries, and any other error leaves
        // errno for the caller.
        const ssize_t written = ::write(fd, next, size_t(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        next += written;
        left -= written;
    }
    return true;
}

} // namespace

bool write(const QString &path, const QByteArray &data, QString *errorString, gid_t group, mode_t mode)
{
    // The same directory as the target, so the rename stays on one file system; mkostemp replaces
    // the X's in place.
    QByteArray temporary = QFile::encodeName(path) + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return fail(errorString, "create", errno);

    // Written unbuffered and synced before the rename, so that an error of
    // the file system is seen here and not after the old file is gone.
    int error = 0;
    const char *step = nullptr;
    if (!writeAll(fd, data)) {
        error = errno;
        step = "write";
    } else if (::fchmod(fd, mode) != 0) {
        error = errno;
        step = "chmod";
    } else if (group != gid_t(-1) && ::fchown(fd, uid_t(-1), group) != 0) {
        error = errno;
        step = "chown";
    } else if (::fsync(fd) != 0) {
        error = errno;
        step = "sync";
    }
    // Close runs even after a failure, but its error is reported only when no earlier step failed.
    if (::close(fd) != 0 && !step) {
        error = errno;
        step = "close";
    }
    if (!step && ::rename(temporary.constData(), QFile::encodeName(path).constData()) != 0) {
        error = errno;
        step = "rename";
    }
    if (step) {
        ::unlink(temporary.constData());
        return fail(errorString, step, error);
    }
    return true;
}

} // namespace AtomicFile
