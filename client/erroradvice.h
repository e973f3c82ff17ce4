#ifndef KESTRUNECTL_ERRORADVICE_H
#define KESTRUNECTL_ERRORADVICE_H

#include "request.h"

#include <QString>

// What a person reads when a request fails: the daemon's error made
// concrete (the host of a network error, the user and group of a refusal)
// and what to do next. Nothing is printed here, so that it stays testable.
class ErrorAdvice
{
public:
    ErrorAdvice() = delete;

    // The next step after the daemon's Error(code, details) answered the
    // request; empty when there is nothing better to do than to read it.
    static QString hint(const Request &request, int code, const QString &details);

    // The server a network error of the request is about: the URL's host for
    // vendor data, else the release server of the device's domain. Empty
    // when it is not known.
    static QString host(const Request &request);
    // The release server host that the repository configuration names.
    static QString releaseHost(const QString &ssuDirectory = QStringLiteral("/etc/ssu"));

    // The daemon's access-denied text told about this process's user and
    // groups rather than its process id; hint gets what would be allowed.
    static QString accessDenied(const QString &daemonText, QString *hint);
};

#endif // KESTRUNECTL_ERRORADVICE_H
