#ifndef NEMODEVICELOCK_AUTHORIZATION_H
#define NEMODEVICELOCK_AUTHORIZATION_H

#include "authenticator.h"

#include <QObject>
#include <QVariant>

namespace NemoDeviceLock {

// The challenge a protected action must answer before it runs. A challenge
// is issued by the device-lock component; this device has none that issues
// challenges to system services, so none is ever issued here.
class Authorization : public QObject
{
    Q_OBJECT

public:
    enum Status {
        NoChallenge,
        ChallengeIssued,
    };
    Q_ENUM(Status)

    explicit Authorization(QObject *parent = nullptr);
    ~Authorization() override;

    Status status() const;
    QVariant challengeCode() const;
    Authenticator::Methods allowedMethods() const;

    void requestChallenge();
    void relinquishChallenge();

Q_SIGNALS:
    void challengeIssued();
    void challengeDeclined();
    void challengeExpired();
};

} // namespace NemoDeviceLock

#endif // NEMODEVICELOCK_AUTHORIZATION_H
