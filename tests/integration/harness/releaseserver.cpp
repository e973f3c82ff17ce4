/*
 * Drives the release server script as a child process. Its routes go to routes.json in a private
 * temporary directory, which reset() rewrites, and the requests it saw come back through
 * requests.log and requests.log.jsonl in the same directory. start() writes an empty route table
 * first, then waits for the script to print "ready". The static file(), redirect(), body(),
 * notFound() and hang() only build the JSON object that reset() stores under a path; they never
 * touch the server.
 */
#include "releaseserver.h"
#include "childprocess.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QSaveFile>
#include <QtTest>

namespace {

// Holds each host's certificate and key, named after the host.
const QString TlsDir = QStringLiteral("/srv/release-server/tls");

QString identity(const QString &host)
{
    // %1 appears three times and %2 twice, and arg fills every occurrence: "h" gives
    // "h=/srv/release-server/tls/h.pem:/srv/release-server/tls/h.key".
    return QStringLiteral("%1=%2/%1.pem:%2/%1.key").arg(host, TlsDir);
}

} // namespace

ReleaseServer::ReleaseServer()
{
    // Its request log goes along with the test's output.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
}

ReleaseServer::~ReleaseServer()
{
    ChildProcess::stop(m_process);
}

QString ReleaseServer::releaseHost()
{
    return QStringLiteral("releases.kovra.test");
}

QString ReleaseServer::untrustedHost()
{
    return QStringLiteral("untrusted.kovra.test");
}

void ReleaseServer::stop()
{
    ChildProcess::stop(m_process);
}

bool ReleaseServer::start()
{
    // QTemporaryDir creation can fail, and then there is nowhere to put the routes or the logs.
    if (!m_dir.isValid())
        return false;
    // Writes an empty route table, so the --routes file exists before the script reads it, and
    // clears any logs left from an earlier run.
    reset();
    m_process.start(QStringLiteral("/usr/bin/python3"),
                    {qEnvironmentVariable("FAKES") + QStringLiteral("/release-server.py"),
                     QStringLiteral("--identity"), identity(releaseHost()),
                     QStringLiteral("--identity"), identity(untrustedHost()),
                     QStringLiteral("--routes"), m_dir.filePath(QStringLiteral("routes.json")),
                     QStringLiteral("--log"), m_dir.filePath(QStringLiteral("requests.log"))});
    QDeadlineTimer deadline(15000);
    // Waits at most 15 s, and stops early if the script exits.
    while (!deadline.hasExpired() && m_process.state() != QProcess::NotRunning) {
        // Only a whole line reading "ready" after trimming counts; any other line is read and
        // dropped.
        if (m_process.canReadLine() && m_process.readLine().trimmed() == "ready")
            return true;
        // Blocks for up to 100 ms waiting for more output.
        m_process.waitForReadyRead(100);
    }
    qWarning() << "release server did not start";
    return false;
}

QJsonObject ReleaseServer::file(const QString &path, const QJsonObject &options)
{
    QJsonObject route = options;
    // "file" is set last, so a "file" key in options is replaced by path.
    route.insert(QStringLiteral("file"), path);
    return route;
}

QJsonObject ReleaseServer::redirect(const QString &location)
{
    return {{QStringLiteral("redirect"), location}};
}

QJsonObject ReleaseServer::body(const QByteArray &body, int status)
{
    // The body travels as JSON text, so the bytes go through QString::fromUtf8.
    return {{QStringLiteral("body"), QString::fromUtf8(body)}, {QStringLiteral("status"), status}};
}

QJsonObject ReleaseServer::notFound()
{
    return {{QStringLiteral("status"), 404}};
}

QJsonObject ReleaseServer::hang()
{
    return {{QStringLiteral("hang"), true}};
}

void ReleaseServer::reset(const QHash<QString, QJsonObject> &routes)
{
    QJsonObject table;
    // Keys of a QHash are unique, so the table holds exactly one route per path.
    for (auto it = routes.cbegin(); it != routes.cend(); ++it)
        table.insert(it.key(), it.value());
    // QSaveFile writes a temporary file and renames it on commit, so the script never reads a
    // half-written table.
    QSaveFile file(m_dir.filePath(QStringLiteral("routes.json")));
    // Any write failure ends the whole run; the server would otherwise answer from the old routes.
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(table).toJson()) < 0 || !file.commit())
        qFatal("could not write the release server's routes");
    // Removing both logs makes requests() and requestDetails() return only what arrives after this
    // reset, and empty lists until then.
    QFile::remove(m_dir.filePath(QStringLiteral("requests.log")));
    QFile::remove(m_dir.filePath(QStringLiteral("requests.log.jsonl")));
}

QStringList ReleaseServer::requests() const
{
    QFile file(m_dir.filePath(QStringLiteral("requests.log")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // One line per request; blank lines are dropped, and a missing log gives an empty list.
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QList<ReleaseServer::Request> ReleaseServer::requestDetails() const
{
    QFile file(m_dir.filePath(QStringLiteral("requests.log.jsonl")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<Request> requests;
    while (!file.atEnd()) {
        // Each line is its own JSON document. A line that does not parse gives an empty object,
        // and so a Request with empty fields and connection 0.
        const QJsonObject line = QJsonDocument::fromJson(file.readLine()).object();
        Request request;
        request.method = line.value(QStringLiteral("method")).toString();
        request.url = line.value(QStringLiteral("url")).toString();
        const QJsonObject headers = line.value(QStringLiteral("headers")).toObject();
        for (auto it = headers.constBegin(); it != headers.constEnd(); ++it)
            request.headers.insert(it.key(), it.value().toString());
        request.connection = line.value(QStringLiteral("connection")).toInt();
        requests.append(request);
    }
    return requests;
}
