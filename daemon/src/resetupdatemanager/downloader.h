#ifndef KESTRUNE_RESETUPDATES_DOWNLOADER_H
#define KESTRUNE_RESETUPDATES_DOWNLOADER_H

#include "enums.h"

#include <QFile>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslError>
#include <QString>
#include <QUrl>

class QNetworkReply;
class QNetworkRequest;

namespace Kestrune {

class SsuIntegration;

namespace ResetUpdates {

// Fetches one large file over HTTPS into the download directory: prepare()
// learns its size with HEAD, download() fetches it with GETs of at most
// 10 MiB when the server takes byte ranges, resuming from what is on disk.
// The partial file is never deleted, so a download survives cancels,
// network failures and restarts of the daemon.
class Downloader : public QObject
{
    Q_OBJECT

public:
    // insecure: ignore TLS errors (debugging only). downloadSize: size known
    // from an earlier preparation, 0 when none.
    Downloader(bool insecure, qint64 downloadSize, QObject *parent = nullptr);
    ~Downloader() override;

    void prepare(const QUrl &url);
    void download();
    void cancel();

    void setDownloadDir(const QString &dir);
    // False when name is empty or the file is being downloaded.
    bool setDownloadFile(const QString &name);
    bool isPrepared(const QUrl &url) const;
    bool fileExists() const;
    QString fileName() const;

    // Applies the extra headers file to a request for url.
    static void setExtraHeaders(const QString &url, QNetworkRequest *request);

    // Time a transfer may go without any progress before it is given up.
    void setStallTimeout(int milliseconds);

Q_SIGNALS:
    void progress(int progress, qint64 bytes);
    void prepareFinished(qint64 downloadSize);
    void downloadFinished();
    void downloadCancelled();
    void error(Enums::UpdateError code, QString details);

private Q_SLOTS:
    void sslErrors(const QList<QSslError> &errors);
    void headFinished();
    void getReadyRead();
    void getFinished();

private:
    QNetworkRequest request(const QUrl &url);
    void setCredentials(QNetworkRequest *request);
    void setSslOptions(QNetworkRequest *request) const;
    bool isRunning() const;
    // Drops a finished reply; false (with the busy error) while one runs.
    bool takeOverReply();
    // Last position of the range that starts at start, inclusive.
    qint64 rangeEnd(qint64 start) const;
    QNetworkRequest rangeRequest(qint64 start, qint64 end);
    void beginRequest(qint64 start, qint64 end);
    void readReply();
    void finishReply();
    // Asks for the range after the running one while its last bytes are
    // still on the way, so the server never waits for the next request.
    void requestFollowingRange();
    // Makes the request for the following range the running one; false when
    // there is none or it does not start where the file ends.
    bool adoptFollowingRange();
    void dropFollowingRange();
    void reportProgress(qint64 size);
    // Checks the answer to a GET before its body touches the file.
    bool acceptGetAnswer();
    void failGet(Enums::UpdateError code, const QString &details);

    bool m_rangesSupported = false;
    qint64 m_downloadSize;
    QFile m_file;
    QByteArray m_buffer;
    QString m_downloadDir;
    QUrl m_url;
    QPointer<QNetworkReply> m_reply;
    // Already sent for the range after the running one, on the same
    // connection; nothing is read from it before it is adopted.
    QPointer<QNetworkReply> m_following;
    const bool m_ignoreSslErrors;
    int m_lastPercentage = 0;
    SsuIntegration *m_ssu;
    int m_stallTimeoutMs;

    // State of the running GET.
    qint64 m_requestStart = 0;
    // Last position asked for, inclusive.
    qint64 m_requestEnd = 0;
    bool m_ranged = false;
    // The server answered with the asked range (206), not the whole file.
    bool m_partial = false;
    bool m_answerChecked = false;
    qint64 m_written = 0;
    bool m_cancelRequested = false;
    // Set when the GET was ended here; its finished() reports nothing more.
    bool m_failed = false;
};

} // namespace ResetUpdates
} // namespace Kestrune

#endif // KESTRUNE_RESETUPDATES_DOWNLOADER_H
