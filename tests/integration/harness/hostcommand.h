#ifndef HOSTCOMMAND_H
#define HOSTCOMMAND_H

#include <QString>
#include <QStringList>

// A command run to completion inside the device sandbox.
struct CommandResult {
    int exitCode = -1;
    QString output;  // standard output
    QString errors;  // standard error

    bool ok() const { return exitCode == 0; }
};

namespace HostCommand {

CommandResult run(const QString &program, const QStringList &arguments = {}, int timeoutMs = 60000);

// Runs a command with the given user and effective group (and the user's
// supplementary groups), the way a process of that user would run on the
// device. group may be empty for the user's own primary group.
CommandResult runAs(const QString &user, const QString &group, const QString &program,
                    const QStringList &arguments = {}, int timeoutMs = 60000);

// Shell one-liner as root; fails the calling test when it does not exit 0.
bool shell(const QString &script);

} // namespace HostCommand

#endif // HOSTCOMMAND_H
