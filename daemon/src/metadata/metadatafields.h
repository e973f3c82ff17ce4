#ifndef KESTRUNE_METADATAFIELDS_H
#define KESTRUNE_METADATAFIELDS_H

#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <QVersionNumber>

namespace Kestrune {

// Lenient reading of the release server's metadata documents: nothing here
// fails. A missing or mistyped field reads as empty; whether the document
// makes sense is judged afterwards by its isValid().
namespace MetadataFields {

// A scalar as text; a JSON number in its text form.
QString text(const QVariantMap &object, const QString &key);
// An array; anything else is an empty list.
QVariantList list(const QVariantMap &object, const QString &key);
// An array element that should be an object; anything else is empty.
QVariantMap object(const QVariant &value);
// The leading dot-separated numbers of a text; the null version if none.
QVersionNumber version(const QVariant &value);
QVersionNumber version(const QVariantMap &object, const QString &key);
// The highest version the caller will take: the document's latest release
// for "latest", else the requested version itself.
QVersionNumber target(const QString &requested, const QVersionNumber &latest);

} // namespace MetadataFields

} // namespace Kestrune

#endif // KESTRUNE_METADATAFIELDS_H
