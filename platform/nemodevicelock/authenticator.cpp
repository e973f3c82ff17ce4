/*
 * Every authenticate() call ends in aborted(), and cancel() has nothing to stop.
 */
#include "authenticator.h"

#include <QMetaObject>

namespace NemoDeviceLock {

Authenticator::Authenticator(QObject *parent)
    : QObject(parent)
{
}

Authenticator::~Authenticator() = default;

void Authenticator::authenticate(const QVariant &challengeCode, Methods methods)
{
    // Both arguments are ignored. The queued aborted() arrives from the event loop after
    // authenticate() returns.
    Q_UNUSED(challengeCode)
    Q_UNUSED(methods)
    QMetaObject::invokeMethod(this, &Authenticator::aborted, Qt::QueuedConnection);
}

void Authenticator::cancel()
{
}

} // namespace NemoDeviceLock
