/*
 * Runs one kestrunectl request against the update daemon and emits finished() with its exit code
 * once. start() prints the status directly for a status request; otherwise it connects the proxy's
 * signals and moves through phases: WaitingForIdle while the daemon checks or prepares (bounded by
 * a timer), Confirming before an install, then Sent. In Sent the call's reply, Error signals and
 * status changes decide when the request has settled, and settle() reads all properties to report
 * success or failure. m_done makes every later callback a no-op after finish().
 */
#include "requestrunner.h"

#include "enums.h"
#include "erroradvice.h"
#include "exitcode.h"
#include "format.h"
#include "installquestion.h"
#include "kestrunename.h"
#include "kestruneproxy.h"
#include "progressbar.h"
#include "propertyreader.h"
#include "statussnapshot.h"

#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QJsonDocument>
#include <QTextStream>

using Kestrune::Enums;

namespace {

// Status values as plain ints, to compare with the integers read from the status property.
const int Idle = static_cast<int>(Enums::Status::Idle);
const int Checking = static_cast<int>(Enums::Status::Checking);
const int Preparing = static_cast<int>(Enums::Status::Preparing);
const int Downloading = static_cast<int>(Enums::Status::Downloading);
const QString AccessDenied = QStringLiteral("org.freedesktop.DBus.Error.AccessDenied");

} // namespace

RequestRunner::RequestRunner(const Request &request, const QDBusConnection &connection, const Output &output,
                             QObject *parent)
    : QObject(parent)
    , m_request(request)
    , m_connection(connection)
    , m_output(output)
    , m_proxy(new KestruneProxy(KestruneName::service(), KestruneName::path(), connection, this))
    , m_reader(new PropertyReader(connection, this))
{
    // Single-shot: the timer bounds one wait and fires proceed() at most once per start.
    m_idleWait.setSingleShot(true);
    m_idleWait.setInterval(IdleWaitMsecs);
    // Past the bound the request goes anyway, and the daemon says why it
    // cannot take it.
    connect(&m_idleWait, &QTimer::timeout, this, &RequestRunner::proceed);
}

RequestRunner::~RequestRunner() = default;

bool RequestRunner::isDownload() const
{
    // Vendor data counts as a download for interrupting and cancelling.
    return m_request.command == Request::Command::Download || m_request.command == Request::Command::VendorData;
}

// Example: while a download is being cancelled, a status of Preparing counts as settled, though it
// would not for an ordinary download.
bool RequestRunner::isSettled(int status) const
{
    // A cancel, and a download being cancelled, are over once the download
    // is; everything else once the daemon is idle again.
    if (m_request.command == Request::Command::Cancel || m_interrupted)
        return status != Downloading;
    return status == Idle;
}

void RequestRunner::start()
{
    // A status request uses no signals: printStatus() reads everything once and finishes.
    if (m_request.command == Request::Command::Status) {
        printStatus();
        return;
    }

    // The error is kept as an int so that DaemonError and the reports need no enum.
    connect(m_proxy, &KestruneProxy::Error, this, [this](Enums::UpdateError error, const QString &details) {
        onError(static_cast<int>(error), details);
    });
    connect(m_proxy, &KestruneProxy::statusChanged, this, &RequestRunner::onStatusChanged);
    connect(m_proxy, &KestruneProxy::DownloadProgress, this, &RequestRunner::onProgress);
    // The signal carries no value, so it first drops a pending error like other signals, then
    // reads downloadedSize. Drawing waits for that answer, so the bar is redrawn on byte changes
    // and not on percentage signals.
    connect(m_proxy, &KestruneProxy::downloadedSizeChanged, this, [this] {
        onOtherSignal();
        m_reader->get(QStringLiteral("downloadedSize"), [this](const QVariant &value) {
            if (value.isValid())
                m_bytes = value.toLongLong();
            drawProgress();
        });
    });
    // The size is only stored; the next byte change draws it.
    connect(m_proxy, &KestruneProxy::sizeChanged, this, [this] {
        onOtherSignal();
        m_reader->get(QStringLiteral("size"), [this](const QVariant &value) {
            if (value.isValid())
                m_total = value.toLongLong();
        });
    });

    auto *watcher = new QDBusServiceWatcher(KestruneName::service(), m_connection,
                                            QDBusServiceWatcher::WatchForUnregistration, this);
    // Only unregistration of the daemon's service name is watched.
    connect(watcher, &QDBusServiceWatcher::serviceUnregistered, this, [this] {
        // Before the request is sent the daemon may quit when idle (while a
        // person thinks over the question); the next call starts it again.
        if (m_phase != Phase::Sent)
            return;
        if (m_progressBar)
            m_progressBar->finish();
        m_output.err << "kestrunectl: the update daemon left the bus before the request was done\n";
        finish(ExitFailure);
    });

    // A cancel is about what runs now, so it is never held back.
    if (m_request.command == Request::Command::Cancel)
        proceed();
    else
        waitForIdle();
}

