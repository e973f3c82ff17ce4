/*
 * Maps each concrete method to its manager class. Any and Unknown, and any value outside the enum,
 * fall through to null. Only the reset manager receives insecure and downloadSize.
 */
#include "updatemanagerfactory.h"

#include "packageupdatemanager/packageupdatemanager.h"
#include "resetupdatemanager.h"

#include <QObject>

namespace Kestrune {

QObject *createUpdateManager(Enums::Method method, bool insecure, qint64 downloadSize, QObject *parent)
{
    switch (method) {
    case Enums::Method::PackageUpdate:
        return new PackageUpdates::PackageUpdateManager(parent);
    case Enums::Method::ResetUpdate:
        return new ResetUpdates::ResetUpdateManager(insecure, downloadSize, parent);
    case Enums::Method::Any:
    case Enums::Method::Unknown:
        break;
    }
    return nullptr;
}

} // namespace Kestrune
