#ifndef LIPSTICKSHUTDOWN_H
#define LIPSTICKSHUTDOWN_H

#include <QString>

// The home screen's shutdown object ("org.nemomobile.lipstick" at
// "/shutdown" on the system bus), which decides what the user sees while the
// device goes down.
class LipstickShutdown
{
public:
    // "setShutdownMode"; "upgrade" shows the upgrade screen at the next
    // shutdown. Blocks until lipstick answers; its answer is not looked at.
    static void setMode(const QString &mode);
};

#endif // LIPSTICKSHUTDOWN_H
