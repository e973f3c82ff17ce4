#ifndef GRELLONBUS_H
#define GRELLONBUS_H

#include "daemonprocess.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDebug>
#include <QString>
#include <QVariant>

#include <memory>

// Plain bus-client view of the root proxy: raw messages to its objects.
namespace GrellonBus {

inline QString service() { return QStringLiteral("org.sailfishos.grellon"); }
inline QString binary() { return QStringLiteral(GRELLON_BINARY); }

// object is the last path element, e.g. "Settings"; its interface is named
// after it in lower case.
inline QString path(const QString &object) { return QStringLiteral("/Sailfish/Grellon/") + object; }
inline QString interface(const QString &object) { return service() + QLatin1Char('.') + object.toLower(); }

inline QDBusMessage call(const QString &object, const QString &method, const QVariantList &arguments = {})
{
    QDBusMessage message = QDBusMessage::createMethodCall(service(), path(object), interface(object), method);
    message.setArguments(arguments);
    return QDBusConnection::systemBus().call(message);
}

// A daemon started by the test rather than by the bus, so that the test sees
// its log. Null when it did not come up.
inline std::unique_ptr<DaemonProcess> start()
{
    auto daemon = std::make_unique<DaemonProcess>(binary());
    if (!daemon->start() || !daemon->waitForName(service())) {
        qWarning().noquote() << "grellon did not come up:" << daemon->log();
        return nullptr;
    }
    return daemon;
}

// Ends a daemon from start() and waits until its name is free for the next.
inline bool stop(std::unique_ptr<DaemonProcess> &daemon)
{
    daemon.reset();
    return waitForNameGone(service(), 10000);
}

} // namespace GrellonBus

#endif // GRELLONBUS_H
