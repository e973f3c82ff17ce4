/*
 * Stops a child process in two stages: a polite terminate first, and a kill only if it is still
 * alive after a five-second wait.
 */
#include "childprocess.h"

#include <QProcess>

namespace ChildProcess {

void stop(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished();
    }
}

} // namespace ChildProcess
