#ifndef KESTRUNE_HTTPREQUEST_H
#define KESTRUNE_HTTPREQUEST_H

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QUrl>

namespace Kestrune {

// One HTTP request as the daemon asks for it; the transport adds nothing of
// its own but Host (and no Accept, User-Agent or Expect).
struct HttpRequest
{
    enum class Method { Get, Head };

    Method method = Method::Get;
    QUrl url;
    // Sent as given, in order. A field whose name or value could end the
    // line early (CR, LF, NUL) is refused with the whole request.
    QList<QPair<QByteArray, QByteArray>> fields;
    // Check the server's certificate against the system's CAs and the
    // host name; off only in the daemon's insecure mode.
    bool verifyPeer = true;

    // Replaces every field of that name (any case).
    void setField(const QByteArray &name, const QByteArray &value);
    QByteArray field(const QByteArray &name) const;
    // The name of the first field that must not be sent, empty when none.
    QByteArray unsafeField() const;

    static bool isSupported(const QUrl &url);
};

} // namespace Kestrune

#endif // KESTRUNE_HTTPREQUEST_H
