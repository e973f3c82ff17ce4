#ifndef KESTRUNE_CALLERCREDENTIALS_H
#define KESTRUNE_CALLERCREDENTIALS_H

#include <QList>
#include <QString>

#include <sys/types.h>

class QDBusConnection;

namespace Kestrune {

// Who a bus caller is, as the bus daemon recorded it when the caller
// connected. Unlike the owner of /proc/PID this never changes for the life
// of the connection: a process that execs a set-uid program keeps the
// identity it connected with.
class CallerCredentials
{
public:
    // Asks the bus daemon about the connection that owns name. When it
    // cannot tell, the result is not valid and pid() is 0.
    static CallerCredentials of(const QDBusConnection &connection, const QString &name);

    bool isValid() const { return m_valid; }
    uid_t uid() const { return m_uid; }
    uint pid() const { return m_pid; }
    // The name of the caller's user; empty when unknown.
    QString userName() const;
    // Whether the caller held the group when it connected. True when the
    // bus daemon does not record groups: the other checks decide then.
    bool hadGroup(const QString &group) const;

private:
    bool m_valid = false;
    uid_t m_uid = uid_t(-1);
    uint m_pid = 0;
    bool m_hasGroups = false;
    QList<uint> m_groups;
};

} // namespace Kestrune

#endif // KESTRUNE_CALLERCREDENTIALS_H
