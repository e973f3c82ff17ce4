/*
 * Fetches one file over HTTP in two steps: prepare() sends a HEAD to learn the size and whether
 * byte ranges are taken, and download() then sends GETs one after another, each ending in
 * finishGet(), which calls download() again until the file on disk reaches the size. Each request
 * runs in its own HttpTransfer. For a GET, onAnswerHead and onAnswerBody judge the answer with a
 * DownloadPlan built from m_downloadSize and m_rangesSupported, and write accepted bytes to
 * m_file. m_phase tells which step a finished transfer belongs to, and every failure goes through
 * failRequest, which returns to Idle and closes the file.
 */
#include "downloader.h"
#include "httptransfer.h"
#include "ssuintegration.h"
#include "transferfailure.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>

#include <fcntl.h>
#include <unistd.h>

namespace Kestrune {
namespace ResetUpdates {

namespace {

// Like the metadata requests: a server that stops sending (or never starts)
// would otherwise hold the daemon in Downloading for ever. The limit counts
// time without any progress, so a slow but moving link is never cut by it.
constexpr int DefaultStallTimeoutMs = 30000;
// ... and a link that moves, but too slowly ever to finish (a server
// dripping a byte a second), is cut by this floor instead.
constexpr int DefaultLowSpeedBytes = 1024;
constexpr int DefaultLowSpeedSeconds = 60;
// Gathered body bytes reach the file at the latest after this long, so
// what arrived is on disk when a transfer pauses.
constexpr int FlushDelayMs = 100;

// Returns the size of the device or file at path by seeking to its end, or -1 when it cannot be
// opened or seeked.
qint64 blockDeviceSize(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    const off_t size = ::lseek(fd, 0, SEEK_END);
    ::close(fd);
    return size;
}

} // namespace

Downloader::Downloader(bool insecure, qint64 downloadSize, QObject *parent)
    : QObject(parent)
    , m_downloadSize(downloadSize)
    , m_ssu(new SsuIntegration(this))
    , m_requests(m_ssu, insecure)
    , m_stallTimeoutMs(DefaultStallTimeoutMs)
    , m_lowSpeedBytes(DefaultLowSpeedBytes)
    , m_lowSpeedSeconds(DefaultLowSpeedSeconds)
{
    m_flushTimer.setSingleShot(true);
    m_flushTimer.setInterval(FlushDelayMs);
    // Armed by onDataArrived while bytes are gathered; a write failure here ends the GET as not
    // resumable, and outside Get a timeout does nothing.
    connect(&m_flushTimer, &QTimer::timeout, this, [this] {
        if (m_phase == Phase::Get && !m_file.flush())
            failRequest(Enums::UpdateError::IOError,
                        QStringLiteral("Failed to write download: %1").arg(m_file.errorString()), false);
    });
}

Downloader::~Downloader()
{
    // Nobody is left to hear how the running request ends.
    if (m_transfer)
        m_transfer->abort();
    // Closing writes out the bytes still gathered, so what arrived stays on disk for a later
    // resume.
    m_file.close();
}

void Downloader::setStallTimeout(int milliseconds)
{
    m_stallTimeoutMs = milliseconds;
}

void Downloader::setLowSpeedFloor(int bytesPerSecond, int seconds)
{
    m_lowSpeedBytes = bytesPerSecond;
    m_lowSpeedSeconds = seconds;
}

void Downloader::setSpaceCheck(const QString &partition)
{
    m_spaceCheck = true;
    m_spacePartition = partition;
}

void Downloader::setRemoveUnresumable(bool remove)
{
    m_removeUnresumable = remove;
}

bool Downloader::refuseWhenRunning()
{
    if (!isRunning())
        return false;
    emit error(Enums::UpdateError::BusyError,
               QStringLiteral("There is a download still running: %1").arg(m_url.toDisplayString()));
    return true;
}

void Downloader::prepare(const QUrl &url)
{
    if (refuseWhenRunning())
        return;
    if (!url.isValid()) {
        emit error(Enums::UpdateError::InternalError, QStringLiteral("Download URL is not valid"));
        return;
    }
    if (!HttpRequest::isSupported(url)) {
        emit error(Enums::UpdateError::NetworkError, QStringLiteral("Protocol \"%1\" is unknown").arg(url.scheme()));
        return;
    }
    // The directory is made here so download() can later create the file inside it; a refused
    // prepare changes no state.
    QDir dir(m_downloadDir);
    if (!dir.exists() && !dir.mkpath(QStringLiteral("."))) {
        emit error(Enums::UpdateError::IOError, QStringLiteral("Failed to create download dir: %1").arg(m_downloadDir));
        return;
    }

    qDebug() << "Preparing download:" << url;
    // m_url is set before the HEAD so isPrepared compares against this URL; the size is settled
    // only when the HEAD finishes.
    m_url = url;
    m_phase = Phase::Head;
    send(HttpRequest::Method::Head, DownloadPlan::Request());
}

void Downloader::send(HttpRequest::Method method, const DownloadPlan::Request &range)
{
    QString credentialsProblem;
    HttpRequest request = m_requests.build(method, m_url, &credentialsProblem);
    // A credentials problem is reported as an error, yet the request is still sent.
    if (!credentialsProblem.isEmpty())
        emit error(Enums::UpdateError::SsuError, credentialsProblem);
    if (method == HttpRequest::Method::Get && range.ranged) {
        // Values come from DownloadPlan::next: a 3000-byte file with 1000 on disk and a chunk
        // larger than the rest gives bytes=1000-3000, the last request naming the size itself as
        // its end, which judgeAnswer allows for.
        const QString value = QStringLiteral("bytes=%1-%2").arg(range.start).arg(range.end);
        request.setField("Range", value.toLatin1());
        qDebug() << "Range:" << value;
    }
    // Leftovers of the previous request are cleared so the handlers and finishGet read only this
    // answer; m_written counts bytes of this answer alone, not of the file.
    m_refusal = DownloadPlan::Verdict();
    m_refusalResumable = true;
    m_written = 0;
    m_answer = DownloadPlan::Answer();

    m_transfer = std::make_unique<HttpTransfer>(request);
    m_transfer->setStallTimeout(m_stallTimeoutMs);
    m_transfer->setLowSpeedFloor(m_lowSpeedBytes, m_lowSpeedSeconds);
    if (method == HttpRequest::Method::Get) {
        // Only a GET has its head judged and its body streamed into the file as it arrives; a
        // HEAD's head is read once the transfer finishes.
        m_transfer->setHeadHandler([this](const HttpResponseHead &head) { return onAnswerHead(head); });
        m_transfer->setBodyHandler([this](const char *data, qint64 size) { return onAnswerBody(data, size); });
        connect(m_transfer.get(), &HttpTransfer::dataArrived, this, &Downloader::onDataArrived);
    }
    connect(m_transfer.get(), &HttpTransfer::finished, this, &Downloader::onTransferFinished);
    m_transfer->start();
}

void Downloader::endTransfer()
{
    if (!m_transfer)
        return;
    m_transfer->abort();
    // Disconnecting keeps any later signal of this transfer from reaching this object.
    m_transfer->disconnect(this);
    // Perhaps inside its own signal.
    m_transfer.release()->deleteLater();
}

void Downloader::onTransferFinished()
{
    if (m_phase == Phase::Head)
        finishHead();
    else if (m_phase == Phase::Get)
        finishGet();
}

void Downloader::finishHead()
{
    // On failure the phase is still Head, so failRequest will not remove the partial file.
    const HttpTransfer &transfer = *m_transfer;
    if (transfer.failure() != HttpTransfer::Failure::None) {
        failRequest(TransferFailure::code(transfer), TransferFailure::text(transfer));
        return;
    }
    // The head is copied before endTransfer gives up the transfer object.
    const HttpResponseHead head = transfer.head();
    endTransfer();
    m_phase = Phase::Idle;

    const DownloadPlan::HeadVerdict verdict = DownloadPlan::judgeHead(head, m_url.toString());
    // Range support is updated only from a 2xx answer; an error answer leaves what an earlier HEAD
    // found.
    if (head.status >= 200 && head.status <= 299) {
        for (const auto &field : head.fields)
            qDebug() << "Header -" << field.first << ":" << field.second;
        if (verdict.rangesAnnounced) {
            qDebug() << "Release server supports ranges:" << head.field("Accept-Ranges");
            m_rangesSupported = verdict.ranges;
        } else {
            // What an earlier HEAD said no longer holds.
            m_rangesSupported = false;
        }
    }
    if (!verdict.ok) {
        // A bad Content-Length clears the size, so isPrepared is false and download() refuses
        // until a HEAD succeeds; other errors keep the size already known.
        if (verdict.code == Enums::UpdateError::InternalError)
            m_downloadSize = 0;
        emit error(verdict.code, verdict.error);
        return;
    }
    m_downloadSize = verdict.size;
    qDebug() << "Prepared download successfully:" << m_url;
    qDebug() << "Download size:" << m_downloadSize;
    emit prepareFinished(m_downloadSize);
}

bool Downloader::checkSpace(qint64 kept)
{
    if (!m_spaceCheck)
        return true;
    // Only the missing bytes must fit: a 1000-byte download with 400 kept needs 600 free.
    const qint64 needed = m_downloadSize - kept;
    const qint64 available = QStorageInfo(m_downloadDir).bytesAvailable();
    // A negative figure is not taken as lack of space.
    if (available >= 0 && available < needed) {
        emit error(Enums::UpdateError::LowDisk,
                   QStringLiteral("Not enough disk space to download: %1 bytes needed, %2 available")
                       .arg(needed)
                       .arg(available));
        return false;
    }
    if (m_spacePartition.isEmpty())
        return true;
    const qint64 partition = blockDeviceSize(m_spacePartition);
    if (partition < 0) {
        qDebug() << "No partition to check the download size against:" << m_spacePartition;
        return true;
    }
    // The whole size, not only the missing part, must fit the device.
    if (m_downloadSize > partition) {
        emit error(Enums::UpdateError::LowDisk,
                   QStringLiteral("Download does not fit its partition: %1 bytes, %2 holds %3 bytes")
                       .arg(m_downloadSize)
                       .arg(m_spacePartition)
                       .arg(partition));
        return false;
    }
    return true;
}

void Downloader::download()
{
    if (refuseWhenRunning())
        return;
    // Requires a HEAD that gave this same URL a positive size.
    if (!isPrepared(m_url)) {
        emit error(Enums::UpdateError::InternalError, QStringLiteral("Download is not prepared"));
        return;
    }
    const DownloadPlan plan(m_downloadSize, m_rangesSupported);
    if (!m_file.isOpen()) {
        // Before the file is made: a refused download leaves nothing.
        const qint64 kept = plan.keep(QFileInfo(m_path).size());
        // A file already complete skips the space check.
        if (!plan.isComplete(kept) && !checkSpace(kept))
            return;
    }
    // The file stays open across the GETs of one download, so the space check runs only before the
    // first of them.
    if (!m_file.isOpen() && !m_file.open(m_path)) {
        emit error(Enums::UpdateError::IOError, QStringLiteral("Failed to open file for download: %1").arg(fileName()));
        return;
    }

    // Gathered bytes are counted too; after finishGet flushed there are none.
    const qint64 onDisk = m_file.size();
    const qint64 current = plan.keep(onDisk);
    // Without ranges, a partial file of 400 of 1000 bytes is cut to 0, since the whole body comes
    // again.
    if (current != onDisk) {
        if (onDisk > m_downloadSize)
            qWarning() << "Downloaded file is larger than the download size, starting again:" << fileName() << onDisk
                       << m_downloadSize;
        if (!m_file.truncate(current)) {
            emit error(Enums::UpdateError::IOError,
                       QStringLiteral("Failed to open file for download: %1: %2").arg(fileName(), m_file.errorString()));
            m_file.close();
            return;
        }
    }
    reportProgress(current);

    // Reached at once or after the last GET calls back here; closing writes out what is left
    // before success is told.
    if (plan.isComplete(current)) {
        if (!m_file.close()) {
            emit error(Enums::UpdateError::IOError,
                       QStringLiteral("Failed to write download: %1").arg(m_file.errorString()));
            return;
        }
        emit downloadFinished();
        return;
    }
    qDebug() << "Downloading:" << m_url;
    m_phase = Phase::Get;
    // m_request is kept for onAnswerHead, which checks the answer against the range asked for.
    m_request = plan.next(current);
    send(HttpRequest::Method::Get, m_request);
}

bool Downloader::onAnswerHead(const HttpResponseHead &head)
{
    const DownloadPlan plan(m_downloadSize, m_rangesSupported);
    // m_answer holds where this answer's bytes start and how many it announces; the body handler
    // and onDataArrived rely on it.
    m_answer = plan.judgeAnswer(head, m_request, m_url.toString());
    switch (m_answer.action) {
    case DownloadPlan::Action::Fail:
        m_refusal = m_answer;
        // Returning false ends the transfer; finishGet then reports m_refusal.
        return false;
    case DownloadPlan::Action::StartOver:
        // A 200 answer to a ranged request carries the file from byte 0, so what was kept is
        // dropped first.
        if (!m_file.truncate(0)) {
            m_refusal.ok = false;
            m_refusal.code = Enums::UpdateError::IOError;
            m_refusal.error = QStringLiteral("Failed to write download: %1").arg(m_file.errorString());
            // An I/O error is passed on to failRequest as not resumable.
            m_refusalResumable = false;
            return false;
        }
        return true;
    case DownloadPlan::Action::Append:
    // An error page is taken but its body is dropped; judgeEnd turns it into the error once the
    // transfer ends.
    case DownloadPlan::Action::DropErrorPage:
        return true;
    }
    return true;
}

bool Downloader::onAnswerBody(const char *data, qint64 size)
{
    if (m_answer.action == DownloadPlan::Action::DropErrorPage)
        return true;
    const DownloadPlan plan(m_downloadSize, m_rangesSupported);
    // judgeBody refuses bytes that would run past the download size or the announced length before
    // any of them is written.
    const DownloadPlan::Verdict verdict = plan.judgeBody(m_answer, m_written, size);
    if (!verdict.ok) {
        m_refusal = verdict;
        return false;
    }
    if (!m_file.append(data, size)) {
        m_refusal.ok = false;
        m_refusal.code = Enums::UpdateError::IOError;
        m_refusal.error = QStringLiteral("Failed to write download: %1").arg(m_file.errorString());
        m_refusalResumable = false;
        return false;
    }
    // Counts only bytes taken into the file, so m_answer.start + m_written is the file's size.
    m_written += size;
    return true;
}

void Downloader::onDataArrived()
{
    if (m_phase != Phase::Get)
        return;
    // The timer starts on the first gathered bytes and later ones do not restart it, so gathered
    // bytes wait at most about 100 ms for the disk.
    if (m_file.hasPending() && !m_flushTimer.isActive())
        m_flushTimer.start();
    // An error page brings no progress.
    if (m_answer.action == DownloadPlan::Action::DropErrorPage)
        return;
    // Every byte of the file up to here was checked and taken in order, so
    // its size is known without asking the file system.
    const qint64 fileSize = m_answer.start + m_written;
    // A 20 MiB start plus 5 MiB written of 100 MiB gives 25; the int cast rounds down, so 100
    // appears only at the full size.
    const int percentage = int(double(fileSize) / double(m_downloadSize) * 100.0);
    if (percentage != m_lastPercentage) {
        m_lastPercentage = percentage;
        emit progress(percentage, fileSize);
    }
}

void Downloader::finishGet()
{
    const HttpTransfer &transfer = *m_transfer;
    // Stopped means a handler refused the answer and left its reason in m_refusal.
    if (transfer.failure() == HttpTransfer::Failure::Stopped) {
        failRequest(m_refusal.code, m_refusal.error, m_refusalResumable);
        return;
    }
    if (transfer.failure() != HttpTransfer::Failure::None) {
        failRequest(TransferFailure::code(transfer), TransferFailure::text(transfer));
        return;
    }
    endTransfer();
    const DownloadPlan plan(m_downloadSize, m_rangesSupported);
    const DownloadPlan::Verdict verdict = plan.judgeEnd(m_answer, m_written);
    if (!verdict.ok) {
        // An error page counts as not resumable, while a short answer stays resumable.
        failRequest(verdict.code, verdict.error, m_answer.action != DownloadPlan::Action::DropErrorPage);
        return;
    }
    // Gathered bytes reach the disk before the next request starts.
    if (!m_file.flush()) {
        failRequest(Enums::UpdateError::IOError,
                    QStringLiteral("Failed to write download: %1").arg(m_file.errorString()), false);
        return;
    }
    m_flushTimer.stop();
    qDebug() << "Finished current download";
    m_phase = Phase::Idle;
    // Fetches the next range, or ends with downloadFinished when the file is complete.
    download();
}

void Downloader::failRequest(Enums::UpdateError code, const QString &details, bool resumable)
{
    qWarning() << "Download failed:" << m_url << details;
    if (m_transfer && m_transfer->failure() != HttpTransfer::Failure::None)
        qDebug() << "Transport:" << m_transfer->errorString();
    // Read before the phase is reset: only a failed GET may remove the file.
    const bool transferring = m_phase == Phase::Get;
    endTransfer();
    m_flushTimer.stop();
    m_phase = Phase::Idle;
    QString text = details;
    // What arrived was checked; it stays for the next try.
    if (!m_file.close() && code != Enums::UpdateError::IOError) {
        code = Enums::UpdateError::IOError;
        text = QStringLiteral("Failed to write download: %1").arg(m_file.errorString());
        resumable = false;
    }
    // Without ranges every try starts from byte 0, so even a resumable failure leaves nothing
    // worth keeping.
    if (m_removeUnresumable && transferring && (!resumable || !m_rangesSupported) && QFile::exists(m_path)) {
        qDebug() << "Removing a download that cannot be resumed:" << m_path;
        QFile::remove(m_path);
    }
    emit error(code, text);
}

void Downloader::cancel()
{
    qDebug() << "Canceling download...";
    // In Idle nothing runs and no signal is sent.
    if (!isRunning())
        return;
    endTransfer();
    m_flushTimer.stop();
    m_phase = Phase::Idle;
    // The partial file is kept for a later download().
    if (!m_file.close())
        qWarning() << "Failed to write download:" << m_file.errorString();
    emit downloadCancelled();
}

void Downloader::reportProgress(qint64 size)
{
    // Only called after isPrepared passed, so the size is above 0.
    const int percentage = int(double(size) / double(m_downloadSize) * 100.0);
    if (percentage == m_lastPercentage)
        return;
    m_lastPercentage = percentage;
    emit progress(percentage, size);
}

void Downloader::setDownloadDir(const QString &dir)
{
    qDebug() << "New download dir:" << dir;
    m_downloadDir = dir;
}

bool Downloader::setDownloadFile(const QString &name)
{
    if (name.isEmpty() || m_file.isOpen())
        return false;
    // The name is resolved against the absolute download dir; QDir::filePath returns an absolute
    // name as it is.
    const QString path = QDir(QFileInfo(m_downloadDir).absoluteFilePath()).filePath(name);
    qDebug() << "New download filename:" << name;
    qDebug() << "Absolute path:" << path;
    m_path = path;
    return true;
}

bool Downloader::isPrepared(const QUrl &url) const
{
    // A size of 0 marks a failed or missing HEAD.
    return url.isValid() && url == m_url && m_downloadSize > 0;
}

bool Downloader::fileExists() const
{
    return !m_path.isEmpty() && QFileInfo::exists(m_path);
}

QString Downloader::fileName() const
{
    return m_path.isEmpty() ? QString() : QFileInfo(m_path).absoluteFilePath();
}

} // namespace ResetUpdates
} // namespace Kestrune
