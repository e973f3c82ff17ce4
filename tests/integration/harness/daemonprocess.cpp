/*
 * Runs a daemon as a child process for a test and watches for it on the system bus. start()
 * launches the program with its arguments, waitForName() polls the bus until the daemon registers
 * its name or exits, and terminate(), which the destructor also calls, stops it through
 * ChildProcess::stop. log() appends whatever output has been read to m_log, so each call returns
 * everything seen since start, not only the new output.
 */
#include "daemonprocess.h"
#include "childprocess.h"

#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QtTest>

DaemonProcess::DaemonProcess(const QString &program, const QStringList &arguments)
    : m_program(program)
    , m_arguments(arguments)
{
    // With merged channels, readAll() in log() returns stdout and stderr together, in the order
    // they were written.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
}

DaemonProcess::~DaemonProcess()
{
    terminate();
}

void DaemonProcess::setEnvironment(const QStringList &environment)
{
    m_process.setEnvironment(environment);
}

bool DaemonProcess::start()
{
    m_process.start(m_program, m_arguments);
    return m_process.waitForStarted();
}

bool DaemonProcess::waitForName(const QString &name, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        if (systemBusHasName(name))
            return true;
        // A daemon that has exited can no longer register the name, so the wait ends at once
        // instead of running out the timeout.
        if (m_process.state() == QProcess::NotRunning)
            return false;
        // qWait keeps the event loop running between the 20 ms polls.
        QTest::qWait(20);
    }
    return false;
}

bool DaemonProcess::waitForExit(int timeoutMs)
{
    if (m_process.state() == QProcess::NotRunning)
        return true;
    return m_process.waitForFinished(timeoutMs);
}

void DaemonProcess::terminate()
{
    ChildProcess::stop(m_process);
}

bool DaemonProcess::isRunning() const
{
    return m_process.state() != QProcess::NotRunning;
}

int DaemonProcess::exitCode() const
{
    return m_process.exitCode();
}

QProcess::ExitStatus DaemonProcess::exitStatus() const
{
    return m_process.exitStatus();
}

QString DaemonProcess::log()
{
    // A short wait gives a running daemon's pending output a chance to arrive before readAll().
    // Once it has exited, whatever is buffered is read at once.
    if (m_process.state() == QProcess::Running)
        m_process.waitForReadyRead(50);
    m_log += QString::fromUtf8(m_process.readAll());
    return m_log;
}

qint64 DaemonProcess::pid() const
{
    return m_process.processId();
}

bool systemBusHasName(const QString &name)
{
    return QDBusConnection::systemBus().interface()->isServiceRegistered(name);
}

// The same kind of polling as waitForName, every 50 ms, but with no process to watch, so only the
// deadline can end a failing wait.
bool waitForNameGone(const QString &name, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        if (!systemBusHasName(name))
            return true;
        QTest::qWait(50);
    }
    return false;
}
