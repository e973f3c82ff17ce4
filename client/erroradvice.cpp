/*
 * Builds what a person reads after a failed request. hint maps the daemon's error code and detail
 * text to a next step. host and releaseHost find the server that a network error is about.
 * accessDenied rewrites the daemon's refusal in terms of this process's user and group. The
 * functions share no state, and user and group names are looked up again on each call from the
 * effective ids.
 */
#include "erroradvice.h"

#include "enums.h"

#include <QRegularExpression>
#include <QSettings>
#include <QUrl>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

using Kestrune::Enums;

namespace {

// Falls back to the numeric effective uid when the user database has no entry for it.
QString userName()
{
    const struct passwd *entry = ::getpwuid(::geteuid());
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString::number(::geteuid());
}

QString groupName()
{
    const struct group *entry = ::getgrgid(::getegid());
    return entry ? QString::fromLocal8Bit(entry->gr_name) : QString::number(::getegid());
}

// The default hint of every refusal; accessDenied clears it again for texts it does not recognise.
const char WhoMay[] = "root, sailfish-mdm, and members of the group sailfish-system running with the group "
                      "privileged (for example: sg privileged -c 'kestrunectl ...') may send requests";

// Compares the daemon's detail texts exactly, the last one by prefix, so any other wording gets no
// advice from hint.
bool isAboutMissingRecords(const QString &details)
{
    return details == QLatin1String("Method is not supported") || details == QLatin1String("Update method is not set")
        || details.startsWith(QLatin1String("There are no supported methods"));
}

} // namespace

QString ErrorAdvice::hint(const Request &request, int code, const QString &details)
{
    using Command = Request::Command;
    // The code decides first; only a code none of these four cases covers falls through to the
    // detail texts.
    switch (static_cast<Enums::UpdateError>(code)) {
    case Enums::UpdateError::BusyError:
        return QStringLiteral("the daemon is busy with another request: 'kestrunectl status' shows which, "
                              "'kestrunectl monitor' follows it, 'kestrunectl cancel' stops a download");
    case Enums::UpdateError::LowDisk:
        // An install needs room on the root file system, and every other command needs room on
        // /home.
        return request.command == Command::Install ? QStringLiteral("free space on the root file system, then run the command again")
                                                   : QStringLiteral("free space on /home, then run the command again");
    case Enums::UpdateError::LowBattery:
        return QStringLiteral("charge the device to at least 30 percent, then run the command again");
    case Enums::UpdateError::NetworkError:
        return request.command == Command::Download || request.command == Command::VendorData
            ? QStringLiteral("check the network and run the command again; the download resumes where it stopped")
            : QStringLiteral("check the network and run the command again");
    default:
        break;
    }
    if (details == QLatin1String("OS update is not downloaded"))
        return QStringLiteral("run 'kestrunectl download' first");
    if (isAboutMissingRecords(details)) {
        // After an install, or once the daemon forgot its findings, only a
        // new check brings back the methods.
        return request.command == Command::Method
            ? QStringLiteral("run 'kestrunectl check' to see which methods are offered")
            : QStringLiteral("run 'kestrunectl check' first");
    }
    return QString();
}

QString ErrorAdvice::host(const Request &request)
{
    // For vendor data the argument is the URL that CommandLine already checked, so its own host
    // names the server.
    if (request.command == Request::Command::VendorData)
        return QUrl(request.argument).host();
    return releaseHost();
}

QString ErrorAdvice::releaseHost(const QString &ssuDirectory)
{
    // Keys without a group stand at the top of the file; QSettings reads
    // them, and those of a [General] group, as top-level keys.
    const QSettings ssu(ssuDirectory + QStringLiteral("/ssu.ini"), QSettings::IniFormat);
    // Without a domain key the domain "default" is used, and its releaseDomain is read from the
    // group of that name in domains.ini; a missing file or key gives an empty string.
    const QString domain = ssu.value(QStringLiteral("domain"), QStringLiteral("default")).toString();
    const QSettings domains(ssuDirectory + QStringLiteral("/domains.ini"), QSettings::IniFormat);
    return domains.value(domain + QStringLiteral("/releaseDomain")).toString();
}

QString ErrorAdvice::accessDenied(const QString &daemonText, QString *hint)
{
    *hint = QLatin1String(WhoMay);
    // The device management text is the only one that replaces the default hint instead of keeping
    // it.
    if (daemonText == QLatin1String("Disabled by MDM")) {
        *hint = QStringLiteral("while device management keeps OS updates off, only root and sailfish-mdm may send requests");
        return QStringLiteral("device management has switched OS updates off");
    }
    // The patterns are anchored, so only the daemon's whole sentence matches, and its PID or UID
    // number is replaced by the names of the effective user and group.
    if (QRegularExpression(QStringLiteral("^PID \\d+ is not in privileged group$")).match(daemonText).hasMatch())
        return QStringLiteral("user %1 runs with the group %2, not with the group privileged").arg(userName(), groupName());
    if (QRegularExpression(QStringLiteral("^UID \\d+ is not in sailfish-system group$")).match(daemonText).hasMatch())
        return QStringLiteral("user %1 is not a member of the group sailfish-system").arg(userName());
    // An unrecognised text is returned unchanged, with no hint.
    hint->clear();
    return daemonText;
}
