#ifndef KESTRUNEBUS_H
#define KESTRUNEBUS_H

#include "daemonprocess.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QString>
#include <QDebug>
#include <QVariant>

#include <memory>

// Plain bus-client view of the update daemon, as any client sees it: raw
// messages, no generated proxies and none of the daemon's own types.
namespace KestruneBus {

inline QString service() { return QStringLiteral("kovra.Kestrune"); }
inline QString path() { return QStringLiteral("/kovra/Kestrune"); }
inline QString interface() { return QStringLiteral("kovra.Kestrune"); }
inline QString binary() { return QStringLiteral(KESTRUNE_BINARY); }

// A daemon started by the test rather than by the bus, so that the test sees
// its log; by default it stays up while idle. Null when it did not come up.
inline std::unique_ptr<DaemonProcess> start(const QStringList &arguments = {QStringLiteral("--no-shutdown")})
{
    auto daemon = std::make_unique<DaemonProcess>(binary(), arguments);
    if (!daemon->start() || !daemon->waitForName(service())) {
        qWarning().noquote() << "kestrune did not come up:" << daemon->log();
        return nullptr;
    }
    return daemon;
}

inline QDBusMessage call(const QString &method, const QVariantList &arguments = {},
                         const QString &interfaceName = interface())
{
    QDBusMessage message = QDBusMessage::createMethodCall(service(), path(), interfaceName, method);
    message.setArguments(arguments);
    return QDBusConnection::systemBus().call(message);
}

// A "(i)" structure as a client builds it.
inline QVariant enumArgument(int value)
{
    QDBusArgument argument;
    argument.beginStructure();
    argument << qint32(value);
    argument.endStructure();
    return QVariant::fromValue(argument);
}

inline QDBusMessage getProperty(const QString &name)
{
    return call(QStringLiteral("Get"), {interface(), name}, QStringLiteral("org.freedesktop.DBus.Properties"));
}

// The property's value as it came off the wire (a QDBusArgument for
// structures and arrays of structures).
inline QVariant propertyValue(const QString &name)
{
    const QDBusMessage reply = getProperty(name);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return QVariant();
    return qvariant_cast<QDBusVariant>(reply.arguments().constFirst()).variant();
}

inline int readEnum(const QVariant &value)
{
    const QDBusArgument argument = qvariant_cast<QDBusArgument>(value);
    qint32 raw = -100;
    argument.beginStructure();
    argument >> raw;
    argument.endStructure();
    return raw;
}

inline QList<int> readEnumList(const QVariant &value)
{
    const QDBusArgument argument = qvariant_cast<QDBusArgument>(value);
    QList<int> list;
    argument.beginArray();
    while (!argument.atEnd()) {
        qint32 raw = 0;
        argument.beginStructure();
        argument >> raw;
        argument.endStructure();
        list.append(raw);
    }
    argument.endArray();
    return list;
}

} // namespace KestruneBus

#endif // KESTRUNEBUS_H
