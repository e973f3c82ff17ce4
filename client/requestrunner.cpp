#include "requestrunner.h"

#include "enums.h"
#include "exitcode.h"
#include "format.h"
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

const int Idle = static_cast<int>(Enums::Status::Idle);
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
}

RequestRunner::~RequestRunner() = default;

bool RequestRunner::isDownload() const
{
    return m_request.command == Request::Command::Download || m_request.command == Request::Command::VendorData;
}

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
    if (m_request.command == Request::Command::Status) {
        printStatus();
        return;
    }

    connect(m_proxy, &KestruneProxy::Error, this, [this](Enums::UpdateError error, const QString &details) {
        onError(static_cast<int>(error), details);
    });
    connect(m_proxy, &KestruneProxy::statusChanged, this, &RequestRunner::onStatusChanged);
    connect(m_proxy, &KestruneProxy::DownloadProgress, this, &RequestRunner::onProgress);
    connect(m_proxy, &KestruneProxy::downloadedSizeChanged, this, [this] {
        onOtherSignal();
        m_reader->get(QStringLiteral("downloadedSize"), [this](const QVariant &value) {
            if (value.isValid())
                m_bytes = value.toLongLong();
            drawProgress();
        });
    });
    connect(m_proxy, &KestruneProxy::sizeChanged, this, [this] {
        onOtherSignal();
        m_reader->get(QStringLiteral("size"), [this](const QVariant &value) {
            if (value.isValid())
                m_total = value.toLongLong();
        });
    });

    auto *watcher = new QDBusServiceWatcher(KestruneName::service(), m_connection,
                                            QDBusServiceWatcher::WatchForUnregistration, this);
    connect(watcher, &QDBusServiceWatcher::serviceUnregistered, this, [this] {
        if (m_progressBar)
            m_progressBar->finish();
        m_output.err << "kestrunectl: the update daemon left the bus before the request was done\n";
        finish(ExitFailure);
    });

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
    return QDBusPendingCall::fromError(
        QDBusError(QDBusError::NotSupported, QStringLiteral("This command sends no request")));
}

void RequestRunner::onReply(QDBusPendingCallWatcher *watcher)
{
    watcher->deleteLater();
    if (m_done)
        return;
    m_replied = true;
    if (watcher->isError()) {
        failOnBusError(watcher->error());
        return;
    }
    if (m_failure) {
        // Refused at once (busy, preconditions, no method).
        settle();
        return;
    }
    if (!m_request.wait) {
        finish(ExitSuccess);
        return;
    }
    if (isDownload()) {
        m_reader->getAll([this](const StatusSnapshot &snapshot, const QDBusError &) {
            if (m_total < 0)
                m_total = snapshot.size();
            if (m_bytes < 0)
                m_bytes = snapshot.downloadedSize();
        });
        if (m_interrupted)
            cancelDownload();
    }
    readStatus();
}

void RequestRunner::onError(int code, const QString &details)
{
    DaemonError error{code, details};
    if (!m_replied)
        m_failure = std::make_unique<DaemonError>(error);
    else
        m_pendingError = std::make_unique<DaemonError>(error);
}

void RequestRunner::onStatusChanged()
{
    // A download that stops at once stops before the call returns.
    if (!m_replied)
        m_statusChangedBeforeReply = true;
    if (m_pendingError)
        m_failure = std::move(m_pendingError);
    if (m_replied)
        readStatus();
}

void RequestRunner::onOtherSignal()
{
    m_pendingError.reset();
}

void RequestRunner::readStatus()
{
    m_reader->get(QStringLiteral("status"), [this](const QVariant &status) { onStatus(status); });
}

void RequestRunner::onStatus(const QVariant &status)
{
    if (m_done || m_settling)
        return;
    if (!status.isValid()) {
        m_output.err << "kestrunectl: cannot read the update daemon's status\n";
        finish(ExitFailure);
        return;
    }
    const int value = status.toInt();
    if (value == Downloading)
        m_sawDownloading = true;
    if (isSettled(value)) {
        settle();
        return;
    }
    // Vendor data comes without progress reports, and the figures of the
    // update would be another file's.
    if (value == Downloading && m_request.command == Request::Command::Download && !m_interrupted && !m_progressBar)
        m_progressBar = std::make_unique<ProgressBar>(m_output.out, m_output.terminal, m_output.width);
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
    if (m_progressBar && !m_settling && !m_done)
        m_progressBar->update(m_percent, m_bytes, m_total, m_clock.elapsed());
}

