#ifndef KESTRUNE_IMAGEARCHIVE_H
#define KESTRUNE_IMAGEARCHIVE_H

#include "failure.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <sys/types.h>

struct archive;

namespace Kestrune {
namespace ResetUpdates {

// A gzip-compressed tar archive of update images, unpacked in one streaming
// pass: the decompressed archive is never stored anywhere, neither in memory
// nor in a temporary file, and memory use does not grow with the size of the
// archive or of its files.
class ImageArchive
{
public:
    explicit ImageArchive(const QString &fileName);
    ~ImageArchive();
    ImageArchive(const ImageArchive &) = delete;
    ImageArchive &operator=(const ImageArchive &) = delete;

    // Files are written only into directories on the file system with this
    // device number: one that is no longer mounted where its path leads
    // fails the extraction before anything is written elsewhere.
    void setTargetDevice(dev_t device);

    // Opens the file and reads the first tar header; false when the file
    // cannot be read or is not a gzip-compressed tar archive.
    bool open();

    // One streaming pass over the archive. For every top-level regular file,
    // destinationFor(name) returns the directory to write it into
    // (overwriting a file of the same name) or an empty string to skip it.
    // Directories and their contents, symlinks, hard links and device nodes
    // are skipped with a warning. Returns false on any read, integrity (gzip
    // CRC or length, short tar) or write error, and when no file was written
    // whole; files written up to then stay. Each written file is synced
    // before the next one is started.
    bool extractTopLevelFiles(const std::function<QString(const QString &name)> &destinationFor);

    // The entry being written when extraction failed; empty when the failure
    // was not tied to writing a file.
    QString failedEntry() const;
    QString errorString() const;
    // The failure with its cause (the system's error text, or what is wrong
    // with the archive) apart from where it happened.
    Failure failure() const;

private:
    struct Source;

    // Hands the tar reader the next piece of decompressed data.
    static ssize_t readPiece(archive *reader, void *source, const void **buffer);
    bool writeEntry(const QString &name, const QByteArray &rawName, const QString &directory, qint64 size);
    bool verifyEndOfStream();
    bool fail(const QString &error, const QString &entry = QString());
    // A failed system call on path; errno tells why.
    bool failSystem(const QString &step, const QString &path, const QString &entry);
    QString readerError() const;

    const QString m_fileName;
    std::unique_ptr<Source> m_source;
    archive *m_reader = nullptr;
    bool m_consumed = false;
    int m_writtenFiles = 0;
    QString m_failedEntry;
    QString m_error;
    int m_errno = 0;
    std::optional<dev_t> m_targetDevice;
};

} // namespace ResetUpdates
} // namespace Kestrune

#endif // KESTRUNE_IMAGEARCHIVE_H
