/*
 * Runs commands to completion and collects their exit code, standard output and standard error.
 * runAs and shell are built on run.
 */
#include "hostcommand.h"

#include <QProcess>
#include <QtTest>

namespace HostCommand {

CommandResult run(const QString &program, const QStringList &arguments, int timeoutMs)
{
    CommandResult result;
    QProcess process;
    process.start(program, arguments);
    // On a timeout the process is killed and only errors is filled in. exitCode stays -1, so ok()
    // is false.
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        result.errors = QStringLiteral("%1 did not finish: %2").arg(program, process.errorString());
        return result;
    }
    // A crash also reports -1, so ok() accepts only a normal exit with code 0.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    // Output is read only after the process has finished, with stdout and stderr kept apart.
    result.output = QString::fromUtf8(process.readAllStandardOutput());
    result.errors = QString::fromUtf8(process.readAllStandardError());
    return result;
}

CommandResult runAs(const QString &user, const QString &group, const QString &program,
                    const QStringList &arguments, int timeoutMs)
{
    QStringList setpriv{QStringLiteral("--reuid=") + user};
    // Example: user "u" with an empty group gives "setpriv --reuid=u --regid=u --init-groups --
    // program", followed by the arguments.
    setpriv << (group.isEmpty() ? QStringLiteral("--regid=") + user : QStringLiteral("--regid=") + group)
            << QStringLiteral("--init-groups") << QStringLiteral("--") << program;
    return run(QStringLiteral("setpriv"), setpriv + arguments, timeoutMs);
}

bool shell(const QString &script)
{
    const CommandResult result = run(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script});
    // The warning logs the script and both outputs, unquoted by noquote().
    if (!result.ok())
        qWarning().noquote() << "command failed:" << script << result.output << result.errors;
    return result.ok();
}

} // namespace HostCommand
