#ifndef KESTRUNECTL_REQUESTRUNNER_H
#define KESTRUNECTL_REQUESTRUNNER_H

#include "request.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QElapsedTimer>
#include <QObject>

#include <memory>

class KestruneProxy;
class ProgressBar;
class PropertyReader;
class QDBusPendingCall;
class QDBusPendingCallWatcher;
class QTextStream;
class StatusSnapshot;

// Sends one request to the update daemon and follows it to its outcome: the
// status back to idle, with or without an Error signal on the way. Calls and
// property reads are asynchronous, so replies and signals are seen in the
// order the daemon sent them.
class RequestRunner : public QObject
{
    Q_OBJECT

public:
    struct Output {
        QTextStream &out;
        QTextStream &err;
        bool terminal;
        int width;
    };

    RequestRunner(const Request &request, const QDBusConnection &connection, const Output &output,
                  QObject *parent = nullptr);
    ~RequestRunner() override;

    void start();

public Q_SLOTS:
    // Ctrl-C: a running download is cancelled on the daemon first; a second
    // interrupt, or one during any other request, ends at once.
    void interrupt();

Q_SIGNALS:
    void finished(int exitCode);

private:
    struct DaemonError {
        int code = 0;
        QString details;
    };

    bool isDownload() const;
    bool isSettled(int status) const;
    QDBusPendingCall call();
    void onReply(QDBusPendingCallWatcher *watcher);
    void onError(int code, const QString &details);
    void onStatusChanged();
    void onOtherSignal();
    void readStatus();
    void onStatus(const QVariant &status);
    void onProgress(int percent);
    void drawProgress();
    void cancelDownload();
    void settle();
    void report(const StatusSnapshot &snapshot);
    void reportFailure(const DaemonError &error, const StatusSnapshot &snapshot);
    void printStatus();
    void failOnBusError(const QDBusError &error);
    void finish(int exitCode);

    Request m_request;
    QDBusConnection m_connection;
    Output m_output;
    KestruneProxy *m_proxy;
    PropertyReader *m_reader;
    std::unique_ptr<ProgressBar> m_progressBar;
    QElapsedTimer m_clock;

    bool m_replied = false;
    bool m_settling = false;
    bool m_done = false;
    bool m_interrupted = false;
    bool m_cancelSent = false;
    bool m_sawDownloading = false;
    bool m_statusChangedBeforeReply = false;
    // An Error counts as this request's failure when it comes before the
    // reply, or when the status changes right after it (the daemon's error
    // path); otherwise it answered somebody else's refused request.
    std::unique_ptr<DaemonError> m_failure;
    std::unique_ptr<DaemonError> m_pendingError;

    int m_percent = 0;
    qint64 m_bytes = -1;
    qint64 m_total = -1;
};

#endif // KESTRUNECTL_REQUESTRUNNER_H
