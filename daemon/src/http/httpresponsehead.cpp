/*
 * Case-insensitive lookups in a parsed response head; fieldCount() counts every repeat of a name,
 * which lets a caller refuse duplicate framing fields.
 */
#include "httpresponsehead.h"

namespace Kestrune {

QByteArray HttpResponseHead::field(const QByteArray &name) const
{
    for (const auto &field : fields) {
        if (field.first.compare(name, Qt::CaseInsensitive) == 0)
            return field.second;
    }
    return QByteArray();
}

bool HttpResponseHead::hasField(const QByteArray &name) const
{
    return fieldCount(name) > 0;
}

int HttpResponseHead::fieldCount(const QByteArray &name) const
{
    int count = 0;
    for (const auto &field : fields) {
        if (field.first.compare(name, Qt::CaseInsensitive) == 0)
            ++count;
    }
    return count;
}

} // namespace Kestrune
