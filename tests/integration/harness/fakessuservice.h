#ifndef FAKESSUSERVICE_H
#define FAKESSUSERVICE_H

#include "mockservice.h"

// The repository configuration service "org.nemo.ssu" on the session bus
// (tests/fakes/nemossu.py on python-dbusmock).
class FakeSsuService : public MockService
{
public:
    FakeSsuService()
        : MockService(QDBusConnection::SessionBus, QStringLiteral("nemossu.py"), QStringLiteral("org.nemo.ssu"),
                      QStringLiteral("/org/nemo/ssu"))
    {
    }
};

#endif // FAKESSUSERVICE_H
