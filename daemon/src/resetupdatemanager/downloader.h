#ifndef KESTRUNE_RESETUPDATES_DOWNLOADER_H
#define KESTRUNE_RESETUPDATES_DOWNLOADER_H

#include "downloadfile.h"
#include "downloadplan.h"
#include "enums.h"
#include "requestbuilder.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <memory>

namespace Kestrune {

class HttpTransfer;
class SsuIntegration;

namespace ResetUpdates {

// Fetches one large file over HTTPS into the download directory: prepare()
// learns its size with HEAD, download() fetches it with GETs of at most
// 10 MiB when the server takes byte ranges, resuming from what is on disk.
// What the answers mean is DownloadPlan's business; this class carries the
// plan out over HttpTransfer and into the file. The partial file is kept,
// so a download survives cancels, network failures and restarts of the
// daemon (unless told to drop one that cannot be resumed).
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
    // A transfer slower than bytesPerSecond over seconds is given up.
    void setLowSpeedFloor(int bytesPerSecond, int seconds);
    // Before any byte is fetched, the announced size must fit the free
    // space of the download directory (LowDisk) and, when given, the size
    // of this block device (the partition the file is written to later).
    void setSpaceCheck(const QString &partition);
    // A failed transfer that cannot be resumed removes the file.
    void setRemoveUnresumable(bool remove);

Q_SIGNALS:
    void progress(int progress, qint64 bytes);
    void prepareFinished(qint64 downloadSize);
    void downloadFinished();
    void downloadCancelled();
    void error(Enums::UpdateError code, QString details);

private:
    enum class Phase { Idle, Head, Get };

    bool isRunning() const { return m_phase != Phase::Idle; }
    // False (with the busy error) while a request runs.
    bool refuseWhenRunning();
    // Whether the rest of the download fits, kept bytes being on disk.
    bool checkSpace(qint64 kept);
    void send(HttpRequest::Method method, const DownloadPlan::Request &range);
    bool onAnswerHead(const HttpResponseHead &head);
    bool onAnswerBody(const char *data, qint64 size);
    void onTransferFinished();
    void finishHead();
    void finishGet();
    void onDataArrived();
    void reportProgress(qint64 size);
    // Ends the running request with an error; the partial file stays unless
    // it cannot be resumed and the downloader is told to drop such files.
    void failRequest(Enums::UpdateError code, const QString &details, bool resumable = true);
    void endTransfer();

    bool m_rangesSupported = false;
    qint64 m_downloadSize;
    QString m_path;
    QString m_downloadDir;
    QUrl m_url;
    SsuIntegration *m_ssu;
    RequestBuilder m_requests;
    std::unique_ptr<HttpTransfer> m_transfer;
    DownloadFile m_file;
    QTimer m_flushTimer;
    Phase m_phase = Phase::Idle;
    int m_lastPercentage = 0;
    int m_stallTimeoutMs;
    int m_lowSpeedBytes;
    int m_lowSpeedSeconds;
    QString m_spacePartition;
    bool m_spaceCheck = false;
    bool m_removeUnresumable = false;

    // State of the running GET.
    DownloadPlan::Request m_request;
    DownloadPlan::Answer m_answer;
    qint64 m_written = 0;
    // Set by the handlers when they end the transfer.
    DownloadPlan::Verdict m_refusal;
    bool m_refusalResumable = true;
};

} // namespace ResetUpdates
} // namespace Kestrune

#endif // KESTRUNE_RESETUPDATES_DOWNLOADER_H
