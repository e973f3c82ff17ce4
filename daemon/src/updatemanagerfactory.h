#ifndef KESTRUNE_UPDATEMANAGERFACTORY_H
#define KESTRUNE_UPDATEMANAGERFACTORY_H

#include "enums.h"

#include <functional>

class QObject;

namespace Kestrune {

// Creates the update manager of a method as a child of parent: a QObject
// that implements Kestrune::UpdateManager, or null when no class implements
// the method.
using UpdateManagerFactory =
    std::function<QObject *(Enums::Method method, bool insecure, qint64 downloadSize, QObject *parent)>;

QObject *createUpdateManager(Enums::Method method, bool insecure, qint64 downloadSize, QObject *parent);

} // namespace Kestrune

#endif // KESTRUNE_UPDATEMANAGERFACTORY_H
