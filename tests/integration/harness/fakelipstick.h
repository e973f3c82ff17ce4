#ifndef FAKELIPSTICK_H
#define FAKELIPSTICK_H

#include "mockservice.h"

// lipstick's shutdown object on the system bus (tests/fakes/lipstick.py):
// records the shutdown modes it is given.
class FakeLipstick : public MockService
{
public:
    FakeLipstick()
        : MockService(QDBusConnection::SystemBus, QStringLiteral("lipstick.py"),
                      QStringLiteral("org.nemomobile.lipstick"), QStringLiteral("/shutdown"))
    {
    }
};

#endif // FAKELIPSTICK_H
