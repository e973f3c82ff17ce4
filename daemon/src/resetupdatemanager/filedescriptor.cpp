/*
 * Thin owner of a POSIX descriptor: writeAt loops pwrite until every byte lands, close releases
 * the descriptor early and reports the result, and the destructor closes only what close has not.
 */
#include "filedescriptor.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace Kestrune {
namespace ResetUpdates {

FileDescriptor::FileDescriptor(int fd)
    : m_fd(fd)
{
}

FileDescriptor::~FileDescriptor()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool FileDescriptor::writeAt(const char *data, size_t size, qint64 offset) const
{
    while (size > 0) {
        const ssize_t written = ::pwrite(m_fd, data, size, offset);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return false;
        // A pwrite that writes zero bytes would loop forever, so it is reported as a full device.
        if (written == 0) {
            errno = ENOSPC;
            return false;
        }
        data += written;
        size -= size_t(written);
        offset += written;
    }
    return true;
}

bool FileDescriptor::close()
{
    const int fd = m_fd;
    m_fd = -1;
    return ::close(fd) == 0;
}

QString FileDescriptor::errorText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace ResetUpdates
} // namespace Kestrune