void RequestRunner::waitForIdle()
{
    // Reading the status also starts the daemon; one just started restores
    // its cached method and prepares it, and a request sent meanwhile would
    // only be told that the daemon is busy.
    m_reader->get(QStringLiteral("status"), [this](const QVariant &status) { onIdleWaitStatus(status); });
}

// A status that cannot be read ends the request: neither waiting nor
// following the daemon is possible without it.
bool RequestRunner::statusReadable(const QVariant &status)
{
    if (status.isValid())
        return true;
    m_output.err << "kestrunectl: cannot read the update daemon's status\n";
    finish(ExitFailure);
    return false;
}

void RequestRunner::onIdleWaitStatus(const QVariant &status)
{
    // Answers that arrive after proceed() or finish() are ignored; each status change while
    // waiting asks again, so several answers can be in flight.
    if (m_done || m_phase != Phase::WaitingForIdle)
        return;
    if (!statusReadable(status))
        return;
    const int value = status.toInt();
    // Only what the daemon finishes by itself soon is waited for; a
    // download or an install of somebody else is reported as busy at once.
    if (value != Checking && value != Preparing) {
        // Idle, or busy with something not waited for: send now and let the daemon's answer speak
        // for itself.
        proceed();
        return;
    }
    // Only the first busy answer starts the bound and prints the notice, so later status changes
    // neither restart the timer nor repeat the message.
    if (!m_toldWaiting) {
        m_toldWaiting = true;
        m_idleWait.start();
        // The notice is printed only when errors go to a terminal.
        if (m_output.errorsOnTerminal) {
            m_output.err << "kestrunectl: waiting for the update daemon to finish "
                         << (value == Checking ? "checking for an update" : "preparing the update method") << "...\n";
            m_output.err.flush();
        }
    }
    // The next status change asks again.
}

void RequestRunner::proceed()
{
    // The timer and a status answer can both call this; the phase check lets only the first one
    // through.
    if (m_done || m_phase != Phase::WaitingForIdle)
        return;
    m_idleWait.stop();
    // An install without --yes and not yet confirmed first reads all properties, to describe what
    // installing would do.
    if (m_request.command == Request::Command::Install && !m_request.yes && !m_confirmed) {
        m_phase = Phase::Confirming;
        m_reader->getAll([this](const StatusSnapshot &snapshot, const QDBusError &error) {
            if (error.isValid())
                failOnBusError(error);
            else
                confirmInstall(snapshot);
        });
        return;
    }
    send();
}

