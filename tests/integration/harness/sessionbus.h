#ifndef SESSIONBUS_H
#define SESSIONBUS_H

#include <QProcess>
#include <QString>

// A private session bus for the test process. start() must run before
// anything in the process uses the session bus: it points
// DBUS_SESSION_BUS_ADDRESS at the new bus, for the process and the programs
// it starts.
class SessionBus
{
public:
    SessionBus();
    ~SessionBus();

    SessionBus(const SessionBus &) = delete;
    SessionBus &operator=(const SessionBus &) = delete;

    bool start();
    QString address() const;

private:
    QProcess m_process;
    QString m_address;
};

// True while a name is owned on the session bus.
bool sessionBusHasName(const QString &name);

#endif // SESSIONBUS_H
