/*
 * DeviceReset owns one Authorization and hands it out by pointer; every clearDevice() call ends in
 * a queued clearDeviceError().
 */
#include "devicereset.h"

#include <QMetaObject>

namespace NemoDeviceLock {

DeviceReset::DeviceReset(QObject *parent)
    : QObject(parent)
{
}

DeviceReset::~DeviceReset() = default;

Authorization *DeviceReset::authorization()
{
    // The pointer lives only as long as this object and must not be deleted, since it points at a
    // member.
    return &m_authorization;
}

void DeviceReset::clearDevice(const QVariant &authenticationToken, Options options)
{
    Q_UNUSED(authenticationToken)
    Q_UNUSED(options)
    QMetaObject::invokeMethod(this, &DeviceReset::clearDeviceError, Qt::QueuedConnection);
}

} // namespace NemoDeviceLock