void RequestRunner::interrupt()
{
    if (m_done)
        return;
    if (m_progressBar)
        m_progressBar->finish();
    if (m_interrupted || !isDownload() || !m_request.wait || m_failure) {
        m_output.err << (m_request.command == Request::Command::Status
                             ? "kestrunectl: interrupted\n"
                             : "kestrunectl: interrupted; the daemon goes on with the request\n");
        finish(ExitInterrupted);
        return;
    }
    m_interrupted = true;
    m_progressBar.reset();
    m_output.err << "kestrunectl: cancelling the download...\n";
    m_output.err.flush();
    if (m_replied)
        cancelDownload();
}

void RequestRunner::cancelDownload()
{
    if (m_cancelSent)
        return;
    m_cancelSent = true;
    auto *watcher = new QDBusPendingCallWatcher(m_proxy->CancelDownload(), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        if (call->isError())
            failOnBusError(call->error());
        else
            readStatus();
    });
}

void RequestRunner::settle()
{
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
    if (m_request.json) {
        QJsonObject object = snapshot.json();
        object.insert(QStringLiteral("error"), QJsonObject{{QStringLiteral("name"), Format::errorName(error.code)},
                                                           {QStringLiteral("code"), error.code},
                                                           {QStringLiteral("details"), error.details}});
        m_output.out << QJsonDocument(object).toJson();
    }
    m_output.err << "kestrunectl: " << Format::errorName(error.code) << ": " << error.details << '\n';
    finish(ExitFailure);
}

void RequestRunner::report(const StatusSnapshot &snapshot)
{
    QTextStream &out = m_output.out;
    switch (m_request.command) {
    case Request::Command::Check:
        if (m_request.json)
            out << QJsonDocument(snapshot.json()).toJson();
        else if (snapshot.supportedMethods().isEmpty())
            out << "No update available.\n";
        else
            out << snapshot.text();
        break;
    case Request::Command::Method:
        out << "Method " << Format::methodName(snapshot.method()) << " prepared: version " << snapshot.version()
            << ", download size " << Format::size(snapshot.size()) << ".\n";
        break;
    case Request::Command::Download:
    case Request::Command::VendorData: {
        const bool vendorData = m_request.command == Request::Command::VendorData;
        const bool downloaded = vendorData ? snapshot.isVendorDataDownloaded() : snapshot.isDownloaded();
        const QString what = vendorData ? QStringLiteral("Vendor data download") : QStringLiteral("Download");
        if (downloaded) {
            out << what << " finished"
                << (vendorData ? QString() : QStringLiteral(": %1").arg(Format::size(snapshot.size()))) << ".\n";
            break;
        }
        if (m_interrupted) {
            m_output.err << "kestrunectl: " << what << " cancelled; run the command again to resume it.\n";
            finish(ExitInterrupted);
            return;
        }
        m_output.err << "kestrunectl: " << what << " was cancelled.\n";
        finish(ExitFailure);
        return;
    }
    case Request::Command::Cancel:
        out << (m_sawDownloading || m_statusChangedBeforeReply ? "Download cancelled.\n" : "No download was running.\n");
        break;
    case Request::Command::Install:
        out << "Update installed" << (m_request.reboot ? "; the device reboots." : ".") << '\n';
        break;
    case Request::Command::Status:
    case Request::Command::Monitor:
        break;
    }
    finish(ExitSuccess);
}

void RequestRunner::printStatus()
{
    m_reader->getAll([this](const StatusSnapshot &snapshot, const QDBusError &error) {
        if (error.isValid()) {
            failOnBusError(error);
            return;
        }
        if (m_request.json)
            m_output.out << QJsonDocument(snapshot.json()).toJson();
        else
            m_output.out << snapshot.text();
        finish(ExitSuccess);
    });
}

void RequestRunner::failOnBusError(const QDBusError &error)
{
    if (m_progressBar)
        m_progressBar->finish();
    if (error.name() == AccessDenied) {
        m_output.err << "kestrunectl: access denied: " << error.message() << '\n';
        finish(ExitAccessDenied);
        return;
    }
    m_output.err << "kestrunectl: " << error.name() << ": " << error.message() << '\n';
    finish(ExitFailure);
}

void RequestRunner::finish(int exitCode)
{
    if (m_done)
        return;
    m_done = true;
    m_output.out.flush();
    m_output.err.flush();
    emit finished(exitCode);
}
