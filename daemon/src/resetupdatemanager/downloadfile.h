#ifndef KESTRUNE_RESETUPDATES_DOWNLOADFILE_H
#define KESTRUNE_RESETUPDATES_DOWNLOADFILE_H

#include <QByteArray>
#include <QString>

namespace Kestrune {
namespace ResetUpdates {

// The file a download grows: bytes are appended in order and gathered into
// blocks of 1 MiB, so the file system sees few large writes instead of one
// per TLS record. A failed write keeps its cause ("No space left on
// device"), taken from errno at once.
class DownloadFile
{
public:
    DownloadFile() = default;
    ~DownloadFile();
    DownloadFile(const DownloadFile &) = delete;
    DownloadFile &operator=(const DownloadFile &) = delete;

    bool open(const QString &path);
    bool isOpen() const { return m_fd >= 0; }
    // Bytes of the file, those still gathered included.
    qint64 size() const { return m_size + m_pending.size(); }
    // Drops what is gathered and cuts the file to size.
    bool truncate(qint64 size);
    bool append(const char *data, qint64 size);
    // Writes what is gathered.
    bool flush();
    bool hasPending() const { return !m_pending.isEmpty(); }
    // Flushes and closes; false when anything of it failed.
    bool close();
    // The cause of the last failure.
    QString errorString() const { return m_error; }

private:
    bool writeAll(const char *data, qint64 size);
    bool fail();

    int m_fd = -1;
    qint64 m_size = 0;
    QByteArray m_pending;
    QString m_error;
};

} // namespace ResetUpdates
} // namespace Kestrune

#endif // KESTRUNE_RESETUPDATES_DOWNLOADFILE_H
