#include "updatemanagerfactory.h"

#include "resetupdatemanager.h"

#include <QObject>

namespace Kestrune {

QObject *createUpdateManager(Enums::Method method, bool insecure, qint64 downloadSize, QObject *parent)
{
    switch (method) {
    case Enums::Method::ResetUpdate:
        return new ResetUpdates::ResetUpdateManager(insecure, downloadSize, parent);
    case Enums::Method::PackageUpdate:
    case Enums::Method::Any:
    case Enums::Method::Unknown:
        break;
    }
    return nullptr;
}

} // namespace Kestrune
