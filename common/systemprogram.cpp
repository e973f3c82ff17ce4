/*
 * Finds and runs the system tools with a search path that does not depend on the inherited
 * environment. find() takes a name containing a slash as given and otherwise searches
 * searchPath(). execute() runs what find() returned with PATH set to that same list, so the tool's
 * own children search the same directories.
 */
#include "systemprogram.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

namespace SystemProgram {

namespace {

const char StandardPath[] = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

QString pathVariable()
{
    const QString inherited = qEnvironmentVariable("PATH");
    return inherited.isEmpty() ? QLatin1String(StandardPath) : inherited;
}

} // namespace

QStringList searchPath()
{
    // Empty entries are dropped, so "/usr/bin::/bin" yields two directories and no empty one.
    return pathVariable().split(QLatin1Char(':'), Qt::SkipEmptyParts);
}

QString find(const QString &program)
{
    if (program.contains(QLatin1Char('/')))
        return program;
    return QStandardPaths::findExecutable(program, searchPath());
}

int execute(const QString &program, const QStringList &arguments)
{
    const QString path = find(program);
    if (path.isEmpty())
        return -2;

    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PATH"), pathVariable());
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(path, arguments);
    // waitForFinished(-1) waits with no time limit, and it also returns false when the start
    // failed; that is how a failed start becomes -2.
    if (!process.waitForFinished(-1))
        return -2;
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

} // namespace SystemProgram
