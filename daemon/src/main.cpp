/*
 * Starts the update daemon: reads two command-line flags, builds the Service with them, exports it
 * on the system bus and runs the event loop. Start-up ends with exit code 1 when the bus is
 * unreachable, when the older update service's bus name is taken, or when the object or this
 * daemon's own name cannot be registered.
 */
#include "enums.h"
#include "service.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDebug>

#include <memory>

int main(int argc, char **argv)
{
    // A pattern set in the environment is left alone; otherwise every message carries its type and
    // source location.
    if (qEnvironmentVariableIsEmpty("QT_MESSAGE_PATTERN"))
        qSetMessagePattern(QStringLiteral("[%{type}] %{file}:%{line} %{function} - %{message}"));

    const auto app = std::make_unique<QCoreApplication>(argc, argv);

    QCommandLineParser parser;
    parser.addOption(QCommandLineOption(QStringLiteral("insecure"),
                                        QStringLiteral("Ignore SSL connection errors (debug only)")));
    parser.addOption(QCommandLineOption(QStringLiteral("no-shutdown"),
                                        QStringLiteral("Disable auto shutdown")));
    parser.process(*app);

    // The second flag is true unless --no-shutdown is given.
    Kestrune::Service service(parser.isSet(QStringLiteral("insecure")),
                              !parser.isSet(QStringLiteral("no-shutdown")));

    QDBusConnection connection = QDBusConnection::systemBus();
    Kestrune::Enums::registerTypes();

    if (!connection.isConnected()) {
        qCritical() << "Bus is not connected";
        return 1;
    }

    // Taking the older service's name and releasing it at once only tests that no such service is
    // running alongside this one.
    if (!connection.registerService(QStringLiteral("org.sailfishos.osupdate"))) {
        qCritical() << "Old service is running. Stop it before using this service.";
        return 1;
    }
    connection.unregisterService(QStringLiteral("org.sailfishos.osupdate"));

    if (!connection.registerObject(QStringLiteral("/kovra/Kestrune"), &service,
                                   QDBusConnection::ExportAllContents)) {
        qCritical() << "Could not register D-Bus object";
        return 1;
    }

    // The name is claimed last, so a client that sees it finds the object already exported.
    if (!connection.registerService(QStringLiteral("kovra.Kestrune"))) {
        qCritical() << "Could not register D-Bus service";
        return 1;
    }

    return app->exec();
}
