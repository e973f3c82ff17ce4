#include "downloader.h"
#include "extraheaders.h"
#include "ssuintegration.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>

namespace Kestrune {
namespace ResetUpdates {

namespace {

constexpr qint64 ChunkSize = 10485760;
constexpr int ReadBufferSize = 1048576;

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

// Shared by both downloaders, so the 10 MiB chunks of a download reuse one
// kept-alive TLS connection; it lives until exit.
Q_GLOBAL_STATIC(QNetworkAccessManager, networkAccessManager)

Downloader::Downloader(bool insecure, qint64 downloadSize, QObject *parent)
    : QObject(parent)
    , m_downloadSize(downloadSize)
    , m_ignoreSslErrors(insecure)
    , m_ssu(new SsuIntegration(this))
    , m_stallTimeoutMs(DefaultStallTimeoutMs)
{
}

Downloader::~Downloader()
{
    dropFollowingRange();
    // Nobody is left to hear how the aborted request ended.
    if (m_reply)
        m_reply->disconnect(this);
    cancel();
    if (m_reply)
        m_reply->deleteLater();
    if (m_file.isOpen())
        m_file.close();
}

void Downloader::setStallTimeout(int milliseconds)
{
    m_stallTimeoutMs = milliseconds;
}

bool Downloader::isRunning() const
{
    return m_reply && m_reply->isRunning();
}

bool Downloader::takeOverReply()
{
    dropFollowingRange();
    if (isRunning()) {
        emit error(Enums::UpdateError::BusyError,
                   QStringLiteral("There is a download still running: %1")
                       .arg(m_reply->url().toDisplayString()));
        return false;
    }
    if (m_reply) {
        m_reply->deleteLater();
        m_reply = nullptr;
    }
    return true;
}

void Downloader::prepare(const QUrl &url)
{
    if (!takeOverReply())
        return;
    if (!url.isValid()) {
        emit error(Enums::UpdateError::InternalError, QStringLiteral("Download URL is not valid"));
        return;
    }
    QDir dir(m_downloadDir);
    if (!dir.exists() && !dir.mkpath(QStringLiteral("."))) {
        emit error(Enums::UpdateError::IOError, QStringLiteral("Failed to create download dir: %1").arg(m_downloadDir));
        return;
    }

    qDebug() << "Preparing download:" << url;
    const QNetworkRequest head = request(url);
    m_url = url;
    m_cancelRequested = false;
    m_reply = networkAccessManager->head(head);
    connect(m_reply, &QNetworkReply::finished, this, &Downloader::headFinished);
    connect(m_reply, &QNetworkReply::sslErrors, this, &Downloader::sslErrors);
}

void Downloader::headFinished()
{
    QNetworkReply *reply = m_reply;
    if (!reply || reply != sender())
        return;

    if (reply->error() != QNetworkReply::NoError) {
        if (reply->error() == QNetworkReply::OperationCanceledError && !m_cancelRequested) {
            emit error(Enums::UpdateError::NetworkError,
                       QStringLiteral("Release server did not answer within %1 s").arg(m_stallTimeoutMs / 1000));
        } else {
            emit error(Enums::UpdateError::NetworkError, reply->errorString());
        }
        return;
    }
    // Redirects are not followed: the size of a redirect page is not the
    // size of the file.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status < 200 || status > 299) {
        emit error(Enums::UpdateError::NetworkError,
                   QStringLiteral("Unexpected answer of the release server: %1 %2")
                       .arg(status)
                       .arg(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString()));
        return;
    }

    for (const QNetworkReply::RawHeaderPair &header : reply->rawHeaderPairs()) {
        qDebug() << "Header -" << header.first << ":" << header.second;
        if (header.first.compare("accept-ranges", Qt::CaseInsensitive) == 0) {
            qDebug() << "Release server supports ranges:" << header.second;
            m_rangesSupported = header.second.compare("bytes", Qt::CaseInsensitive) == 0;
            break;
        }
    }

