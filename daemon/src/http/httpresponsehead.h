#ifndef KESTRUNE_HTTPRESPONSEHEAD_H
#define KESTRUNE_HTTPRESPONSEHEAD_H

#include <QByteArray>
#include <QList>
#include <QPair>

namespace Kestrune {

// Status line and header fields of the final answer to one HTTP request.
struct HttpResponseHead
{
    int status = 0;
    QByteArray reason;
    QList<QPair<QByteArray, QByteArray>> fields;

    // The value of the first field of that name (any case), empty when none.
    QByteArray field(const QByteArray &name) const;
    bool hasField(const QByteArray &name) const;
    int fieldCount(const QByteArray &name) const;
};

} // namespace Kestrune

#endif // KESTRUNE_HTTPRESPONSEHEAD_H
