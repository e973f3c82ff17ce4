#include "accesspolicy.h"

#include <QSettings>

namespace Sailfish {

AccessPolicy::AccessPolicy(QObject *parent)
    : QObject(parent)
{
}

AccessPolicy::~AccessPolicy() = default;

QString AccessPolicy::policyFile()
{
    return QStringLiteral("/etc/sailfish-access-policy/policy.conf");
}

bool AccessPolicy::osUpdatesEnabled() const
{
    return isEnabled(QStringLiteral("Policy/OsUpdatesEnabled"));
}

bool AccessPolicy::isEnabled(const QString &key) const
{
    // Read anew on every call: the agent may change the policy at any time.
    const QSettings settings(policyFile(), QSettings::IniFormat);
    return settings.value(key, true).toBool();
}

} // namespace Sailfish