    bool ok = false;
    const qint64 size = reply->rawHeader("Content-Length").trimmed().toLongLong(&ok);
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
    if (!takeOverReply())
        return;
    if (!isPrepared(m_url)) {
        emit error(Enums::UpdateError::InternalError, QStringLiteral("Download is not prepared"));
        return;
    }
    // Append: every byte lands at the end, where the next range starts.
    if (!m_file.isOpen() && !m_file.open(QIODevice::ReadWrite | QIODevice::Append)) {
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
    beginRequest(current, m_rangesSupported ? rangeEnd(current) : m_downloadSize - 1);
    m_cancelRequested = false;
    m_reply = networkAccessManager->get(rangeRequest(current, m_requestEnd));
    connect(m_reply, &QNetworkReply::readyRead, this, &Downloader::getReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &Downloader::getFinished);
    connect(m_reply, &QNetworkReply::sslErrors, this, &Downloader::sslErrors);
}

qint64 Downloader::rangeEnd(qint64 start) const
{
    // Inclusive, and the last range names the download size itself: what
    // the servers in the field have always been asked for.
    return m_downloadSize - start > ChunkSize ? start + ChunkSize : m_downloadSize;
}

QNetworkRequest Downloader::rangeRequest(qint64 start, qint64 end)
{
    QNetworkRequest get = request(m_url);
    if (m_rangesSupported) {
        const QString range = QStringLiteral("bytes=%1-%2").arg(start).arg(end);
        get.setRawHeader("Range", range.toUtf8());
        qDebug() << "Range:" << range;
    }
    // Lets the request for the following range queue up behind the running
    // one on its connection instead of opening a second one.
    get.setAttribute(QNetworkRequest::HttpPipeliningAllowedAttribute, true);
    return get;
}

void Downloader::beginRequest(qint64 start, qint64 end)
{
    m_requestStart = start;
    m_requestEnd = end;
    m_partial = false;
    m_answerChecked = false;
    m_written = 0;
    m_failed = false;
}

void Downloader::requestFollowingRange()
{
    const qint64 start = m_requestEnd + 1;
    if (m_following || !m_partial || start >= m_downloadSize
        || start - (m_requestStart + m_written) > FollowingRequestWindow)
        return;
    m_following = networkAccessManager->get(rangeRequest(start, rangeEnd(start)));
    // Its data waits in the reply until it is adopted; only TLS errors need
    // an answer before that.
    connect(m_following, &QNetworkReply::sslErrors, this, &Downloader::sslErrors);
}

bool Downloader::adoptFollowingRange()
{
    const qint64 start = m_requestEnd + 1;
    if (!m_following || m_requestStart + m_written != start) {
        dropFollowingRange();
        return false;
    }
    QNetworkReply *following = m_following;
    m_following = nullptr;
    m_reply->deleteLater();
    m_reply = following;
    beginRequest(start, rangeEnd(start));
    connect(following, &QNetworkReply::readyRead, this, &Downloader::getReadyRead);
    connect(following, &QNetworkReply::finished, this, &Downloader::getFinished);
    // What arrived before the adoption raised no signal here.
    if (following->bytesAvailable() > 0)
        readReply();
    if (following == m_reply && following->isFinished())
        finishReply();
    return true;
}

void Downloader::dropFollowingRange()
{
    if (!m_following)
        return;
    QNetworkReply *following = m_following;
    m_following = nullptr;
    following->disconnect(this);
    following->abort();
    following->deleteLater();
}

bool Downloader::acceptGetAnswer()
{
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (m_ranged && status == 206) {
        static const QRegularExpression contentRange(QStringLiteral("^\\s*bytes\\s+(\\d+)-(\\d+)/(\\d+|\\*)\\s*$"),
                                                     QRegularExpression::CaseInsensitiveOption);
        const QRegularExpressionMatch match =
            contentRange.match(QString::fromLatin1(m_reply->rawHeader("Content-Range")));
        if (!match.hasMatch() || match.captured(1).toLongLong() != m_requestStart) {
            failGet(Enums::UpdateError::NetworkError,
                    QStringLiteral("Release server answered the range from %1 with \"%2\"")
                        .arg(m_requestStart)
                        .arg(QString::fromLatin1(m_reply->rawHeader("Content-Range"))));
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
                failGet(Enums::UpdateError::IOError, QStringLiteral("Failed to write download: %1").arg(m_file.errorString()));
                return false;
            }
            m_requestStart = 0;
        }
        return true;
    }
    // Error pages are no part of the file.
    if (m_reply->error() != QNetworkReply::NoError)
        return false;
    failGet(Enums::UpdateError::NetworkError,
            QStringLiteral("Unexpected answer of the release server: %1 %2")
                .arg(status)
                .arg(m_reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString()));
    return false;
}

void Downloader::getReadyRead()
{
    if (!m_reply || m_reply != sender() || m_failed)
        return;
    readReply();
}

void Downloader::readReply()
{
    if (!m_answerChecked) {
        if (m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() >= 400) {
            // Read and dropped; getFinished() reports the reply's error.
            m_reply->readAll();
            return;
        }
        if (!acceptGetAnswer())
            return;
        m_answerChecked = true;
    }

    // One buffer for the whole download instead of a fresh array per read.
    if (m_buffer.isEmpty())
        m_buffer.resize(ReadBufferSize);
    for (;;) {
        const qint64 count = m_reply->read(m_buffer.data(), m_buffer.size());
        if (count <= 0)
            break;
        if (m_requestStart + m_written + count > m_downloadSize) {
            failGet(Enums::UpdateError::NetworkError,
                    QStringLiteral("Release server sent more than the download size of %1 bytes").arg(m_downloadSize));
            return;
        }
        if (m_file.write(m_buffer.constData(), count) != count) {
            failGet(Enums::UpdateError::IOError, QStringLiteral("Failed to write download: %1").arg(m_file.errorString()));
            return;
        }
        m_written += count;
    }
    if (!m_file.flush()) {
        failGet(Enums::UpdateError::IOError, QStringLiteral("Failed to write download: %1").arg(m_file.errorString()));
        return;
    }

    // Every byte of the file up to here was checked and written in order, so
    // its size is known without asking the file system on every read.
    const qint64 size = m_requestStart + m_written;
    const int percentage = int(double(size) / double(m_downloadSize) * 100.0);
    if (percentage != m_lastPercentage) {
        qDebug() << "Wrote" << size << "bytes (" << percentage << "%):" << fileName();
        m_lastPercentage = percentage;
        emit progress(percentage, size);
    }
    // After the progress: whatever a listener changes on hearing it (the
    // extra headers file) reaches the following request.
    if (isRunning() && !m_failed)
        requestFollowingRange();
}

void Downloader::getFinished()
{
    if (!m_reply || m_reply != sender() || m_failed)
        return;
    finishReply();
}

void Downloader::finishReply()
{
    QNetworkReply *reply = m_reply;
    if (reply->error() != QNetworkReply::NoError)
        dropFollowingRange();

    if (reply->error() == QNetworkReply::OperationCanceledError && m_cancelRequested) {
        emit downloadCancelled();
        m_file.close();
        return;
    }
    if (reply->error() == QNetworkReply::OperationCanceledError) {
        // The transfer time-out aborts the reply the same way a cancel does.
        emit error(Enums::UpdateError::NetworkError,
                   QStringLiteral("Download stalled: no data for %1 s").arg(m_stallTimeoutMs / 1000));
        m_file.close();
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        emit error(Enums::UpdateError::NetworkError, reply->errorString());
        m_file.close();
        return;
    }
    if (!m_answerChecked && !acceptGetAnswer())
        return;

    // A successful answer that brought nothing, or a whole body that fell
    // short, would be asked for again and again.
    if (m_written == 0 || (!m_ranged && m_file.size() != m_downloadSize)) {
        emit error(Enums::UpdateError::NetworkError,
                   QStringLiteral("Release server sent %1 of %2 bytes")
                       .arg(m_written)
                       .arg(m_downloadSize - m_requestStart));
        dropFollowingRange();
        m_file.close();
        return;
    }
    qDebug() << "Finished current download";
    if (!adoptFollowingRange())
        download();
}

void Downloader::failGet(Enums::UpdateError code, const QString &details)
{
    m_failed = true;
    dropFollowingRange();
    if (m_reply && m_reply->isRunning())
        m_reply->abort();
    m_file.close();
    emit error(code, details);
}

void Downloader::cancel()
{
    qDebug() << "Canceling download...";
    dropFollowingRange();
    if (isRunning()) {
        m_cancelRequested = true;
        m_reply->abort();
    }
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

QNetworkRequest Downloader::request(const QUrl &url)
{
    QNetworkRequest request(url);
    request.setTransferTimeout(m_stallTimeoutMs);
    if (m_ssu->isRegistered()) {
        setCredentials(&request);
        setSslOptions(&request);
    }
    setExtraHeaders(url.toDisplayString(), &request);
    return request;
}

void Downloader::setCredentials(QNetworkRequest *request)
{
    const QString scope = m_ssu->credentialsScope(QString(), false);
    const QPair<QString, QString> credentials = m_ssu->credentials(scope);
    if (credentials.first.isEmpty() || credentials.second.isEmpty()) {
        emit error(Enums::UpdateError::SsuError, QStringLiteral("Ssu: cant get credentials"));
        return;
    }
    const QByteArray pair = (credentials.first + QLatin1Char(':') + credentials.second).toLocal8Bit();
    request->setRawHeader("Authorization", "Basic " + pair.toBase64());
}

void Downloader::setSslOptions(QNetworkRequest *request) const
{
    if (!m_ssu->useSslVerify())
        request->setRawHeader("ssl_verify", "no");
    if (m_ssu->useSslClientCertAuth()) {
        request->setRawHeader("ssl_clientcert", m_ssu->sslClientCert().toLocal8Bit());
        request->setRawHeader("ssl_clientkey", m_ssu->sslClientKey().toLocal8Bit());
    }
}

void Downloader::setExtraHeaders(const QString &url, QNetworkRequest *request)
{
    QFile file(HeadersFile);
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning() << "headers.json exists but not readable!";
        return;
    }
    qDebug() << "reading headers from headers.json";
    const QList<ExtraHeaders::Header> headers = ExtraHeaders::forUrl(file.readAll(), url);
    for (const ExtraHeaders::Header &header : headers)
        request->setRawHeader(header.first, header.second);
}

void Downloader::sslErrors(const QList<QSslError> &errors)
{
    if (!m_ignoreSslErrors)
        return;
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply)
        return;
    qDebug() << "Ignoring SSL errors:" << errors;
    reply->ignoreSslErrors(errors);
}

} // namespace ResetUpdates
} // namespace Kestrune
