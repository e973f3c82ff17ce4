#include "authorization.h"

#include <QMetaObject>

namespace NemoDeviceLock {

Authorization::Authorization(QObject *parent)
    : QObject(parent)
{
}

Authorization::~Authorization() = default;

Authorization::Status Authorization::status() const
{
    return NoChallenge;
}

QVariant Authorization::challengeCode() const
{
    return QVariant();
}

Authenticator::Methods Authorization::allowedMethods() const
{
    return Authenticator::NoAuthentication;
}

void Authorization::requestChallenge()
{
    // Nobody here can issue a challenge; say so from the event loop, as an
    // answer of the device-lock component would arrive.
    QMetaObject::invokeMethod(this, &Authorization::challengeDeclined, Qt::QueuedConnection);
}

void Authorization::relinquishChallenge()
{
}

} // namespace NemoDeviceLock
