#ifndef KESTRUNE_RESETUPDATES_DOCUMENTFETCH_H
#define KESTRUNE_RESETUPDATES_DOCUMENTFETCH_H

#include "enums.h"
#include "requestbuilder.h"

#include <QByteArray>
#include <QObject>
#include <QUrl>

#include <memory>

namespace Kestrune {

class HttpTransfer;
class SsuIntegration;

namespace ResetUpdates {

// Fetches a small document from the release server into memory, sent the
// way the image download sends its requests (SSU credentials and TLS
// option headers, the extra headers file, certificate checks unless
// insecure) and through the same connections.
class DocumentFetch : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 DefaultMaxSize = 4194304;

    explicit DocumentFetch(bool insecure, QObject *parent = nullptr);
    ~DocumentFetch() override;

    // The outcome is one finished() or error(); a running fetch is dropped.
    // A document larger than maxSize fails.
    void fetch(const QUrl &url, qint64 maxSize = DefaultMaxSize);
    // Ends a running fetch without a signal.
    void cancel();
    bool isRunning() const;

    void setStallTimeout(int milliseconds) { m_stallTimeoutMs = milliseconds; }

Q_SIGNALS:
    void finished(const QByteArray &document);
    // NetworkError for the transport and the server's answer (a status of
    // 400 or more reads "Error transferring URL - server replied: REASON");
    // SsuError when the device is registered but has no credentials (the
    // request is sent all the same).
    void error(Enums::UpdateError code, const QString &details);

private:
    void onFinished();

    SsuIntegration *m_ssu;
    RequestBuilder m_requests;
    std::unique_ptr<HttpTransfer> m_transfer;
    QByteArray m_document;
    qint64 m_maxSize = DefaultMaxSize;
    bool m_tooLarge = false;
    int m_stallTimeoutMs;
};

} // namespace ResetUpdates
} // namespace Kestrune

#endif // KESTRUNE_RESETUPDATES_DOCUMENTFETCH_H
