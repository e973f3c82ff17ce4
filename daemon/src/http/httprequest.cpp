/*
 * Keeps the header fields of one request and checks, before any of it is sent, that each field
 * name and value fits on one header line and that the URL is HTTP or HTTPS with a host.
 */
#include "httprequest.h"

namespace Kestrune {

namespace {

bool isSafe(const QByteArray &text)
{
    return !text.contains('\r') && !text.contains('\n') && !text.contains('\0');
}

} // namespace

void HttpRequest::setField(const QByteArray &name, const QByteArray &value)
{
    // Walks backwards so that removing an entry does not skip the one after it; the new field goes
    // to the end, so replacing a field moves it last in sending order.
    for (int i = fields.size() - 1; i >= 0; --i) {
        if (fields.at(i).first.compare(name, Qt::CaseInsensitive) == 0)
            fields.removeAt(i);
    }
    fields.append({name, value});
}

QByteArray HttpRequest::field(const QByteArray &name) const
{
    for (const auto &field : fields) {
        if (field.first.compare(name, Qt::CaseInsensitive) == 0)
            return field.second;
    }
    return QByteArray();
}

QByteArray HttpRequest::unsafeField() const
{
    for (const auto &field : fields) {
        // A name with a colon or blank would be read as another name.
        if (field.first.isEmpty() || !isSafe(field.first) || field.first.contains(':') || field.first.contains(' ')
            || field.first.contains('\t') || !isSafe(field.second))
            return field.first.isEmpty() ? QByteArray("(empty name)") : field.first;
    }
    return QByteArray();
}

bool HttpRequest::isSupported(const QUrl &url)
{
    return (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http")) && !url.host().isEmpty();
}

} // namespace Kestrune
