#ifndef KESTRUNE_PARTITIONWRITER_H
#define KESTRUNE_PARTITIONWRITER_H

#include "failure.h"

#include <QString>

namespace Kestrune {
namespace ResetUpdates {

// Writes a file raw onto a partition.
class PartitionWriter
{
public:
    // Copies file raw onto the start of the block device at devicePath (a
    // link such as /dev/disk/by-partlabel/cache is followed; a missing path
    // is refused, never created), in bounded chunks, synced before
    // returning. A regular file is accepted in place of the device; anything
    // else, and a file larger than the device, is refused before a byte is
    // written. Returns what failed, with the system's reason as its cause and
    // the step and path as its context.
    static Failure write(const QString &file, const QString &devicePath);
};

} // namespace ResetUpdates
} // namespace Kestrune

#endif // KESTRUNE_PARTITIONWRITER_H
