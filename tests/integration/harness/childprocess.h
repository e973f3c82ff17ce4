#ifndef CHILDPROCESS_H
#define CHILDPROCESS_H

class QProcess;

namespace ChildProcess {

// Asks a process started by the test to end, and kills it if it has not
// after five seconds. Does nothing when it is not running.
void stop(QProcess &process);

} // namespace ChildProcess

#endif // CHILDPROCESS_H
