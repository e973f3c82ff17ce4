#include "imagearchive.h"
#include "filedescriptor.h"
#include "inflatethread.h"
#include "writebackpacer.h"

#include <QDebug>
#include <QFile>
#include <QSet>

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Kestrune {
namespace ResetUpdates {

namespace {

// "./name" and "name" are the same top-level entry; a directory's name may
// end in "/".
QByteArray normalizedName(const char *pathName, bool directory)
{
    QByteArray name(pathName);
    while (name.startsWith("./"))
        name.remove(0, 2);
    if (directory) {
        while (name.endsWith('/'))
            name.chop(1);
    }
    return name;
}

} // namespace

// Decompressed data comes in pieces from the inflate thread; file contents
// that lie within one piece reach the output file in one write.
struct ImageArchive::Source {
    InflateThread inflate;
};

ssize_t ImageArchive::readPiece(archive *reader, void *clientData, const void **buffer)
{
    auto *source = static_cast<Source *>(clientData);
    const uint8_t *piece = nullptr;
    const qint64 count = source->inflate.next(&piece);
    if (count < 0) {
        archive_set_error(reader, EIO, "%s", source->inflate.errorString().toLocal8Bit().constData());
        return ARCHIVE_FATAL;
    }
    *buffer = piece;
    return ssize_t(count);
}

ImageArchive::ImageArchive(const QString &fileName)
    : m_fileName(fileName)
{
}

ImageArchive::~ImageArchive()
{
    if (m_reader)
        archive_read_free(m_reader);
}

void ImageArchive::setTargetDevice(dev_t device)
{
    m_targetDevice = device;
}

bool ImageArchive::open()
{
    if (m_reader)
        return fail(QStringLiteral("%1: already open").arg(m_fileName));
    m_source.reset(new Source);
    if (!m_source->inflate.open(m_fileName))
        return fail(m_source->inflate.errorString());

    m_reader = archive_read_new();
    archive_read_support_format_tar(m_reader);
    if (archive_read_open(m_reader, m_source.get(), nullptr, readPiece, nullptr) != ARCHIVE_OK)
        return fail(readerError());
    return true;
}

bool ImageArchive::extractTopLevelFiles(const std::function<QString(const QString &name)> &destinationFor)
{
    if (!m_reader)
        return fail(QStringLiteral("%1: not open").arg(m_fileName));
    if (m_consumed)
        return fail(QStringLiteral("%1: already read").arg(m_fileName));
    m_consumed = true;

    // Top-level names whose subtree is being skipped, warned about once.
    QSet<QByteArray> skippedTrees;
    for (;;) {
        archive_entry *entry = nullptr;
        const int result = archive_read_next_header(m_reader, &entry);
        if (result == ARCHIVE_EOF)
            break;
        if (result == ARCHIVE_WARN)
            qWarning() << "Image archive:" << readerError();
        else if (result != ARCHIVE_OK)
            return fail(readerError());

        const char *pathName = archive_entry_pathname(entry);
        if (!pathName) {
            qWarning() << "Skipping image archive entry with an unreadable name";
            continue;
        }
        const mode_t type = archive_entry_filetype(entry);
        const QByteArray rawName = normalizedName(pathName, type == AE_IFDIR);
        const QString name = QFile::decodeName(rawName);
        const int slash = rawName.indexOf('/');
        if (slash >= 0) {
            const QByteArray top = rawName.left(slash);
            if (!skippedTrees.contains(top)) {
                qWarning() << "Skipping image archive entry below the top level:" << name;
                skippedTrees.insert(top);
            }
            continue;
        }
        if (type == AE_IFDIR) {
            // The archive's own root, "./", is no subtree of its own.
            if (!rawName.isEmpty() && rawName != ".") {
                qWarning() << "Skipping directory in image archive:" << name;
                skippedTrees.insert(rawName);
            }
            continue;
        }
        if (rawName.isEmpty() || rawName == "." || rawName == "..") {
            qWarning() << "Skipping image archive entry with an invalid name:" << name;
            continue;
        }
        if (archive_entry_hardlink(entry)) {
            qWarning() << "Skipping hard link in image archive:" << name;
            continue;
        }
        if (type == AE_IFLNK) {
            qWarning() << "Skipping symbolic link in image archive:" << name;
            continue;
        }
        if (type != AE_IFREG) {
            qWarning() << "Skipping special file in image archive:" << name;
            continue;
        }

        // A size libarchive could not make sense of reads as negative; the
        // data that follows is not this file's.
        const qint64 size = archive_entry_size(entry);
        if (!archive_entry_size_is_set(entry) || size < 0)
            return fail(QStringLiteral("%1: invalid size of %2 in its tar header").arg(m_fileName, name));

        const QString directory = destinationFor(name);
        if (directory.isEmpty())
            continue;
        if (!writeEntry(name, rawName, directory, size))
            return false;
        ++m_writtenFiles;
    }
    if (!verifyEndOfStream())
        return false;
    // The device would reset onto whatever the partition held before.
    if (m_writtenFiles == 0)
        return fail(QStringLiteral("%1: no image file in the archive").arg(m_fileName));
    return true;
}

bool ImageArchive::writeEntry(const QString &name, const QByteArray &rawName, const QString &directory,
                              qint64 size)
{
    const QString path = directory + QLatin1Char('/') + name;
    FileDescriptor directoryFd(
        ::open(QFile::encodeName(directory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directoryFd.isValid())
        return failSystem(QStringLiteral("open"), directory, name);
    // The file is made through this descriptor, so the check holds for it
    // even if the file system is unmounted the moment after.
    struct stat directoryStatus;
    if (m_targetDevice && (::fstat(directoryFd.get(), &directoryStatus) != 0
                           || directoryStatus.st_dev != *m_targetDevice))
        return fail(QStringLiteral("%1 is not on the target file system").arg(directory), name);
    // A link or a special file already standing under the name is refused
    // rather than written through; opening a FIFO must not block.
    FileDescriptor file(::openat(directoryFd.get(), rawName.constData(),
                                 O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
    if (!file.isValid())
        return failSystem(QStringLiteral("create"), path, name);
    struct stat status;
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return fail(QStringLiteral("%1 is not a regular file").arg(path), name);
    ::fcntl(file.get(), F_SETFL, 0);

    WritebackPacer pacer(file.get());
    for (;;) {
        const void *data = nullptr;
        size_t length = 0;
        la_int64_t offset = 0;
        const int result = archive_read_data_block(m_reader, &data, &length, &offset);
        if (result == ARCHIVE_EOF)
            break;
        if (result != ARCHIVE_OK && result != ARCHIVE_WARN)
            return fail(readerError(), name);
        // Blocks of a sparse file come with gaps between them, left as holes.
        if (!file.writeAt(static_cast<const char *>(data), length, offset)
            || !pacer.written(offset + qint64(length))) {
            return failSystem(QStringLiteral("write"), path, name);
        }
    }
    // A sparse file may end in a hole.
    if (::ftruncate(file.get(), size) != 0)
        return failSystem(QStringLiteral("write"), path, name);
    if (::fdatasync(file.get()) != 0)
        return failSystem(QStringLiteral("sync"), path, name);
    if (!file.close())
        return failSystem(QStringLiteral("close"), path, name);
    return true;
}

// The tar end marker can come before the end of the compressed stream, so
// the rest of the stream is read to check its trailer: a corrupt archive
// must fail even when the damage lies after the last file.
bool ImageArchive::verifyEndOfStream()
{
    for (;;) {
        const uint8_t *piece = nullptr;
        const qint64 count = m_source->inflate.next(&piece);
        if (count < 0)
            return fail(m_source->inflate.errorString());
        if (count == 0)
            return true;
    }
}

bool ImageArchive::fail(const QString &error, const QString &entry)
{
    m_error = error;
    m_failedEntry = entry;
    m_errno = 0;
    return false;
}

bool ImageArchive::failSystem(const QString &step, const QString &path, const QString &entry)
{
    // Taken first: building the message may change errno.
    const int error = errno;
    fail(QStringLiteral("%1 %2: %3").arg(step, path, QString::fromLocal8Bit(std::strerror(error))), entry);
    m_errno = error;
    return false;
}

QString ImageArchive::readerError() const
{
    if (m_source && !m_source->inflate.errorString().isEmpty())
        return m_source->inflate.errorString();
    const char *error = m_reader ? archive_error_string(m_reader) : nullptr;
    return QStringLiteral("%1: %2").arg(m_fileName,
                                        error ? QString::fromLocal8Bit(error) : QStringLiteral("unreadable tar archive"));
}

QString ImageArchive::failedEntry() const
{
    return m_failedEntry;
}

QString ImageArchive::errorString() const
{
    return m_error;
}

Failure ImageArchive::failure() const
{
    if (m_error.isEmpty())
        return Failure();
    if (m_errno != 0)
        return Failure::fromErrno(m_errno, m_error);
    // The archive's own name is where, not why.
    const QString prefix = m_fileName + QStringLiteral(": ");
    return Failure::because(m_error.startsWith(prefix) ? m_error.mid(prefix.size()) : m_error, m_error);
}

} // namespace ResetUpdates
} // namespace Kestrune
