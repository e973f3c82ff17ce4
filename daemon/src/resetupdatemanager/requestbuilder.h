#ifndef KESTRUNE_RESETUPDATES_REQUESTBUILDER_H
#define KESTRUNE_RESETUPDATES_REQUESTBUILDER_H

#include "httprequest.h"

#include <QString>

namespace Kestrune {

class SsuIntegration;

namespace ResetUpdates {

// Requests to the release server as every download sends them: SSU
// credentials and TLS option headers when the device is registered, then
// the extra headers file's rules for the URL, read anew for each request.
class RequestBuilder
{
public:
    // insecure: the daemon's --insecure, no certificate checks.
    RequestBuilder(SsuIntegration *ssu, bool insecure);

    // credentialsProblem: set to the SSU error text when the device is
    // registered but has no credentials; the request is built all the same.
    HttpRequest build(HttpRequest::Method method, const QUrl &url, QString *credentialsProblem) const;

    // The extra headers file's headers for a request to url (display form).
    static QList<QPair<QByteArray, QByteArray>> extraHeaders(const QString &url);

private:
    SsuIntegration *m_ssu;
    bool m_insecure;
};

} // namespace ResetUpdates
} // namespace Kestrune

#endif // KESTRUNE_RESETUPDATES_REQUESTBUILDER_H
