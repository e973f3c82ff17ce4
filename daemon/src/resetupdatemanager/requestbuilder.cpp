/*
 * Builds one HttpRequest. It sets the method and URL, and turns peer verification off only when
 * insecure is set. A registered device also gets Basic credentials from SSU and the TLS option
 * headers. Finally the extra headers file's rules for the URL are applied. Missing credentials are
 * reported through the out-parameter, but the request is still built.
 */
#include "requestbuilder.h"
#include "extraheaders.h"
#include "ssuintegration.h"

#include <QDebug>
#include <QFile>

namespace Kestrune {
namespace ResetUpdates {

namespace {

const QString HeadersFile = QStringLiteral("/etc/ssu/headers.json");

} // namespace

RequestBuilder::RequestBuilder(SsuIntegration *ssu, bool insecure)
    : m_ssu(ssu)
    , m_insecure(insecure)
{
}

HttpRequest RequestBuilder::build(HttpRequest::Method method, const QUrl &url, QString *credentialsProblem) const
{
    HttpRequest request;
    request.method = method;
    request.url = url;
    request.verifyPeer = !m_insecure;
    if (m_ssu->isRegistered()) {
        const QString scope = m_ssu->credentialsScope(QString(), false);
        const QPair<QString, QString> credentials = m_ssu->credentials(scope);
        // If either half is empty, no Authorization header is sent; the problem is reported only
        // when a pointer was given.
        if (credentials.first.isEmpty() || credentials.second.isEmpty()) {
            if (credentialsProblem)
                *credentialsProblem = QStringLiteral("Ssu: cant get credentials");
        } else {
            // Sent as "user:password" in base64 under the Basic scheme, using the local 8-bit
            // encoding.
            const QByteArray pair = (credentials.first + QLatin1Char(':') + credentials.second).toLocal8Bit();
            request.setField("Authorization", "Basic " + pair.toBase64());
        }
        // Plain request headers for the server; the TLS stack is not
        // configured from them.
        if (!m_ssu->useSslVerify())
            request.setField("ssl_verify", "no");
        if (m_ssu->useSslClientCertAuth()) {
            request.setField("ssl_clientcert", m_ssu->sslClientCert().toLocal8Bit());
            request.setField("ssl_clientkey", m_ssu->sslClientKey().toLocal8Bit());
        }
    }
    // A header of the file replaces one of the same name set above.
    for (const auto &header : extraHeaders(url.toDisplayString()))
        request.setField(header.first, header.second);
    return request;
}

QList<QPair<QByteArray, QByteArray>> RequestBuilder::extraHeaders(const QString &url)
{
    QFile file(HeadersFile);
    // A missing file is the normal case and gives no headers without a warning. An unreadable file
    // warns and also gives none.
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning() << "headers.json exists but not readable!";
        return {};
    }
    qDebug() << "reading headers from headers.json";
    // The file is read whole on every call, so an edit applies to the next request.
    return ExtraHeaders::forUrl(file.readAll(), url);
}

} // namespace ResetUpdates
} // namespace Kestrune