void RequestRunner::confirmInstall(const StatusSnapshot &snapshot)
{
    if (m_done)
        return;
    // Without a downloaded update the daemon refuses, and nothing is at stake.
    if (!snapshot.isDownloaded() || snapshot.method() < 0) {
        // Either no update is downloaded or the method is negative; the request is sent unasked.
        send();
        return;
    }
    m_output.err << InstallQuestion::consequences(snapshot, m_request.reboot);
    // With nobody to answer, the command stops with ExitUsage after printing the consequences.
    if (!m_output.interactive) {
        m_output.err << "kestrunectl: nothing installed: confirm on a terminal, or pass --yes\n";
        finish(ExitUsage);
        return;
    }
    m_output.err << "Type yes to install: ";
    m_output.err.flush();
    // The question is parented to the runner, which owns it from here on.
    m_question = new InstallQuestion(this);
    connect(m_question, &InstallQuestion::answered, this, [this](bool agreed) {
        if (agreed) {
            // The daemon may have quit and been started again while the
            // person answered, and be preparing its method once more.
            m_confirmed = true;
            // Cleared so that a renewed wait can start the timer and print its notice again.
            m_toldWaiting = false;
            m_phase = Phase::WaitingForIdle;
            // m_confirmed is now set, so proceed() sends the request instead of asking again.
            waitForIdle();
            return;
        }
        m_output.err << "kestrunectl: nothing installed\n";
        finish(ExitFailure);
    });
    m_question->listen();
}

void RequestRunner::send()
{
    // The request is sent once; a second send() does nothing.
    if (m_done || m_phase == Phase::Sent)
        return;
    m_phase = Phase::Sent;
    // The clock gives the progress bar's monotonic time stamps, measured from the moment the
    // request is sent.
    m_clock.start();
    auto *reply = new QDBusPendingCallWatcher(call(), this);
    connect(reply, &QDBusPendingCallWatcher::finished, this, &RequestRunner::onReply);
}

QDBusPendingCall RequestRunner::call()
{
    switch (m_request.command) {
    case Request::Command::Check:
        // Asked explicitly, so always ask the server, not the daemon's records.
        return m_proxy->Check(m_request.argument, true);
    case Request::Command::Method:
        // Any argument other than "reset" selects the package update method.
        return m_proxy->SetMethod(m_request.argument == QLatin1String("reset") ? Enums::Method::ResetUpdate
                                                                               : Enums::Method::PackageUpdate);
    case Request::Command::Download:
        return m_proxy->Download();
    case Request::Command::VendorData:
        return m_proxy->DownloadVendorData(m_request.argument);
    case Request::Command::Cancel:
        return m_proxy->CancelDownload();
    case Request::Command::Install:
        return m_proxy->Install(m_request.reboot);
    case Request::Command::Status:
    case Request::Command::Monitor:
        break;
    }
    // A command without a call yields a failed pending call, which onReply() reports as a bus
    // error.
    return QDBusPendingCall::fromError(
        QDBusError(QDBusError::NotSupported, QStringLiteral("This command sends no request")));
}

void RequestRunner::onReply(QDBusPendingCallWatcher *watcher)
{
    // deleteLater() because the watcher is still emitting finished.
    watcher->deleteLater();
    if (m_done)
        return;
    // From here on, Error signals are held as pending instead of counting as the request's
    // failure.
    m_replied = true;
    if (watcher->isError()) {
        failOnBusError(watcher->error());
        return;
    }
    // An Error signal before the reply means the daemon refused the request.
    if (m_failure) {
        // Refused at once (busy, preconditions, no method).
        settle();
        return;
    }
    // Without waiting, JSON output still settles to print the properties; plain output just exits
    // with success.
    if (!m_request.wait) {
        if (m_request.json)
            settle();
        else
            finish(ExitSuccess);
        return;
    }
    if (isDownload()) {
        // Figures that signals already delivered are not overwritten, and a failed read is
        // ignored.
        m_reader->getAll([this](const StatusSnapshot &snapshot, const QDBusError &) {
            if (m_total < 0)
                m_total = snapshot.size();
            if (m_bytes < 0)
                m_bytes = snapshot.downloadedSize();
        });
        // An interrupt that came before the reply could not cancel yet; the cancel goes out now.
        if (m_interrupted)
            cancelDownload();
    }
    // The first status read decides whether the request is already over or must be followed.
    readStatus();
}

