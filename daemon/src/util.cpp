/*
 * Returns the fixed data directory even when creating it failed; that failure is only logged.
 */
#include "util.h"

#include <QDebug>

namespace Kestrune {

QDir cacheDir()
{
    QDir dir(QStringLiteral("/home/.system-updates"));
    if (!dir.exists() && !dir.mkpath(QStringLiteral(".")))
        qWarning() << "Failed to ensure cache dir existence" << dir;
    return dir;
}

} // namespace Kestrune
