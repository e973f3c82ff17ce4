#ifndef KESTRUNECTL_KESTRUNENAME_H
#define KESTRUNECTL_KESTRUNENAME_H

#include <QString>

// Where the update daemon lives on the system bus.
namespace KestruneName {

inline QString service() { return QStringLiteral("kovra.Kestrune"); }
inline QString path() { return QStringLiteral("/kovra/Kestrune"); }
inline QString interface() { return QStringLiteral("kovra.Kestrune"); }

} // namespace KestruneName

#endif // KESTRUNECTL_KESTRUNENAME_H
