/*
 * Converts fields of the parsed JSON through QVariant, so a missing key or a wrong type yields an
 * empty value instead of an error; both metadata readers build on these.
 */
#include "metadatafields.h"

namespace Kestrune {

namespace MetadataFields {

QString text(const QVariantMap &object, const QString &key)
{
    return object.value(key).toString();
}

QVariantList list(const QVariantMap &object, const QString &key)
{
    return object.value(key).toList();
}

QVariantMap object(const QVariant &value)
{
    return value.toMap();
}

QVersionNumber version(const QVariant &value)
{
    return QVersionNumber::fromString(value.toString());
}

QVersionNumber version(const QVariantMap &object, const QString &key)
{
    return version(object.value(key));
}

QVersionNumber target(const QString &requested, const QVersionNumber &latest)
{
    // The match is exact and case sensitive: any other text, "Latest" included, is parsed as a
    // version number.
    if (requested == QLatin1String("latest"))
        return latest;
    return QVersionNumber::fromString(requested);
}

} // namespace MetadataFields

} // namespace Kestrune
