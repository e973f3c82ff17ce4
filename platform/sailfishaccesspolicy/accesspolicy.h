#ifndef SAILFISH_ACCESSPOLICY_H
#define SAILFISH_ACCESSPOLICY_H

#include <QObject>
#include <QString>

namespace Sailfish {

// Device-management policy. The policy lives in a key file that the
// device-management agent (or an administrator) edits:
//
//   /etc/sailfish-access-policy/policy.conf
//   [Policy]
//   OsUpdatesEnabled=false
//
// A missing file or key means the feature is allowed.
class AccessPolicy : public QObject
{
    Q_OBJECT

public:
    explicit AccessPolicy(QObject *parent = nullptr);
    ~AccessPolicy() override;

    bool osUpdatesEnabled() const;

    static QString policyFile();

private:
    bool isEnabled(const QString &key) const;
};

} // namespace Sailfish

#endif // SAILFISH_ACCESSPOLICY_H
