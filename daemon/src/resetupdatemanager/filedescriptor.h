#ifndef KESTRUNE_FILEDESCRIPTOR_H
#define KESTRUNE_FILEDESCRIPTOR_H

#include <QString>

#include <cstddef>

namespace Kestrune {
namespace ResetUpdates {

// Owns a POSIX file descriptor; for writing large files with plain system
// calls, where Qt's buffered file classes would copy every byte once more.
class FileDescriptor
{
public:
    explicit FileDescriptor(int fd);
    ~FileDescriptor();
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;

    bool isValid() const { return m_fd >= 0; }
    int get() const { return m_fd; }

    // Writes all of data at offset, retrying short writes; false with errno
    // set on failure (ENOSPC when the device takes no more).
    bool writeAt(const char *data, size_t size, qint64 offset) const;

    // Closes now, so that errors that only show at close are seen.
    bool close();

    // The text of the calling thread's errno.
    static QString errorText();

private:
    int m_fd;
};

} // namespace ResetUpdates
} // namespace Kestrune

#endif // KESTRUNE_FILEDESCRIPTOR_H
