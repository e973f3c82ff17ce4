#ifndef HARNESS_TERMINALPROCESS_H
#define HARNESS_TERMINALPROCESS_H

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <sys/types.h>

// A program run on a pseudo-terminal of its own, as from a person's shell:
// it leads a session whose controlling terminal is that pseudo-terminal, so
// standard input, output and error are a terminal, a typed Ctrl-C reaches
// it as SIGINT and a resize as SIGWINCH.
class TerminalProcess
{
public:
    TerminalProcess(int columns = 80, int rows = 24);
    ~TerminalProcess();

    TerminalProcess(const TerminalProcess &) = delete;
    TerminalProcess &operator=(const TerminalProcess &) = delete;

    bool start(const QString &program, const QStringList &arguments);
    // As if typed: "\x03" is Ctrl-C.
    void type(const QByteArray &keys);
    void resize(int columns, int rows);

    // Everything the program wrote so far (with the terminal's echo).
    QByteArray output();
    // Waits until the output contains text; false after timeoutMs.
    bool waitForOutput(const QByteArray &text, int timeoutMs = 30000);
    bool waitForFinished(int timeoutMs = 30000);
    // The exit status, or -1 when the program was killed by a signal.
    int exitCode() const { return m_exitCode; }
    pid_t pid() const { return m_pid; }

private:
    void read(int timeoutMs);
    void reap(bool wait);

    int m_columns;
    int m_rows;
    int m_master = -1;
    pid_t m_pid = -1;
    bool m_finished = false;
    int m_exitCode = -1;
    QByteArray m_output;
};

#endif // HARNESS_TERMINALPROCESS_H
