/*
 * Keeps the download file open by descriptor and appends with pwrite at a tracked end, gathering
 * small pieces into 1 MiB blocks. open() takes the end from fstat, so writes continue behind what
 * an earlier run left; truncate() drops the gathered bytes, close() writes them out, and each
 * failure stores strerror(errno) for errorString().
 */
#include "downloadfile.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Kestrune {
namespace ResetUpdates {

namespace {

constexpr int BlockSize = 1048576;

} // namespace

DownloadFile::~DownloadFile()
{
    close();
}

bool DownloadFile::open(const QString &path)
{
    close();
    m_error.clear();
    m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (m_fd < 0)
        return fail();
    struct stat status = {};
    if (::fstat(m_fd, &status) != 0) {
        // fail() reads errno before close() can change it.
        fail();
        ::close(m_fd);
        m_fd = -1;
        return false;
    }
    m_size = status.st_size;
    m_pending.reserve(BlockSize);
    return true;
}

bool DownloadFile::truncate(qint64 size)
{
    m_pending.clear();
    if (::ftruncate(m_fd, size) != 0)
        return fail();
    m_size = size;
    return true;
}

bool DownloadFile::append(const char *data, qint64 size)
{
    // Straight through when nothing is gathered and the piece is a block
    // already.
    if (m_pending.isEmpty() && size >= BlockSize)
        return writeAll(data, size);
    while (size > 0) {
        const qint64 room = BlockSize - m_pending.size();
        const qint64 part = qMin(room, size);
        // Each pass fills the block up to 1 MiB: 1.2 MiB onto 0.5 MiB gathered fills and writes
        // one block, then gathers the last 0.7 MiB.
        m_pending.append(data, int(part));
        data += part;
        size -= part;
        if (m_pending.size() >= BlockSize && !flush())
            return false;
    }
    return true;
}

bool DownloadFile::flush()
{
    if (m_pending.isEmpty())
        return true;
    const bool ok = writeAll(m_pending.constData(), m_pending.size());
    m_pending.clear();
    return ok;
}

bool DownloadFile::writeAll(const char *data, qint64 size)
{
    while (size > 0) {
        // Writing at m_size puts bytes at the tracked end whatever the descriptor's offset is.
        const ssize_t written = ::pwrite(m_fd, data, size_t(size), m_size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return fail();
        // A write of zero bytes is taken as a full disk, so the loop cannot spin.
        if (written == 0) {
            errno = ENOSPC;
            return fail();
        }
        data += written;
        size -= written;
        m_size += written;
    }
    return true;
}

bool DownloadFile::close()
{
    if (m_fd < 0)
        return true;
    bool ok = flush();
    // The first failure's cause is kept; a close error is recorded only when flushing succeeded.
    if (::close(m_fd) != 0 && ok)
        ok = fail();
    m_fd = -1;
    m_pending.clear();
    m_pending.squeeze();
    return ok;
}

bool DownloadFile::fail()
{
    m_error = QString::fromLocal8Bit(std::strerror(errno));
    return false;
}

} // namespace ResetUpdates
} // namespace Kestrune