void RequestRunner::onError(int code, const QString &details)
{
    // Before the request is sent an Error answers somebody else.
    if (m_phase != Phase::Sent)
        return;
    DaemonError error{code, details};
    // After the reply an Error is held: the next status change makes it the failure, while a
    // progress or size signal that comes first discards it.
    if (!m_replied)
        m_failure = std::make_unique<DaemonError>(error);
    else
        m_pendingError = std::make_unique<DaemonError>(error);
}

void RequestRunner::onStatusChanged()
{
    // While waiting, each status change asks for the status again.
    if (m_phase == Phase::WaitingForIdle) {
        waitForIdle();
        return;
    }
    if (m_phase != Phase::Sent)
        return;
    // A download that stops at once stops before the call returns.
    if (!m_replied)
        m_statusChangedBeforeReply = true;
    // Before the reply this records that the status changed, which a cancel request reports as a
    // cancelled download.
    if (m_pendingError)
        m_failure = std::move(m_pendingError);
    // Before the reply, onReply() reads the status itself.
    if (m_replied)
        readStatus();
}

void RequestRunner::onOtherSignal()
{
    if (m_phase != Phase::Sent)
        return;
    m_pendingError.reset();
}

void RequestRunner::readStatus()
{
    m_reader->get(QStringLiteral("status"), [this](const QVariant &status) { onStatus(status); });
}

void RequestRunner::onStatus(const QVariant &status)
{
    // Once settle() has started, later status answers are ignored.
    if (m_done || m_settling)
        return;
    if (!statusReadable(status))
        return;
    const int value = status.toInt();
    // Remembered for the cancel report: a Downloading status means a download was running.
    if (value == Downloading)
        m_sawDownloading = true;
    if (isSettled(value)) {
        settle();
        return;
    }
    // Vendor data comes without progress reports, and the figures of the
    // update would be another file's.
    if (value == Downloading && m_request.command == Request::Command::Download && !m_interrupted && !m_progressBar) {
        // JSON takes precedence over a terminal; without either, plain lines are written.
        const ProgressBar::Mode mode = m_request.json ? ProgressBar::Mode::Json
            : m_output.terminal                       ? ProgressBar::Mode::Terminal
                                                      : ProgressBar::Mode::Plain;
        m_progressBar = std::make_unique<ProgressBar>(m_output.out, mode, m_output.width);
    }
}

void RequestRunner::setWidth(int width)
{
    // Kept so that a bar created later starts with the new width.
    m_output.width = width;
    if (m_progressBar)
        m_progressBar->setWidth(width);
}

void RequestRunner::onProgress(int percent)
{
    onOtherSignal();
    // Drawn once the downloaded size that the daemon announced just before
    // has been read, so that percentage and bytes belong together.
    m_percent = percent;
}

void RequestRunner::drawProgress()
{
    // No drawing while settling; settle() draws the final figures itself.
    if (m_progressBar && !m_settling && !m_done)
        m_progressBar->update(m_percent, m_bytes, m_total, m_clock.elapsed());
}

void RequestRunner::interrupt()
{
    if (m_done)
        return;
    if (m_progressBar)
        m_progressBar->finish();
    // Nothing was sent, so nothing needs cancelling.
    if (m_phase != Phase::Sent) {
        m_output.err << "kestrunectl: interrupted; nothing was sent to the update daemon\n";
        finish(ExitInterrupted);
        return;
    }
    // A second interrupt, a request that is not a download, a request sent without waiting, or one
    // that already failed ends the client at once, and the daemon is left to carry on.
    if (m_interrupted || !isDownload() || !m_request.wait || m_failure) {
        m_output.err << (m_request.command == Request::Command::Status
                             ? "kestrunectl: interrupted\n"
                             : "kestrunectl: interrupted; the daemon goes on with the request\n");
        finish(ExitInterrupted);
        return;
    }
    // The first interrupt of a download being waited for drops the bar and asks the daemon to
    // cancel; if the reply has not come yet, onReply() sends the cancel.
    m_interrupted = true;
    m_progressBar.reset();
    m_output.err << "kestrunectl: cancelling the download...\n";
    m_output.err.flush();
    if (m_replied)
        cancelDownload();
}

