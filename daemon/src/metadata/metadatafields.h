#ifndef KESTRUNE_METADATAFIELDS_H
#define KESTRUNE_METADATAFIELDS_H

#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <QVersionNumber>

#include <algorithm>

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

// Every element of an array of objects, read by read(const QVariantMap &).
template<typename T, typename Reader>
QList<T> objects(const QVariantMap &object, const QString &key, Reader read)
{
    QList<T> items;
    const QVariantList elements = list(object, key);
    for (const QVariant &element : elements)
        items.append(read(MetadataFields::object(element)));
    return items;
}

template<typename T>
bool allValid(const QList<T> &items)
{
    return std::all_of(items.cbegin(), items.cend(), [](const T &item) { return item.isValid(); });
}

// The first device named exactly model, if it is valid; nullptr otherwise.
template<typename Device>
const Device *validDevice(const QList<Device> &devices, QString Device::*name, const QString &model)
{
    const auto device = std::find_if(devices.cbegin(), devices.cend(),
                                     [name, &model](const Device &d) { return d.*name == model; });
    if (device == devices.cend() || !device->isValid())
        return nullptr;
    return &*device;
}

} // namespace MetadataFields

} // namespace Kestrune

#endif // KESTRUNE_METADATAFIELDS_H
