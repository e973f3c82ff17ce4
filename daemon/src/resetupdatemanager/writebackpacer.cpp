#include "writebackpacer.h"

#include <fcntl.h>

namespace Kestrune {
namespace ResetUpdates {

namespace {

// Measured on the install benchmark: large enough that the device gets long
// sequential writes, small enough that the memory held stays a few windows.
constexpr qint64 Window = 16 * 1024 * 1024;

} // namespace

WritebackPacer::WritebackPacer(int fd)
    : m_fd(fd)
{
}

bool WritebackPacer::written(qint64 end)
{
    if (end - m_started < Window)
        return true;
    if (::sync_file_range(m_fd, m_started, end - m_started, SYNC_FILE_RANGE_WRITE) != 0)
        return false;
    m_started = end;
    const qint64 settle = m_started - 2 * Window;
    if (settle > m_settled) {
        if (::sync_file_range(m_fd, m_settled, settle - m_settled,
                              SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER)
            != 0) {
            return false;
        }
        ::posix_fadvise(m_fd, m_settled, settle - m_settled, POSIX_FADV_DONTNEED);
        m_settled = settle;
    }
    return true;
}

} // namespace ResetUpdates
} // namespace Kestrune
