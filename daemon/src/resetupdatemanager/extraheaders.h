#ifndef KESTRUNE_RESETUPDATES_EXTRAHEADERS_H
#define KESTRUNE_RESETUPDATES_EXTRAHEADERS_H

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

namespace Kestrune {
namespace ResetUpdates {

// The rules of the extra request headers file: a JSON array of objects
// {"matchCriteria": "contains"|"regexp", "matchValue": ..., "headers": {...}}.
// Pure, so that any file content can be thrown at it.
class ExtraHeaders
{
public:
    using Header = QPair<QByteArray, QByteArray>;

    // The headers to set on a request to url (display form), in the order
    // to set them: a later entry with the same name replaces an earlier one,
    // so a later matching rule wins. Malformed rules are skipped with a
    // debug line; nothing here fails the request.
    static QList<Header> forUrl(const QByteArray &json, const QString &url);

private:
    static bool isSafe(const Header &header);
};

} // namespace ResetUpdates
} // namespace Kestrune

#endif // KESTRUNE_RESETUPDATES_EXTRAHEADERS_H
