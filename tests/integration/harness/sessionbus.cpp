/*
 * Runs a private dbus-daemon in the foreground and reads the address it prints. It then exports
 * that address as DBUS_SESSION_BUS_ADDRESS, so session bus connections made afterwards by this
 * process and its children reach that daemon.
 */
#include "sessionbus.h"
#include "childprocess.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QtTest>

SessionBus::SessionBus()
{
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
}

SessionBus::~SessionBus()
{
    ChildProcess::stop(m_process);
}

bool SessionBus::start()
{
    m_process.start(QStringLiteral("dbus-daemon"),
                    {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                     QStringLiteral("--print-address")});
    if (!m_process.waitForStarted())
        return false;
    // The address may arrive in pieces. Each wait allows 10 s, and the loop runs until a full line
    // is buffered.
    while (!m_process.canReadLine()) {
        if (!m_process.waitForReadyRead(10000))
            return false;
    }
    m_address = QString::fromUtf8(m_process.readLine().trimmed());
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toUtf8());
    return !m_address.isEmpty();
}

QString SessionBus::address() const
{
    return m_address;
}

bool sessionBusHasName(const QString &name)
{
    // Asks through the process's default session bus connection.
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(name);
}
