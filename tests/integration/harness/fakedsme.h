#ifndef FAKEDSME_H
#define FAKEDSME_H

#include "mockservice.h"

// DSME's request interface on the system bus (tests/fakes/dsme.py): records
// reboot requests and answers them without rebooting anything.
class FakeDsme : public MockService
{
public:
    FakeDsme()
        : MockService(QDBusConnection::SystemBus, QStringLiteral("dsme.py"), QStringLiteral("com.nokia.dsme"),
                      QStringLiteral("/com/nokia/dsme/request"))
    {
    }
};

#endif // FAKEDSME_H