void RequestRunner::cancelDownload()
{
    // The cancel is sent at most once, whether from interrupt() or onReply().
    if (m_cancelSent)
        return;
    m_cancelSent = true;
    auto *watcher = new QDBusPendingCallWatcher(m_proxy->CancelDownload(), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        // On success the status is read again; with m_interrupted set, isSettled() ends the wait
        // once the status leaves Downloading.
        call->deleteLater();
        if (call->isError())
            failOnBusError(call->error());
        else
            readStatus();
    });
}

void RequestRunner::settle()
{
    // settle() runs once; a second call while its read is in flight does nothing.
    if (m_settling || m_done)
        return;
    m_settling = true;
    m_reader->getAll([this](const StatusSnapshot &snapshot, const QDBusError &error) {
        if (m_progressBar) {
            // The last figures are the daemon's final ones. A finished
            // download is drawn full, also when the method's last report
            // stopped short of the end.
            int percent = m_percent;
            if (!error.isValid()) {
                m_bytes = snapshot.downloadedSize();
                m_total = snapshot.size();
                if (snapshot.isDownloaded())
                    percent = 100;
            }
            m_progressBar->update(percent, m_bytes, m_total, m_clock.elapsed());
            m_progressBar->finish();
        }
        // A bus error is reported only without a daemon failure; with one, reportFailure() gets
        // the empty snapshot that a failed read yields.
        if (error.isValid() && !m_failure) {
            failOnBusError(error);
            return;
        }
        if (m_failure)
            reportFailure(*m_failure, snapshot);
        else
            report(snapshot);
    });
}

void RequestRunner::reportFailure(const DaemonError &error, const StatusSnapshot &snapshot)
{
    QString details = error.details;
    if (error.code == static_cast<int>(Enums::UpdateError::NetworkError)) {
        const QString host = ErrorAdvice::host(m_request);
        // For a network error the host is appended unless the details already name it, e.g. "timed
        // out (host)".
        if (!host.isEmpty() && !details.contains(host))
            details += QStringLiteral(" (%1)").arg(host);
    }
    // The hint is chosen from the daemon's own details, not the ones with the host added.
    const QString hint = ErrorAdvice::hint(m_request, error.code, error.details);
    // JSON goes to standard output while the same failure is still written as text to standard
    // error.
    if (m_request.json) {
        QJsonObject object = snapshot.json();
        QJsonObject errorObject{{QStringLiteral("name"), Format::errorName(error.code)},
                                {QStringLiteral("code"), error.code},
                                {QStringLiteral("details"), error.details}};
        if (!hint.isEmpty())
            errorObject.insert(QStringLiteral("hint"), hint);
        object.insert(QStringLiteral("error"), errorObject);
        printJson(object);
    }
    m_output.err << "kestrunectl: " << Format::errorName(error.code) << ": " << details << '\n';
    if (!hint.isEmpty())
        m_output.err << "kestrunectl: hint: " << hint << '\n';
    finish(ExitFailure);
}

