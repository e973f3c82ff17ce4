#ifndef KOVRA_SYSTEMPROGRAM_H
#define KOVRA_SYSTEMPROGRAM_H

#include <QString>
#include <QStringList>

// The system tools both daemons run (e2fsck, resize2fs, update-ca-trust).
// A daemon started by bus activation without systemd inherits no
// environment at all, so the tools must be found without relying on PATH.
namespace SystemProgram {

// The inherited PATH, or the system's standard search path when PATH is
// unset or empty.
QStringList searchPath();

// The absolute path of program on searchPath(); a program given with a
// directory part is taken as it is. Empty when there is no such program.
QString find(const QString &program);

// Runs program, found through find(), to completion, like
// QProcess::execute(): its exit code, -2 when it could not be started, -1
// when it crashed. The program's own children get the same search path.
int execute(const QString &program, const QStringList &arguments = {});

} // namespace SystemProgram

#endif // KOVRA_SYSTEMPROGRAM_H
