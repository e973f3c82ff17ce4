#ifndef KESTRUNECTL_REQUESTRUNNER_H
#define KESTRUNECTL_REQUESTRUNNER_H

#include "request.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <memory>

class InstallQuestion;
class KestruneProxy;
class ProgressBar;
class PropertyReader;
class QDBusPendingCall;
class QDBusPendingCallWatcher;
class QTextStream;
class QJsonObject;
class StatusSnapshot;

// Sends one request to the update daemon and follows it to its outcome: the
// status back to idle, with or without an Error signal on the way. Calls and
// property reads are asynchronous, so replies and signals are seen in the
// order the daemon sent them.
//
// Before a request is sent the daemon is given a while to finish what it
// does by itself (a check, or the preparation of the cached method when it
// was just started by the bus), and an install is confirmed.
class RequestRunner : public QObject
{
    Q_OBJECT

public:
    struct Output {
        QTextStream &out;
        QTextStream &err;
        // Standard output is a terminal: the progress bar is redrawn.
        bool terminal;
        int width;
        // Standard error is a terminal: a person reads what the client waits for.
        bool errorsOnTerminal;
        // Standard input is a terminal too: a person can be asked.
        bool interactive;
    };

    // How long the daemon is waited for while it checks or prepares by itself.
    static const int IdleWaitMsecs = 120000;

    RequestRunner(const Request &request, const QDBusConnection &connection, const Output &output,
                  QObject *parent = nullptr);
    ~RequestRunner() override;

    void start();

public Q_SLOTS:
    // Ctrl-C: a running download is cancelled on the daemon first; a second
    // interrupt, or one during any other request, ends at once.
    void interrupt();
    void setWidth(int width);

Q_SIGNALS:
    void finished(int exitCode);

private:
    struct DaemonError {
        int code = 0;
        QString details;
    };

    enum class Phase {
        WaitingForIdle,
        Confirming,
        Sent,
    };

    bool isDownload() const;
    void waitForIdle();
    bool statusReadable(const QVariant &status);
    void onIdleWaitStatus(const QVariant &status);
    void proceed();
    void confirmInstall(const StatusSnapshot &snapshot);
    void send();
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
    void printJson(const QJsonObject &object);
    void finish(int exitCode);

    Request m_request;
    QDBusConnection m_connection;
    Output m_output;
    KestruneProxy *m_proxy;
    PropertyReader *m_reader;
    std::unique_ptr<ProgressBar> m_progressBar;
    QElapsedTimer m_clock;
    QTimer m_idleWait;
    InstallQuestion *m_question = nullptr;

    Phase m_phase = Phase::WaitingForIdle;
    bool m_toldWaiting = false;
    bool m_confirmed = false;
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
