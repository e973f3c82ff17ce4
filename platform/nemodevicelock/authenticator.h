#ifndef NEMODEVICELOCK_AUTHENTICATOR_H
#define NEMODEVICELOCK_AUTHENTICATOR_H

#include <QObject>
#include <QVariant>

namespace NemoDeviceLock {

// Asks the user to prove who they are (security code, fingerprint) to answer
// an authorization challenge. There is no user interface for it on this
// device, so every authentication is aborted.
class Authenticator : public QObject
{
    Q_OBJECT

public:
    enum Method {
        NoAuthentication = 0x00,
        SecurityCode = 0x01,
        Fingerprint = 0x02,
    };
    Q_DECLARE_FLAGS(Methods, Method)
    Q_FLAG(Methods)

    explicit Authenticator(QObject *parent = nullptr);
    ~Authenticator() override;

    void authenticate(const QVariant &challengeCode, Methods methods);
    void cancel();

Q_SIGNALS:
    void authenticated(const QVariant &authenticationToken);
    void aborted();
};

} // namespace NemoDeviceLock

Q_DECLARE_OPERATORS_FOR_FLAGS(NemoDeviceLock::Authenticator::Methods)

#endif // NEMODEVICELOCK_AUTHENTICATOR_H
