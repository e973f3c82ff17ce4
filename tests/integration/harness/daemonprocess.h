#ifndef DAEMONPROCESS_H
#define DAEMONPROCESS_H

#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QStringList>

// A daemon started by a test inside the device sandbox. Its standard output
// and error are merged and kept for assertions on log lines.
class DaemonProcess
{
public:
    explicit DaemonProcess(const QString &program, const QStringList &arguments = {});
    ~DaemonProcess();

    DaemonProcess(const DaemonProcess &) = delete;
    DaemonProcess &operator=(const DaemonProcess &) = delete;

    void setEnvironment(const QStringList &environment);
    bool start();
    // Waits until the daemon owns the bus name on the system bus.
    bool waitForName(const QString &name, int timeoutMs = 10000);
    bool waitForExit(int timeoutMs);
    void terminate();
    bool isRunning() const;
    int exitCode() const;
    QProcess::ExitStatus exitStatus() const;
    // Everything the daemon has logged so far.
    QString log();
    qint64 pid() const;

private:
    QProcess m_process;
    QString m_program;
    QStringList m_arguments;
    QString m_log;
};

// True while a name is owned on the system bus.
bool systemBusHasName(const QString &name);

// Waits until nobody owns the name any more.
bool waitForNameGone(const QString &name, int timeoutMs);

#endif // DAEMONPROCESS_H
