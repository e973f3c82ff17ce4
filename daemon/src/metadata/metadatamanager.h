#ifndef KESTRUNE_METADATAMANAGER_H
#define KESTRUNE_METADATAMANAGER_H

#include "enums.h"

#include <QHash>
#include <QObject>

namespace Kestrune {

class HttpTransfer;
class SsuIntegration;

// Fetches the release metadata and tells which version each update method
// can install on this device. The version 2 document is asked for first;
// only when that request fails is version 1 tried.
class MetadataManager : public QObject
{
    Q_OBJECT

public:
    // insecure: ignore TLS errors of the release server (debugging only).
    MetadataManager(bool insecure, QObject *parent = nullptr);
    ~MetadataManager() override;

    // Starts a check for the newest release up to version ("latest" or a
    // version number). Every check ends in exactly one finished() or error().
    void getMetadata(const QString &version);

Q_SIGNALS:
    // An empty table means no update is offered.
    void finished(const QHash<Enums::Method, QString> &versions);
    void error(Enums::UpdateError error, const QString &details);

private:
    using ReplySlot = void (MetadataManager::*)(const HttpTransfer &reply, const QByteArray &body,
                                                const QString &version);

    void onMetadataV2Reply(const HttpTransfer &reply, const QByteArray &body, const QString &version);
    void onMetadataReply(const HttpTransfer &reply, const QByteArray &body, const QString &version);
    void requestMetadata(const QString &urlTemplate, ReplySlot slot, const QString &version);
    // Empty when the request succeeded; the texts are those the check has
    // always reported.
    static QString replyError(const HttpTransfer &reply);
    template<typename T>
    void parseMetadata(const QByteArray &body, const QString &version);

    SsuIntegration *m_ssu;
    const bool m_insecure;
};

} // namespace Kestrune

#endif // KESTRUNE_METADATAMANAGER_H
