#ifndef KESTRUNE_OSINFOCACHE_H
#define KESTRUNE_OSINFOCACHE_H

#include "service.h"

#include <QByteArray>
#include <QHash>

namespace Kestrune {

// The format of the OS information cache file, "os-info.json": the
// Service's records as a JSON document.
namespace OsInfoCache {

using Records = QHash<Enums::Method, Service::OsInfo>;

// The records of a cache document; a later entry for a method replaces an
// earlier one. An entry the daemon cannot have written (a method outside
// the enumeration, a number that is not a whole 64-bit value, a time out of
// range) is left out with a warning. A document that does not parse yields
// no records.
Records parse(const QByteArray &document);

QByteArray serialize(const Records &records);

} // namespace OsInfoCache

} // namespace Kestrune

#endif // KESTRUNE_OSINFOCACHE_H
