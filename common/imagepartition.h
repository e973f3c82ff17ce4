#ifndef IMAGEPARTITION_H
#define IMAGEPARTITION_H

// The image partition, mounted at "/fimage" by both daemons in turn: the
// update daemon unpacks a reset image onto it, the root proxy keeps its
// settings file there. Each holds the ImagePartitionLock from before the
// mount until after the unmount.

#include <QString>

#include <sys/types.h>

class ImagePartitionLock;

// The daemons find and treat the partition differently.
enum class ImagePartitionUser {
    // Prefers the super partition and falls back to the system partition;
    // a busy mount point is a failure.
    UpdateDaemon,
    // Always uses the system partition; a busy mount point means the
    // partition is mounted already, which is good enough for a settings file.
    RootProxy,
};

// Checks, grows and mounts the partition at "/fimage". True when the file
// system is mounted there afterwards. Runs e2fsck and resize2fs to completion,
// so it blocks the calling thread for a while. Refuses unless lock is held.
// device, when given, receives the device number of the partition mounted,
// which is the st_dev of every file on it; cause, when given, receives the
// warning that explains a failure.
bool mountImagePartition(ImagePartitionUser user, const ImagePartitionLock &lock, dev_t *device = nullptr,
                         QString *cause = nullptr);

// Unmounts "/fimage"; failures are ignored.
void unmountImagePartition();

#endif // IMAGEPARTITION_H
