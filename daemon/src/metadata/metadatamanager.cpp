#include "metadatamanager.h"
#include "metadata.h"
#include "metadatav2.h"
#include "ssuintegration.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslError>
#include <QUrl>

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

} // namespace

// One access manager serves every metadata check of the process, so that
// connections to the release server are reused; it lives until exit.
Q_GLOBAL_STATIC(QNetworkAccessManager, networkAccessManager)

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

    QNetworkRequest request(QUrl(urlTemplate.arg(domain), QUrl::TolerantMode));
    // A timed-out request ends like any failed one: operation cancelled.
    request.setTransferTimeout(TransferTimeoutMs);
    QNetworkReply *reply = networkAccessManager->get(request);

    connect(reply, &QNetworkReply::finished, this, [this, slot, version] { (this->*slot)(version); });
    connect(reply, &QNetworkReply::sslErrors, reply, [reply, insecure = m_insecure](const QList<QSslError> &errors) {
        // Otherwise the request fails like any other network error.
        if (insecure)
            reply->ignoreSslErrors(errors);
    });
}

void MetadataManager::onMetadataV2Reply(const QString &version)
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply)
        return;
    reply->deleteLater();

    if (reply->error() != QNetworkReply::NoError) {
        qWarning() << "Metadata v2 is not available. Checking metadata v1...";
        requestMetadata(QStringLiteral("https://%1/meta/"), &MetadataManager::onMetadataReply, version);
        return;
    }
    parseMetadata<MetadataV2>(reply, version);
}

void MetadataManager::onMetadataReply(const QString &version)
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply)
        return;
    reply->deleteLater();

    if (reply->error() != QNetworkReply::NoError) {
        qWarning() << "No metadata available:" << reply->errorString();
        emit error(Enums::UpdateError::NetworkError, reply->errorString());
        return;
    }
    parseMetadata<Metadata>(reply, version);
}

template<typename T>
void MetadataManager::parseMetadata(QNetworkReply *reply, const QString &version)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(reply->readAll(), &parseError);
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
