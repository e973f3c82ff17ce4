#ifndef IMAGEPARTITIONLOCK_H
#define IMAGEPARTITIONLOCK_H

#include <QString>

#include <chrono>

// The right to use the image partition, shared by both daemons through an
// flock on "/run/kestrune/fimage.lock". Whoever checks, mounts and uses
// "/fimage" holds it from before the check until after the unmount, so the
// update daemon's install and the root proxy's settings calls never meet on
// the mount point. Released when the object goes.
class ImagePartitionLock
{
public:
    ImagePartitionLock() = default;
    ~ImagePartitionLock();
    ImagePartitionLock(const ImagePartitionLock &) = delete;
    ImagePartitionLock &operator=(const ImagePartitionLock &) = delete;

    // Takes the lock, waiting at most timeout for its holder to let go.
    // False when it could not be taken; errorString() tells why.
    bool acquire(std::chrono::milliseconds timeout);
    void release();
    bool isHeld() const { return m_fd >= 0; }
    QString errorString() const { return m_error; }

    // The lock file, for tests and messages.
    static QString path();

private:
    int m_fd = -1;
    QString m_error;
};

#endif // IMAGEPARTITIONLOCK_H