void RequestRunner::report(const StatusSnapshot &snapshot)
{
    QTextStream &out = m_output.out;
    QJsonObject object = snapshot.json();
    int exitCode = ExitSuccess;
    switch (m_request.command) {
    case Request::Command::Check:
        // A waited check that finds no supported methods exits with ExitNoUpdate.
        if (snapshot.supportedMethods().isEmpty() && m_request.wait) {
            exitCode = ExitNoUpdate;
            if (!m_request.json)
                out << "No update available.\n";
        } else if (!m_request.json) {
            out << snapshot.text();
        }
        break;
    case Request::Command::Method:
        if (!m_request.json && m_request.wait)
            out << "Method " << Format::methodName(snapshot.method()) << " prepared: version " << snapshot.version()
                << ", download size " << Format::size(snapshot.size()) << ".\n";
        break;
    case Request::Command::Download:
    case Request::Command::VendorData: {
        if (!m_request.wait)
            break;
        const bool vendorData = m_request.command == Request::Command::VendorData;
        const bool downloaded = vendorData ? snapshot.isVendorDataDownloaded() : snapshot.isDownloaded();
        const QString what = vendorData ? QStringLiteral("Vendor data download") : QStringLiteral("Download");
        // The JSON field reports whether the download stopped short of completion.
        object.insert(QStringLiteral("cancelled"), !downloaded);
        if (downloaded) {
            if (!m_request.json)
                out << what << " finished"
                    << (vendorData ? QString() : QStringLiteral(": %1").arg(Format::size(snapshot.size()))) << ".\n";
            break;
        }
        // A download cancelled by this client's interrupt exits with ExitInterrupted; one
        // cancelled otherwise exits with ExitFailure.
        if (m_interrupted) {
            m_output.err << "kestrunectl: " << what << " cancelled; run the command again to resume it.\n";
            exitCode = ExitInterrupted;
            break;
        }
        m_output.err << "kestrunectl: " << what << " was cancelled.\n";
        exitCode = ExitFailure;
        break;
    }
    case Request::Command::Cancel: {
        // A cancel counts as done if a Downloading status was seen or the status changed before
        // the reply.
        const bool cancelled = m_sawDownloading || m_statusChangedBeforeReply;
        object.insert(QStringLiteral("cancelled"), cancelled);
        if (!m_request.json && m_request.wait)
            out << (cancelled ? "Download cancelled.\n" : "No download was running.\n");
        break;
    }
    case Request::Command::Install:
        if (!m_request.json && m_request.wait)
            out << "Update installed" << (m_request.reboot ? "; the device reboots." : ".") << '\n';
        break;
    case Request::Command::Status:
    case Request::Command::Monitor:
        break;
    }
    if (m_request.json)
        printJson(object);
    finish(exitCode);
}

void RequestRunner::printStatus()
{
    m_reader->getAll([this](const StatusSnapshot &snapshot, const QDBusError &error) {
        if (error.isValid()) {
            failOnBusError(error);
            return;
        }
        if (m_request.json)
            printJson(snapshot.json());
        else
            m_output.out << snapshot.text();
        finish(ExitSuccess);
    });
}

void RequestRunner::failOnBusError(const QDBusError &error)
{
    if (m_progressBar)
        m_progressBar->finish();
    QString text = error.message();
    QString hint;
    // An access-denied message is rewritten for people, and a hint may come with it.
    if (error.name() == AccessDenied)
        text = ErrorAdvice::accessDenied(error.message(), &hint);
    if (m_request.json) {
        // The JSON error keeps the daemon's raw message, not the rewritten text.
        QJsonObject errorObject{{QStringLiteral("name"), error.name()}, {QStringLiteral("details"), error.message()}};
        if (!hint.isEmpty())
            errorObject.insert(QStringLiteral("hint"), hint);
        printJson(QJsonObject{{QStringLiteral("error"), errorObject}});
    }
    if (error.name() == AccessDenied) {
        m_output.err << "kestrunectl: access denied: " << text << '\n';
        if (!hint.isEmpty())
            m_output.err << "kestrunectl: hint: " << hint << '\n';
        finish(ExitAccessDenied);
        return;
    }
    m_output.err << "kestrunectl: " << error.name() << ": " << text << '\n';
    finish(ExitFailure);
}

void RequestRunner::printJson(const QJsonObject &object)
{
    // download --json is a stream of JSON lines, its last one included.
    m_output.out << QJsonDocument(object).toJson(m_request.command == Request::Command::Download
                                                     ? QJsonDocument::Compact
                                                     : QJsonDocument::Indented);
    // Compact JSON has no trailing newline, so download output adds one to end each line.
    if (m_request.command == Request::Command::Download)
        m_output.out << '\n';
}

void RequestRunner::finish(int exitCode)
{
    if (m_done)
        return;
    // Set before emitting, so a slot that calls back into the runner cannot finish it twice.
    m_done = true;
    // Output is flushed before finished() is emitted, because its receiver may end the program.
    m_output.out.flush();
    m_output.err.flush();
    emit finished(exitCode);
}
