#include "metadatamanager.h"
#include "metadata.h"
#include "metadatav2.h"
#include "ssuintegration.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonParseError>
#include "httptransfer.h"

#include <QUrl>

#include <memory>

namespace Kestrune {

namespace {

// A metadata document is a few kilobytes, so a healthy server sends
// something within seconds even over a poor mobile link. Without a limit a
// server that accepts the connection and never answers would keep the
// daemon checking (busy to every request, never exiting when idle) for
// ever. The limit counts time without any progress, from the request on,
// so it also bounds connecting and the TLS handshake; 30 s leaves room for
// a slow link and is what a user waiting on the settings page will bear.
constexpr int TransferTimeoutMs = 30000;
// A metadata document is a few kilobytes; anything near this is not one.
constexpr int MaxDocumentSize = 16777216;

} // namespace

MetadataManager::MetadataManager(bool insecure, QObject *parent)
    : QObject(parent)
    , m_ssu(new SsuIntegration(this))
    , m_insecure(insecure)
{
}

MetadataManager::~MetadataManager() = default;

void MetadataManager::getMetadata(const QString &version)
{
    qDebug() << "Checking metadata v2...";
    requestMetadata(QStringLiteral("https://%1/metav2/"), &MetadataManager::onMetadataV2Reply, version);
}

void MetadataManager::requestMetadata(const QString &urlTemplate, ReplySlot slot, const QString &version)
{
    // Read anew for every request: the integrator may change it any time.
    const QString domain = m_ssu->releaseDomain();
    if (domain.isEmpty()) {
        emit error(Enums::UpdateError::SsuError,
                   QStringLiteral("Invalid ssu domain configuration: releaseDomain is empty"));
        return;
    }

    // A plain GET: no credentials, extra headers or client certificate.
    HttpRequest request;
    request.url = QUrl(urlTemplate.arg(domain), QUrl::TolerantMode);
    request.verifyPeer = !m_insecure;
    auto *reply = new HttpTransfer(request, this);
    // A timed-out request ends like any failed one.
    reply->setStallTimeout(TransferTimeoutMs);
    auto body = std::make_shared<QByteArray>();
    reply->setBodyHandler([body](const char *data, qint64 size) {
        if (body->size() + size > MaxDocumentSize)
            return false;
        body->append(data, int(size));
        return true;
    });
    connect(reply, &HttpTransfer::finished, this, [this, reply, slot, version, body] {
        reply->deleteLater();
        (this->*slot)(*reply, *body, version);
    });
    reply->start();
}

QString MetadataManager::replyError(const HttpTransfer &reply)
{
    switch (reply.failure()) {
    case HttpTransfer::Failure::None:
        break;
    case HttpTransfer::Failure::HostNotFound:
        return QStringLiteral("Host %1 not found").arg(reply.request().url.host());
    case HttpTransfer::Failure::ConnectFailed:
        return QStringLiteral("Connection refused");
    case HttpTransfer::Failure::Certificate:
    case HttpTransfer::Failure::Tls:
        return QStringLiteral("SSL handshake failed");
    case HttpTransfer::Failure::Stalled:
    case HttpTransfer::Failure::ConnectTimeout:
    case HttpTransfer::Failure::TooSlow:
        return QStringLiteral("Operation canceled");
    case HttpTransfer::Failure::Closed:
        return QStringLiteral("Connection closed");
    case HttpTransfer::Failure::Stopped:
        return QStringLiteral("Metadata document too large");
    default:
        return reply.errorString();
    }
    if (reply.head().status >= 400)
        return QStringLiteral("Error transferring %1 - server replied: %2")
            .arg(reply.request().url.toString(), QString::fromLatin1(reply.head().reason));
    return QString();
}

void MetadataManager::onMetadataV2Reply(const HttpTransfer &reply, const QByteArray &body, const QString &version)
{
    const QString failure = replyError(reply);
    if (!failure.isEmpty()) {
        qDebug() << "Metadata v2 request failed:" << failure;
        qWarning() << "Metadata v2 is not available. Checking metadata v1...";
        requestMetadata(QStringLiteral("https://%1/meta/"), &MetadataManager::onMetadataReply, version);
        return;
    }
    parseMetadata<MetadataV2>(body, version);
}

void MetadataManager::onMetadataReply(const HttpTransfer &reply, const QByteArray &body, const QString &version)
{
    const QString failure = replyError(reply);
    if (!failure.isEmpty()) {
        qWarning() << "No metadata available:" << failure;
        emit error(Enums::UpdateError::NetworkError, failure);
        return;
    }
    parseMetadata<Metadata>(body, version);
}

template<typename T>
void MetadataManager::parseMetadata(const QByteArray &body, const QString &version)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        emit error(Enums::UpdateError::MetadataError, parseError.errorString());
        return;
    }
    // QJsonDocument::isEmpty() is true only without any data; an empty
    // object has to be looked at itself.
    if (document.isNull() || !document.isObject() || document.object().isEmpty()) {
        emit error(Enums::UpdateError::MetadataError, QStringLiteral("JSON is not valid"));
        return;
    }

    const T metadata(document.object());
    if (!metadata.isValid()) {
        emit error(Enums::UpdateError::MetadataError, QStringLiteral("Metadata is not valid"));
        return;
    }

    const Versions versions = metadata.availableVersions(m_ssu->deviceModel(), m_ssu->release(), version);
    qDebug() << "Got metadata:" << versions;
    emit finished(versions);
}

} // namespace Kestrune
