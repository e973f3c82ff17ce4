#include "updatemanagerfactory.h"

#include "packageupdatemanager/packageupdatemanager.h"

#include <QObject>

namespace Kestrune {

QObject *createUpdateManager(Enums::Method method, bool insecure, qint64 downloadSize, QObject *parent)
{
    Q_UNUSED(insecure)
    Q_UNUSED(downloadSize)
    switch (method) {
    case Enums::Method::PackageUpdate:
        return new PackageUpdates::PackageUpdateManager(parent);
    case Enums::Method::ResetUpdate:
    case Enums::Method::Any:
    case Enums::Method::Unknown:
        break;
    }
    return nullptr;
}

} // namespace Kestrune
