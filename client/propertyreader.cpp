/*
 * Reads properties of the update daemon's interface through asynchronous
 * org.freedesktop.DBus.Properties calls: get() asks for one property and getAll() for all of them.
 * Each call sends its message without blocking, keeps a QDBusPendingCallWatcher parented to the
 * reader, and on finished passes the converted result to the caller's handler, which thus runs
 * later from the event loop. A failed call gives get() an invalid QVariant and getAll() an empty
 * StatusSnapshot with the QDBusError.
 */
#include "propertyreader.h"

#include "kestrunename.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace {

const QString PropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

} // namespace

PropertyReader::PropertyReader(const QDBusConnection &connection, QObject *parent)
    : QObject(parent)
    , m_connection(connection)
{
}

void PropertyReader::get(const QString &name, const std::function<void(const QVariant &)> &handler,
                         const QString &destination)
{
    // An empty destination falls back to the well-known service name; the object path is the same
    // either way.
    QDBusMessage message = QDBusMessage::createMethodCall(destination.isEmpty() ? KestruneName::service() : destination,
                                                          KestruneName::path(), PropertiesInterface,
                                                          QStringLiteral("Get"));
    message.setArguments({KestruneName::interface(), name});
    auto *watcher = new QDBusPendingCallWatcher(m_connection.asyncCall(message), this);
    // name and handler are captured by value, so the caller's arguments need not outlive the call.
    // With this as the context object, the handler is not run once the reader is destroyed.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [name, handler](QDBusPendingCallWatcher *call) {
        // deleteLater() rather than delete, because the watcher is still emitting finished.
        call->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *call;
        // The raw variant is converted according to the property's name, so handlers get the same
        // values that StatusSnapshot holds.
        handler(reply.isError() ? QVariant() : StatusSnapshot::fromWire(name, reply.value().variant()));
    });
}

void PropertyReader::getAll(const std::function<void(const StatusSnapshot &, const QDBusError &)> &handler)
{
    QDBusMessage message = QDBusMessage::createMethodCall(KestruneName::service(), KestruneName::path(),
                                                          PropertiesInterface, QStringLiteral("GetAll"));
    message.setArguments({KestruneName::interface()});
    auto *watcher = new QDBusPendingCallWatcher(m_connection.asyncCall(message), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [handler](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        // The reply is read as a name-to-value map and turned into a StatusSnapshot in one step.
        const QDBusPendingReply<QVariantMap> reply = *call;
        if (reply.isError())
            handler(StatusSnapshot(), reply.error());
        else
            handler(StatusSnapshot::fromProperties(reply.value()), QDBusError());
    });
}
