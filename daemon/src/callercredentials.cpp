/*
 * Identifies a bus caller from what the bus daemon recorded. of() first asks for
 * GetConnectionCredentials and fills the user, process and groups from its map; otherwise it falls
 * back to the older per-item calls, which give only the user and the process. userName() and
 * hadGroup() then resolve names through the reentrant password and group lookups, each with a
 * scratch buffer from lookupBuffer().
 */
#include "callercredentials.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QVariantMap>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace Kestrune {

namespace {

std::vector<char> lookupBuffer()
{
    // sysconf gives -1 when there is no fixed limit, and any answer below 16384, including that
    // one, is raised to 16384: 1024 gives 16384, while 32768 stays 32768.
    const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    return std::vector<char>(size > 16384 ? size_t(size) : 16384);
}

} // namespace

CallerCredentials CallerCredentials::of(const QDBusConnection &connection, const QString &name)
{
    CallerCredentials caller;
    QDBusMessage request = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionCredentials"));
    request << name;
    const QDBusMessage reply = connection.call(request);
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
        const QVariantMap credentials = qdbus_cast<QVariantMap>(reply.arguments().constFirst());
        const QVariant uid = credentials.value(QStringLiteral("UnixUserID"));
        // Only a present user ID makes the result valid; a map without one leaves uid at
        // uid_t(-1).
        if (uid.isValid()) {
            caller.m_valid = true;
            caller.m_uid = uid.toUInt();
        }
        // A missing ProcessID reads as 0, the same unknown value the fallback uses.
        caller.m_pid = credentials.value(QStringLiteral("ProcessID")).toUInt();
        const QVariant groups = credentials.value(QStringLiteral("UnixGroupIDs"));
        if (groups.isValid()) {
            // m_hasGroups tells an empty group list apart from a list the bus did not send at all.
            caller.m_hasGroups = true;
            caller.m_groups = qdbus_cast<QList<uint>>(groups);
        }
        return caller;
    }

    // A bus daemon older than the credentials call still knows the user.
    QDBusConnectionInterface *bus = connection.interface();
    const QDBusReply<uint> uid = bus->serviceUid(name);
    if (uid.isValid()) {
        caller.m_valid = true;
        caller.m_uid = uid.value();
    }
    const QDBusReply<uint> pid = bus->servicePid(name);
    caller.m_pid = pid.isValid() ? pid.value() : 0;
    return caller;
}

QString CallerCredentials::userName() const
{
    if (!m_valid)
        return QString();
    std::vector<char> buffer = lookupBuffer();
    struct passwd entry;
    struct passwd *found = nullptr;
    if (::getpwuid_r(m_uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return QString();
    return QString::fromLocal8Bit(found->pw_name);
}

bool CallerCredentials::hadGroup(const QString &group) const
{
    if (!m_hasGroups)
        return true;
    std::vector<char> buffer = lookupBuffer();
    struct group entry;
    struct group *found = nullptr;
    if (::getgrnam_r(group.toLocal8Bit().constData(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return false;
    return m_groups.contains(found->gr_gid);
}

} // namespace Kestrune
