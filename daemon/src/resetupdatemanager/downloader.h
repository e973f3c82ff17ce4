#ifndef KESTRUNE_RESETUPDATES_DOWNLOADER_H
#define KESTRUNE_RESETUPDATES_DOWNLOADER_H

#include "enums.h"
#include "httpclient.h"

#include <QFile>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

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

    // Time a transfer may go without any progress before it is given up.
    void setStallTimeout(int milliseconds);

Q_SIGNALS:
    void progress(int progress, qint64 bytes);
    void prepareFinished(qint64 downloadSize);
    void downloadFinished();
    void downloadCancelled();
    void error(Enums::UpdateError code, QString details);

private:
    enum class Phase { Idle, Head, Get };

    HttpRequest request(const QByteArray &method);
    // The extra headers file's headers for a request to url.
    static QList<QPair<QByteArray, QByteArray>> extraHeaders(const QString &url);
    void setCredentials(HttpRequest *request);
    void setSslOptions(HttpRequest *request) const;
    // Replaces any field of that name.
    static void setField(HttpRequest *request, const QByteArray &name, const QByteArray &value);
    void send(const HttpRequest &request);
    bool isRunning() const { return m_phase != Phase::Idle; }
    // False (with the busy error) while a request runs.
    bool refuseWhenRunning();
    // Last position of the range that starts at start, inclusive.
    qint64 rangeEnd(qint64 start) const;
    void requestRange(qint64 start, qint64 end);
    void beginRequest(qint64 start, qint64 end);

    void onResponseHead(const HttpResponseHead &head);
    void onResponseBody(const char *data, qint64 size);
    void onResponseFinished();
    void onFailed(const QString &errorString);
    void onStalled();

    void finishHead();
    // Checks the answer to a GET before its body touches the file.
    bool acceptGetAnswer();
    void writeBody(const char *data, qint64 size);
    void finishGet();
    // Asks for the range after the running one while its last bytes are
    // still on the way, so the server never waits for the next request.
    void requestFollowingRange();
    void reportProgress(qint64 size);
    // Ends the running request with an error; the partial file stays.
    void failRequest(Enums::UpdateError code, const QString &details);
    QString serverError() const;

    bool m_rangesSupported = false;
    qint64 m_downloadSize;
    QFile m_file;
    QString m_downloadDir;
    QUrl m_url;
    HttpClient *m_client;
    QTimer m_stallTimer;
    Phase m_phase = Phase::Idle;
    int m_lastPercentage = 0;
    SsuIntegration *m_ssu;

    // State of the running request.
    HttpResponseHead m_answer;
    qint64 m_requestStart = 0;
    // Last position asked for, inclusive.
    qint64 m_requestEnd = 0;
    bool m_ranged = false;
    // The server answered with the asked range (206), not the whole file.
    bool m_partial = false;
    // An error page: read to its end and dropped, so the connection stays.
    bool m_errorPage = false;
    qint64 m_written = 0;
    // The request for the range after the running one is on its way.
    bool m_followingSent = false;
};

} // namespace ResetUpdates
} // namespace Kestrune

#endif // KESTRUNE_RESETUPDATES_DOWNLOADER_H
