#ifndef RELEASESERVER_H
#define RELEASESERVER_H

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// The vendor release server of the device sandbox (tests/fakes/
// release-server.py) on 127.0.0.1:443. The sandbox maps releaseHost() and
// untrustedHost() to it; the device trusts the certificate of the first and
// not that of the second. Only for use inside the device sandbox.
class ReleaseServer
{
public:
    ReleaseServer();
    ~ReleaseServer();

    ReleaseServer(const ReleaseServer &) = delete;
    ReleaseServer &operator=(const ReleaseServer &) = delete;

    static QString releaseHost();
    static QString untrustedHost();

    // Starts the server and waits until it listens.
    bool start();
    // Stops it: held connections ("hang") are closed, so their clients fail.
    void stop();

    // What a path answers; every path without one answers 404. options are
    // the file route's misbehaviours (ranges, cutAfter, stallAfter,
    // ignoreRange, contentLength, failFirst, rate, delay, closeAfter; see
    // release-server.py).
    static QJsonObject file(const QString &path, const QJsonObject &options = {});
    // Answers 302 pointing at location.
    static QJsonObject redirect(const QString &location);
    static QJsonObject body(const QByteArray &body, int status = 200);
    static QJsonObject notFound();
    // Accepts the request and never answers.
    static QJsonObject hang();

    // Replaces all routes and forgets the requests seen so far.
    void reset(const QHash<QString, QJsonObject> &routes = {});
    // "GET https://host/path" for every request since the last reset.
    QStringList requests() const;

    // One request as the server saw it.
    struct Request {
        QString method;
        QString url;
        // Header names in lower case.
        QHash<QString, QString> headers;
        // Number of the TLS connection it came on, counted from 1.
        int connection = 0;
    };
    QList<Request> requestDetails() const;

private:
    QTemporaryDir m_dir;
    QProcess m_process;
};

#endif // RELEASESERVER_H
