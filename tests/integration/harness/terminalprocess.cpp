/*
 * Runs a program under forkpty and keeps the master side of its pseudo-terminal in m_master.
 * type() writes raw bytes to the master. read() appends whatever the program wrote to m_output,
 * and both waits rely on it. reap() polls waitpid to notice the exit and record the code. The
 * destructor kills and reaps a child that is still running, then closes the master.
 */
#include "terminalprocess.h"

#include <QElapsedTimer>
#include <QVector>

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

TerminalProcess::TerminalProcess(int columns, int rows)
    : m_columns(columns)
    , m_rows(rows)
{
}

TerminalProcess::~TerminalProcess()
{
    // SIGKILL followed by a blocking waitpid, so the child does not stay behind as a zombie.
    if (m_pid > 0 && !m_finished) {
        ::kill(m_pid, SIGKILL);
        reap(true);
    }
    if (m_master >= 0)
        ::close(m_master);
}

bool TerminalProcess::start(const QString &program, const QStringList &arguments)
{
    // Everything the child needs is made before the fork.
    QVector<QByteArray> storage{program.toLocal8Bit()};
    for (const QString &argument : arguments)
        storage.append(argument.toLocal8Bit());
    QVector<char *> argv;
    for (QByteArray &item : storage)
        argv.append(item.data());
    argv.append(nullptr);

    struct winsize size = {};
    size.ws_col = static_cast<unsigned short>(m_columns);
    size.ws_row = static_cast<unsigned short>(m_rows);
    // In the child, the slave side becomes the controlling terminal and standard input, output and
    // error; the parent gets the master descriptor in m_master.
    m_pid = ::forkpty(&m_master, nullptr, nullptr, &size);
    if (m_pid < 0)
        return false;
    if (m_pid == 0) {
        ::execv(argv.at(0), argv.data());
        ::_exit(127);
    }
    return true;
}

void TerminalProcess::type(const QByteArray &keys)
{
    // A single write(2); its result is discarded.
    [[maybe_unused]] const ssize_t written = ::write(m_master, keys.constData(), size_t(keys.size()));
}

void TerminalProcess::resize(int columns, int rows)
{
    // The kernel sends SIGWINCH to the terminal's foreground process group.
    struct winsize size = {};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = static_cast<unsigned short>(rows);
    ::ioctl(m_master, TIOCSWINSZ, &size);
}

void TerminalProcess::read(int timeoutMs)
{
    struct pollfd fd = {m_master, POLLIN, 0};
    // All that is there, then no more waiting.
    for (int wait = timeoutMs; ::poll(&fd, 1, wait) > 0 && (fd.revents & POLLIN); wait = 0) {
        char buffer[4096];
        const ssize_t count = ::read(m_master, buffer, sizeof buffer);
        // Once the program's side is closed, read returns 0 or an error, and either ends the loop.
        if (count <= 0)
            return;
        m_output.append(buffer, int(count));
    }
}

QByteArray TerminalProcess::output()
{
    // Drains without waiting.
    read(0);
    return m_output;
}

bool TerminalProcess::waitForOutput(const QByteArray &text, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    // Checks before reading, so text collected by an earlier call counts at once.
    while (!m_output.contains(text)) {
        if (clock.hasExpired(timeoutMs))
            return false;
        read(100);
        // Does not block; it only notes an exit that has already happened.
        reap(false);
        // Once the program is gone, what it wrote has been read.
        if (m_finished) {
            // A last drain picks up whatever the program wrote just before it exited.
            read(0);
            return m_output.contains(text);
        }
    }
    return true;
}

bool TerminalProcess::waitForFinished(int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    // Reading on, so that a program writing to the terminal never blocks.
    while (!m_finished && !clock.hasExpired(timeoutMs)) {
        read(100);
        reap(false);
    }
    // The same last drain, so output() after a finish misses nothing.
    read(0);
    return m_finished;
}

void TerminalProcess::reap(bool wait)
{
    if (m_finished || m_pid <= 0)
        return;
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child runs. Any result other than m_pid leaves the
    // state as it was.
    const pid_t pid = ::waitpid(m_pid, &status, wait ? 0 : WNOHANG);
    if (pid != m_pid)
        return;
    m_finished = true;
    // A child ended by a signal, such as the destructor's SIGKILL, gets -1.
    m_exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
