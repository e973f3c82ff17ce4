/*
 * Builds every configuration path from configDir(), so moving /etc/ssu means changing that one
 * function.
 */
#include "ssusettings.h"

namespace SsuSettings {

QString configDir()
{
    return QStringLiteral("/etc/ssu");
}

QString ssuFile()
{
    return configDir() + QStringLiteral("/ssu.ini");
}

QString boardFile()
{
    return configDir() + QStringLiteral("/board.ini");
}

QString domainsFile()
{
    return configDir() + QStringLiteral("/domains.ini");
}

QString featuresDir()
{
    return configDir() + QStringLiteral("/features.d");
}

} // namespace SsuSettings
