#ifndef KESTRUNE_WRITEBACKPACER_H
#define KESTRUNE_WRITEBACKPACER_H

#include <QtGlobal>

namespace Kestrune {
namespace ResetUpdates {

// Keeps a large file that is written front to back flowing onto its device.
// Left alone, the kernel holds gigabytes of written data in memory and
// writes it out only at the final sync, so that the writer first outruns
// the device and then waits for all of it. Instead, each window of data is
// sent to the device as soon as it is complete, the writer waits only for
// the window before the previous one, and pages that have reached the
// device are dropped from the page cache: memory on the device is scarce,
// and the final sync has little left to wait for.
class WritebackPacer
{
public:
    explicit WritebackPacer(int fd);

    // Everything up to end has been written. False, with errno set, when
    // the device reported an error for earlier data.
    bool written(qint64 end);

private:
    const int m_fd;
    qint64 m_started = 0; // sent to the device up to here
    qint64 m_settled = 0; // on the device and out of the page cache up to here
};

} // namespace ResetUpdates
} // namespace Kestrune

#endif // KESTRUNE_WRITEBACKPACER_H
