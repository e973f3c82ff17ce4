#include "commandline.h"
#include "enums.h"
#include "exitcode.h"
#include "interruptnotifier.h"
#include "requestrunner.h"
#include "signalmonitor.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QTextStream>
#include <QTimer>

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

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);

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
        // Monitoring ends only by being interrupted, which is its normal end.
        QObject::connect(&interrupts, &InterruptNotifier::interrupted, &app, [] { QCoreApplication::exit(ExitSuccess); });
        return app.exec();
    }

    const bool terminal = ::isatty(STDOUT_FILENO);
    RequestRunner runner(request, bus, {out, err, terminal, terminalWidth()});
    QObject::connect(&interrupts, &InterruptNotifier::interrupted, &runner, &RequestRunner::interrupt);
    QObject::connect(&runner, &RequestRunner::finished, &app, [](int exitCode) { QCoreApplication::exit(exitCode); });
    // Started from the event loop, so that an outcome known at once still
    // reaches a running loop.
    QTimer::singleShot(0, &runner, &RequestRunner::start);
    return app.exec();
}
