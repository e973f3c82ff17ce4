#include "commandline.h"
#include "enums.h"
#include "exitcode.h"
#include "interruptnotifier.h"
#include "requestrunner.h"
#include "signalmonitor.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QFileDevice>
#include <QTextStream>
#include <QTimer>

#include <cerrno>
#include <memory>
#include <cstdio>
#include <cstring>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

int terminalWidth()
{
    struct winsize size = {};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

// Output that did not reach its file (a full disk, a closed pipe) turns any
// outcome into a failure: a script must not take a half-written answer for
// the whole one.
int checkedExit(QTextStream &out, QTextStream &err, int exitCode)
{
    out.flush();
    bool written = out.status() == QTextStream::Ok;
    QString error;
    if (const auto *file = qobject_cast<QFileDevice *>(out.device()); file && file->error() != QFileDevice::NoError)
        error = file->errorString();
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        written = false;
        if (error.isEmpty() && errno != 0)
            error = QString::fromLocal8Bit(std::strerror(errno));
    }
    if (written)
        return exitCode;
    err << "kestrunectl: cannot write the output: " << (error.isEmpty() ? QStringLiteral("write error") : error) << '\n';
    err.flush();
    return exitCode == ExitSuccess || exitCode == ExitNoUpdate ? ExitFailure : exitCode;
}

int run(QCoreApplication &app, QTextStream &out, QTextStream &err)
{
    const CommandLine commandLine(QCoreApplication::arguments());
    switch (commandLine.outcome()) {
    case CommandLine::Outcome::Help:
        out << CommandLine::helpText();
        return ExitSuccess;
    case CommandLine::Outcome::Version:
        out << CommandLine::versionText();
        return ExitSuccess;
    case CommandLine::Outcome::UsageError:
        err << "kestrunectl: " << commandLine.errorText() << "\nTry 'kestrunectl --help' for more information.\n";
        return ExitUsage;
    case CommandLine::Outcome::Run:
        break;
    }

    Kestrune::Enums::registerTypes();
    const QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        err << "kestrunectl: cannot connect to the system bus: " << bus.lastError().message() << '\n';
        return ExitFailure;
    }

    InterruptNotifier interrupts;
    const Request &request = commandLine.request();

    if (request.command == Request::Command::Monitor) {
        SignalMonitor monitor(bus, out, err, request.json);
        if (!monitor.start())
            return ExitFailure;
        // Monitoring ends only by being interrupted, and says so as any
        // command ended by Ctrl-C does.
        QObject::connect(&interrupts, &InterruptNotifier::interrupted, &app,
                         [] { QCoreApplication::exit(ExitInterrupted); });
        return app.exec();
    }

    // The daemon's signals on standard error, beside the request's own
    // output, so that a failure can be followed without a second terminal.
    std::unique_ptr<SignalMonitor> verbose;
    if (request.verbose) {
        verbose = std::make_unique<SignalMonitor>(bus, err, err, false);
        verbose->setAnnounced(false);
        if (!verbose->start())
            return ExitFailure;
    }

    const bool terminal = ::isatty(STDOUT_FILENO);
    const bool errorsOnTerminal = ::isatty(STDERR_FILENO);
    const bool interactive = errorsOnTerminal && ::isatty(STDIN_FILENO);
    RequestRunner runner(request, bus, {out, err, terminal, terminalWidth(), errorsOnTerminal, interactive});
    QObject::connect(&interrupts, &InterruptNotifier::interrupted, &runner, &RequestRunner::interrupt);
    QObject::connect(&interrupts, &InterruptNotifier::terminalResized, &runner,
                     [&runner] { runner.setWidth(terminalWidth()); });
    QObject::connect(&runner, &RequestRunner::finished, &app, [](int exitCode) { QCoreApplication::exit(exitCode); });
    // Started from the event loop, so that an outcome known at once still
    // reaches a running loop.
    QTimer::singleShot(0, &runner, &RequestRunner::start);
    return app.exec();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    const int exitCode = run(app, out, err);
    return checkedExit(out, err, exitCode);
}
