#ifndef KESTRUNE_UTIL_H
#define KESTRUNE_UTIL_H

#include <QDir>

namespace Kestrune {

// The daemon's data directory, created when missing.
QDir cacheDir();

} // namespace Kestrune

#endif // KESTRUNE_UTIL_H
