#include "updatemanagerfactory.h"

#include <QObject>

namespace Kestrune {

QObject *createUpdateManager(Enums::Method method, bool insecure, qint64 downloadSize, QObject *parent)
{
    Q_UNUSED(insecure)
    Q_UNUSED(downloadSize)
    Q_UNUSED(parent)
    switch (method) {
    case Enums::Method::PackageUpdate:
    case Enums::Method::ResetUpdate:
    case Enums::Method::Any:
    case Enums::Method::Unknown:
        break;
    }
    return nullptr;
}

} // namespace Kestrune
