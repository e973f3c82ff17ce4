#ifndef KOVRA_ATOMICFILE_H
#define KOVRA_ATOMICFILE_H

#include <QByteArray>
#include <QString>

#include <sys/types.h>

namespace AtomicFile {

// Replaces the file at path with data in one rename: readers see either the
// old or the new content, never a truncated file, and a failed write (a full
// disk, a crash) leaves the old file as it was. The new file gets the mode
// (0644 unless given) and, unless group is -1, that group; it is never more
// open than that while it is written. Returns false with a reason on any
// failure, including write errors that only show when the data is flushed.
bool write(const QString &path, const QByteArray &data, QString *errorString = nullptr,
           gid_t group = gid_t(-1), mode_t mode = 0644);

} // namespace AtomicFile

#endif // KOVRA_ATOMICFILE_H
