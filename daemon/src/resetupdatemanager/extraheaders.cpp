/*
 * Turns the extra-headers JSON into the header list for one URL. forUrl parses the document and
 * walks the rules in array order, testing the URL by substring or regular expression. For each
 * matching rule it appends that rule's headers after isSafe screens each one. A document that
 * fails to parse yields an empty list; a bad rule or header is logged and skipped, so nothing here
 * stops the request.
 */
#include "extraheaders.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QRegularExpression>

namespace Kestrune {
namespace ResetUpdates {

QList<ExtraHeaders::Header> ExtraHeaders::forUrl(const QByteArray &json, const QString &url)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    // A document that does not parse gives no headers at all, not the rules that came before the
    // error.
    if (parseError.error != QJsonParseError::NoError) {
        qDebug() << QStringLiteral("invalid headers.json (%1), ignoring").arg(parseError.errorString());
        return {};
    }

    QList<Header> headers;
    // array() of a document whose top level is an object is empty, so such a file matches nothing
    // and logs nothing.
    const QJsonArray rules = document.array();
    for (const QJsonValue &element : rules) {
        // An element that is not an object becomes an empty object, so it is dropped by the empty
        // matchCriteria check below.
        const QJsonObject rule = element.toObject();
        const QString criteria = rule.value(QLatin1String("matchCriteria")).toString();
        const QString matchValue = rule.value(QLatin1String("matchValue")).toString();
        if (criteria.isEmpty()) {
            qDebug() << "got empty matchCriteria in headers.json, ignoring";
            continue;
        }
        if (matchValue.isEmpty()) {
            qDebug() << "got empty matchValue in headers.json, ignoring";
            continue;
        }

        bool matches = false;
        if (criteria == QLatin1String("contains")) {
            matches = url.contains(matchValue, Qt::CaseSensitive);
        } else if (criteria == QLatin1String("regexp")) {
            // An invalid pattern counts as no match rather than an error; the pattern is compiled
            // again for each rule on each call.
            const QRegularExpression expression(matchValue);
            matches = expression.isValid() && expression.match(url).hasMatch();
        } else {
            qDebug() << QStringLiteral("got unknown matchCriteria (%1) in headers.json, ignoring").arg(criteria);
            continue;
        }
        if (!matches)
            continue;

        // QJsonObject iterates its keys in ascending order.
        const QJsonObject fields = rule.value(QLatin1String("headers")).toObject();
        for (auto it = fields.constBegin(); it != fields.constEnd(); ++it) {
            // Names go to Latin-1 and values to the local 8-bit encoding; a value that is not a
            // string becomes an empty value.
            const Header header(it.key().toLatin1(), it.value().toString().toLocal8Bit());
            if (!isSafe(header)) {
                qDebug() << "got invalid header in headers.json, ignoring:" << it.key();
                continue;
            }
            headers.append(header);
        }
    }
    return headers;
}

// The network stack writes names and values into the request as they are:
// a line break would let the file add arbitrary lines to the request, and a
// name that is not an HTTP token makes the request malformed.
bool ExtraHeaders::isSafe(const Header &header)
{
    static const QByteArray separators("()<>@,;:\\\"/[]?={} \t");
    if (header.first.isEmpty())
        return false;
    // Example: the name "X-Trace Id" is refused for its space, and a name holding a byte of 0x7f
    // or above is refused as well.
    for (const char c : header.first) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7f || separators.contains(c))
            return false;
    }
    for (const char c : header.second) {
        if (c == '\r' || c == '\n' || c == '\0')
            return false;
    }
    return true;
}

} // namespace ResetUpdates
} // namespace Kestrune
