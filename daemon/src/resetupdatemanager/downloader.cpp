#include "downloader.h"
#include "extraheaders.h"
#include "ssuintegration.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace Kestrune {
namespace ResetUpdates {

namespace {

constexpr qint64 ChunkSize = 10485760;

// How much of the running range may still be on the way when the following
// range is asked for. Loopback and fast links hold megabytes in flight; with
// less the server would sit idle at the end of every range while the last of
// it drains. It also bounds how late a change of the extra headers file can
// come and still reach the next request.
constexpr qint64 FollowingRequestWindow = 4194304;

// Like the metadata requests: a server that stops sending (or never starts)
// would otherwise hold the daemon in Downloading for ever. The limit counts
// time without any progress, so a slow but moving link is never cut.
constexpr int DefaultStallTimeoutMs = 30000;

const QString HeadersFile = QStringLiteral("/etc/ssu/headers.json");

} // namespace

Downloader::Downloader(bool insecure, qint64 downloadSize, QObject *parent)
    : QObject(parent)
    , m_downloadSize(downloadSize)
    // One client, and so one kept-alive connection, for the HEAD and every
    // range of a download.
    , m_client(new HttpClient(!insecure, this))
    , m_ssu(new SsuIntegration(this))
{
    m_stallTimer.setSingleShot(true);
    m_stallTimer.setInterval(DefaultStallTimeoutMs);
    connect(&m_stallTimer, &QTimer::timeout, this, &Downloader::onStalled);
    connect(m_client, &HttpClient::responseHead, this, &Downloader::onResponseHead);
    connect(m_client, &HttpClient::responseBody, this, &Downloader::onResponseBody);
    connect(m_client, &HttpClient::responseFinished, this, &Downloader::onResponseFinished);
    connect(m_client, &HttpClient::failed, this, &Downloader::onFailed);
}

Downloader::~Downloader()
{
    // Nobody is left to hear how the running request ends.
    m_client->disconnect(this);
    m_client->abort();
}

void Downloader::setStallTimeout(int milliseconds)
{
    m_stallTimer.setInterval(milliseconds);
}

bool Downloader::refuseWhenRunning()
{
    if (!isRunning())
        return false;
    emit error(Enums::UpdateError::BusyError,
               QStringLiteral("There is a download still running: %1").arg(m_url.toDisplayString()));
    return true;
}

void Downloader::send(const HttpRequest &request)
{
    m_answer = HttpResponseHead();
    m_errorPage = false;
    m_stallTimer.start();
    m_client->send(request);
}

void Downloader::prepare(const QUrl &url)
{
    if (refuseWhenRunning())
        return;
    if (!url.isValid()) {
        emit error(Enums::UpdateError::InternalError, QStringLiteral("Download URL is not valid"));
        return;
    }
    if (!HttpClient::isSupported(url)) {
        emit error(Enums::UpdateError::NetworkError, QStringLiteral("Protocol \"%1\" is unknown").arg(url.scheme()));
        return;
    }
    QDir dir(m_downloadDir);
    if (!dir.exists() && !dir.mkpath(QStringLiteral("."))) {
        emit error(Enums::UpdateError::IOError, QStringLiteral("Failed to create download dir: %1").arg(m_downloadDir));
        return;
    }

    qDebug() << "Preparing download:" << url;
    m_url = url;
    m_phase = Phase::Head;
    send(request("HEAD"));
}

void Downloader::finishHead()
{
    m_phase = Phase::Idle;
    const int status = m_answer.status;
    if (status >= 400) {
        emit error(Enums::UpdateError::NetworkError, serverError());
        return;
    }
    // Redirects are not followed: the size of a redirect page is not the
    // size of the file.
    if (status < 200 || status > 299) {
        emit error(Enums::UpdateError::NetworkError,
                   QStringLiteral("Unexpected answer of the release server: %1 %2")
                       .arg(status)
                       .arg(QString::fromLatin1(m_answer.reason)));
        return;
    }

    for (const auto &field : qAsConst(m_answer.fields))
        qDebug() << "Header -" << field.first << ":" << field.second;
    const QByteArray ranges = m_answer.field("Accept-Ranges");
    qDebug() << "Release server supports ranges:" << ranges;
    m_rangesSupported = ranges.trimmed().compare("bytes", Qt::CaseInsensitive) == 0;

    bool ok = false;
    const qint64 size = m_answer.field("Content-Length").trimmed().toLongLong(&ok);
    if (!ok) {
        m_downloadSize = 0;
        emit error(Enums::UpdateError::InternalError, QStringLiteral("Incorrect download size"));
        return;
    }
    m_downloadSize = size;
    if (size <= 0) {
        emit error(Enums::UpdateError::InternalError, QStringLiteral("Incorrect download size"));
        return;
    }
    qDebug() << "Prepared download successfully:" << m_url;
    qDebug() << "Download size:" << size;
    emit prepareFinished(size);
}

void Downloader::download()
{
    if (refuseWhenRunning())
        return;
    if (!isPrepared(m_url)) {
        emit error(Enums::UpdateError::InternalError, QStringLiteral("Download is not prepared"));
        return;
    }
    // Append: every byte lands at the end, where the next range starts.
    // Unbuffered: the body comes in large pieces already.
    if (!m_file.isOpen() && !m_file.open(QIODevice::ReadWrite | QIODevice::Append | QIODevice::Unbuffered)) {
        emit error(Enums::UpdateError::IOError, QStringLiteral("Failed to open file for download: %1").arg(fileName()));
        return;
    }

    const qint64 onDisk = m_file.size();
    qint64 current = onDisk;
    if (onDisk > m_downloadSize) {
        // Not a part of this file (it changed on the server, or the name was
        // reused): a range beyond its end would never complete it.
        qWarning() << "Downloaded file is larger than the download size, starting again:" << fileName() << onDisk
                   << m_downloadSize;
        current = 0;
    } else if (!m_rangesSupported && onDisk != m_downloadSize) {
        // The whole body comes again and must not land behind what the
        // file holds.
        current = 0;
    }
    if (current != onDisk && !m_file.resize(current)) {
        emit error(Enums::UpdateError::IOError, QStringLiteral("Failed to open file for download: %1").arg(fileName()));
        m_file.close();
        return;
    }
    reportProgress(current);

    if (current == m_downloadSize) {
        emit downloadFinished();
        m_file.close();
        return;
    }

    qDebug() << "Downloading:" << m_url;
    m_ranged = m_rangesSupported;
    m_phase = Phase::Get;
    requestRange(current, m_rangesSupported ? rangeEnd(current) : m_downloadSize - 1);
}

qint64 Downloader::rangeEnd(qint64 start) const
{
    // Inclusive, and the last range names the download size itself: what
    // the servers in the field have always been asked for.
    return m_downloadSize - start > ChunkSize ? start + ChunkSize : m_downloadSize;
}

void Downloader::requestRange(qint64 start, qint64 end)
{
    beginRequest(start, end);
    m_followingSent = false;
    send(request("GET"));
}

HttpRequest Downloader::request(const QByteArray &method)
{
    HttpRequest request;
    request.method = method;
    request.url = m_url;
    if (m_ssu->isRegistered()) {
        setCredentials(&request);
        setSslOptions(&request);
    }
    // A header of the file replaces one of the same name set above; the
    // range is the downloader's own.
    for (const auto &header : extraHeaders(m_url.toDisplayString()))
        setField(&request, header.first, header.second);
    if (method == "GET" && m_rangesSupported) {
        const QString range = QStringLiteral("bytes=%1-%2").arg(m_requestStart).arg(m_requestEnd);
        setField(&request, "Range", range.toLatin1());
        qDebug() << "Range:" << range;
    }
    return request;
}

void Downloader::setField(HttpRequest *request, const QByteArray &name, const QByteArray &value)
{
    for (int i = request->fields.size() - 1; i >= 0; --i) {
        if (request->fields.at(i).first.compare(name, Qt::CaseInsensitive) == 0)
            request->fields.removeAt(i);
    }
    request->fields.append({name, value});
}

void Downloader::beginRequest(qint64 start, qint64 end)
{
    m_requestStart = start;
    m_requestEnd = end;
    m_partial = false;
    m_written = 0;
}

void Downloader::requestFollowingRange()
{
    const qint64 start = m_requestEnd + 1;
    if (m_followingSent || !m_partial || start >= m_downloadSize
        || start - (m_requestStart + m_written) > FollowingRequestWindow)
        return;
    // Built now: the running request's fields stay as they were.
    const qint64 runningStart = m_requestStart;
    const qint64 runningEnd = m_requestEnd;
    m_requestStart = start;
    m_requestEnd = rangeEnd(start);
    const HttpRequest following = request("GET");
    m_requestStart = runningStart;
    m_requestEnd = runningEnd;
    m_followingSent = true;
    m_client->send(following);
}

void Downloader::onResponseHead(const HttpResponseHead &head)
{
    m_stallTimer.start();
    m_answer = head;
    if (m_phase != Phase::Get)
        return;
    // Read and dropped; its end reports the error.
    if (head.status >= 400) {
        m_errorPage = true;
        return;
    }
    acceptGetAnswer();
}

bool Downloader::acceptGetAnswer()
{
    const int status = m_answer.status;
    if (m_ranged && status == 206) {
        static const QRegularExpression contentRange(QStringLiteral("^\\s*bytes\\s+(\\d+)-(\\d+)/(\\d+|\\*)\\s*$"),
                                                     QRegularExpression::CaseInsensitiveOption);
        const QByteArray value = m_answer.field("Content-Range");
        const QRegularExpressionMatch match = contentRange.match(QString::fromLatin1(value));
        if (!match.hasMatch() || match.captured(1).toLongLong() != m_requestStart) {
            failRequest(Enums::UpdateError::NetworkError,
                        QStringLiteral("Release server answered the range from %1 with \"%2\"")
                            .arg(m_requestStart)
                            .arg(QString::fromLatin1(value)));
            return false;
        }
        m_partial = true;
        return true;
    }
    if (status == 200) {
        if (m_ranged) {
            // The whole file instead of the range: appending it would put
            // the file's start behind its own first part.
            qWarning() << "Release server ignored the range, downloading from the start:" << m_url;
            if (!m_file.resize(0)) {
                failRequest(Enums::UpdateError::IOError,
                            QStringLiteral("Failed to write download: %1").arg(m_file.errorString()));
                return false;
            }
            m_requestStart = 0;
        }
        return true;
    }
    failRequest(Enums::UpdateError::NetworkError,
                QStringLiteral("Unexpected answer of the release server: %1 %2")
                    .arg(status)
                    .arg(QString::fromLatin1(m_answer.reason)));
    return false;
}

void Downloader::onResponseBody(const char *data, qint64 size)
{
    m_stallTimer.start();
    if (m_phase == Phase::Get && !m_errorPage)
        writeBody(data, size);
}

void Downloader::writeBody(const char *data, qint64 size)
{
    if (m_requestStart + m_written + size > m_downloadSize) {
        failRequest(Enums::UpdateError::NetworkError,
                    QStringLiteral("Release server sent more than the download size of %1 bytes").arg(m_downloadSize));
        return;
    }
    if (m_file.write(data, size) != size) {
        failRequest(Enums::UpdateError::IOError, QStringLiteral("Failed to write download: %1").arg(m_file.errorString()));
        return;
    }
    m_written += size;

    // Every byte of the file up to here was checked and written in order, so
    // its size is known without asking the file system on every read.
    const qint64 fileSize = m_requestStart + m_written;
    const int percentage = int(double(fileSize) / double(m_downloadSize) * 100.0);
    if (percentage != m_lastPercentage) {
        m_lastPercentage = percentage;
        emit progress(percentage, fileSize);
    }
    // After the progress: whatever a listener changes on hearing it (the
    // extra headers file) reaches the following request.
    if (m_phase == Phase::Get)
        requestFollowingRange();
}

void Downloader::onResponseFinished()
{
    m_stallTimer.stop();
    if (m_phase == Phase::Head)
        finishHead();
    else if (m_phase == Phase::Get)
        finishGet();
}

void Downloader::finishGet()
{
    if (m_errorPage) {
        failRequest(Enums::UpdateError::NetworkError, serverError());
        return;
    }
    // A successful answer that brought nothing, or a whole body that fell
    // short, would be asked for again and again.
    if (m_written == 0 || (!m_ranged && m_file.size() != m_downloadSize)) {
        failRequest(Enums::UpdateError::NetworkError,
                    QStringLiteral("Release server sent %1 of %2 bytes").arg(m_written).arg(m_downloadSize - m_requestStart));
        return;
    }
    qDebug() << "Finished current download";
    const qint64 start = m_requestEnd + 1;
    if (m_followingSent) {
        m_followingSent = false;
        if (m_requestStart + m_written == start) {
            // Its answer is next on the connection.
            beginRequest(start, rangeEnd(start));
            m_answer = HttpResponseHead();
            m_stallTimer.start();
            return;
        }
        // A shorter range than asked: the following one would not fit.
        m_client->abort();
    }
    m_phase = Phase::Idle;
    download();
}

void Downloader::onFailed(const QString &errorString)
{
    if (m_phase == Phase::Idle)
        return;
    failRequest(Enums::UpdateError::NetworkError, errorString);
}

void Downloader::onStalled()
{
    if (m_phase == Phase::Head)
        failRequest(Enums::UpdateError::NetworkError,
                    QStringLiteral("Release server did not answer within %1 s").arg(m_stallTimer.interval() / 1000));
    else if (m_phase == Phase::Get)
        failRequest(Enums::UpdateError::NetworkError,
                    QStringLiteral("Download stalled: no data for %1 s").arg(m_stallTimer.interval() / 1000));
}

void Downloader::failRequest(Enums::UpdateError code, const QString &details)
{
    m_stallTimer.stop();
    m_phase = Phase::Idle;
    m_followingSent = false;
    m_client->abort();
    m_file.close();
    emit error(code, details);
}

QString Downloader::serverError() const
{
    return QStringLiteral("Error transferring %1 - server replied: %2")
        .arg(m_url.toString(), QString::fromLatin1(m_answer.reason));
}

void Downloader::cancel()
{
    qDebug() << "Canceling download...";
    if (!isRunning())
        return;
    m_stallTimer.stop();
    m_phase = Phase::Idle;
    m_followingSent = false;
    m_client->abort();
    m_file.close();
    emit downloadCancelled();
}

void Downloader::reportProgress(qint64 size)
{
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
    const QString path = QDir(QFileInfo(m_downloadDir).absoluteFilePath()).filePath(name);
    qDebug() << "New download filename:" << name;
    qDebug() << "Absolute path:" << path;
    m_file.setFileName(path);
    return true;
}

bool Downloader::isPrepared(const QUrl &url) const
{
    return url.isValid() && url == m_url && m_downloadSize > 0;
}

bool Downloader::fileExists() const
{
    return m_file.exists();
}

QString Downloader::fileName() const
{
    return QFileInfo(m_file).absoluteFilePath();
}

void Downloader::setCredentials(HttpRequest *request)
{
    const QString scope = m_ssu->credentialsScope(QString(), false);
    const QPair<QString, QString> credentials = m_ssu->credentials(scope);
    if (credentials.first.isEmpty() || credentials.second.isEmpty()) {
        emit error(Enums::UpdateError::SsuError, QStringLiteral("Ssu: cant get credentials"));
        return;
    }
    const QByteArray pair = (credentials.first + QLatin1Char(':') + credentials.second).toLocal8Bit();
    request->fields.append({"Authorization", "Basic " + pair.toBase64()});
}

void Downloader::setSslOptions(HttpRequest *request) const
{
    if (!m_ssu->useSslVerify())
        setField(request, "ssl_verify", "no");
    if (m_ssu->useSslClientCertAuth()) {
        setField(request, "ssl_clientcert", m_ssu->sslClientCert().toLocal8Bit());
        setField(request, "ssl_clientkey", m_ssu->sslClientKey().toLocal8Bit());
    }
}

QList<QPair<QByteArray, QByteArray>> Downloader::extraHeaders(const QString &url)
{
    QFile file(HeadersFile);
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning() << "headers.json exists but not readable!";
        return {};
    }
    qDebug() << "reading headers from headers.json";
    return ExtraHeaders::forUrl(file.readAll(), url);
}

} // namespace ResetUpdates
} // namespace Kestrune
