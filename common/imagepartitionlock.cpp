#include "imagepartitionlock.h"

#include <QDebug>
#include <QFile>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

const char LockDir[] = "/run/kestrune";
const char LockName[] = "fimage.lock";

QString systemError(const char *step, int error)
{
    return QStringLiteral("%1 %2: %3")
        .arg(QLatin1String(step), ImagePartitionLock::path(), QString::fromLocal8Bit(std::strerror(error)));
}

// The directory and the file are made by root for root. Whoever could swap
// either for a link could have root create or lock a file elsewhere, and
// whoever could write to the directory could replace the file under a holder.
int openLockFile(QString *error)
{
    if (::mkdir(LockDir, 0755) != 0 && errno != EEXIST) {
        *error = systemError("mkdir", errno);
        return -1;
    }
    const int dir = ::open(LockDir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) {
        *error = systemError("open", errno);
        return -1;
    }
    struct stat status;
    if (::fstat(dir, &status) != 0 || status.st_uid != ::geteuid() || (status.st_mode & (S_IWGRP | S_IWOTH))) {
        ::close(dir);
        *error = QStringLiteral("%1 is not a directory of this daemon's own").arg(QLatin1String(LockDir));
        return -1;
    }
    const int fd = ::openat(dir, LockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    const int openError = errno;
    ::close(dir);
    if (fd < 0) {
        *error = systemError("open", openError);
        return -1;
    }
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        *error = QStringLiteral("%1 is not a regular file").arg(ImagePartitionLock::path());
        return -1;
    }
    return fd;
}

// flock() cannot time out by itself, so a blocking flock() waits on a thread
// of its own. A waiter that is given up on releases the lock as soon as it
// gets it. Blocking (rather than polling) matters: the kernel hands the lock
// to a waiter the moment its holder lets go, while a poller would seldom hit
// the short gap between two calls of a busy holder.
struct Attempt {
    std::mutex mutex;
    std::condition_variable finished;
    int fd = -1;
    bool done = false;
    bool abandoned = false;
    int error = 0;
};

} // namespace

ImagePartitionLock::~ImagePartitionLock()
{
    release();
}

QString ImagePartitionLock::path()
{
    return QStringLiteral("%1/%2").arg(QLatin1String(LockDir), QLatin1String(LockName));
}

bool ImagePartitionLock::acquire(std::chrono::milliseconds timeout)
{
    if (isHeld())
        return true;
    m_error.clear();
    const int fd = openLockFile(&m_error);
    if (fd < 0)
        return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        m_fd = fd;
        return true;
    }
    if (errno != EWOULDBLOCK) {
        m_error = systemError("lock", errno);
        ::close(fd);
        return false;
    }

    qDebug() << "Waiting for the image partition";
    auto attempt = std::make_shared<Attempt>();
    attempt->fd = fd;
    std::thread([attempt] {
        int result;
        do {
            result = ::flock(attempt->fd, LOCK_EX);
        } while (result != 0 && errno == EINTR);
        const int error = result == 0 ? 0 : errno;
        const std::lock_guard<std::mutex> lock(attempt->mutex);
        if (attempt->abandoned) {
            ::close(attempt->fd);
            return;
        }
        attempt->done = true;
        attempt->error = error;
        attempt->finished.notify_one();
    }).detach();

    std::unique_lock<std::mutex> lock(attempt->mutex);
    if (!attempt->finished.wait_for(lock, timeout, [&] { return attempt->done; })) {
        attempt->abandoned = true;
        m_error = QStringLiteral("the image partition is still in use after %1 s").arg(timeout.count() / 1000.0);
        return false;
    }
    if (attempt->error != 0) {
        m_error = systemError("lock", attempt->error);
        ::close(fd);
        return false;
    }
    m_fd = fd;
    return true;
}

void ImagePartitionLock::release()
{
    if (m_fd < 0)
        return;
    ::close(m_fd);
    m_fd = -1;
}
