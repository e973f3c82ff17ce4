#ifndef NEMODEVICELOCK_DEVICERESET_H
#define NEMODEVICELOCK_DEVICERESET_H

#include "authorization.h"

#include <QObject>
#include <QVariant>

namespace NemoDeviceLock {

// Client of the device-lock component's reset: clearing the user's data
// once an authorization challenge has been answered.
class DeviceReset : public QObject
{
    Q_OBJECT

public:
    enum Option {
        Reboot = 0x01,
        WipePartitions = 0x02,
    };
    Q_DECLARE_FLAGS(Options, Option)
    Q_FLAG(Options)

    explicit DeviceReset(QObject *parent = nullptr);
    ~DeviceReset() override;

    Authorization *authorization();

    // Without a device-lock component to clear the device, every request
    // ends in clearDeviceError().
    void clearDevice(const QVariant &authenticationToken, Options options);

Q_SIGNALS:
    void clearingDevice();
    void clearDeviceError();

private:
    Authorization m_authorization;
};

} // namespace NemoDeviceLock

Q_DECLARE_OPERATORS_FOR_FLAGS(NemoDeviceLock::DeviceReset::Options)

#endif // NEMODEVICELOCK_DEVICERESET_H
