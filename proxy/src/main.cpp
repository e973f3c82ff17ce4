/*
 * Starts the root proxy: it builds one object per bus interface on the stack, registers each at
 * its fixed path on the system bus, then claims the well-known service name and runs the event
 * loop until the application quits. The objects live in main's frame, so they outlive the loop
 * that dispatches calls to them.
 */
#include "autoshutdown.h"
#include "certificateinstaller.h"
#include "settings.h"
#include "ssu.h"
#include "systemdjournal.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDebug>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);

    SystemdJournal systemdJournal;
    Settings settings;
    Ssu ssu;
    CertificateInstaller certificateInstaller;

    AutoShutdown::instance();

    // Start-up failures end with status 0: bus activation would only try
    // again, and a second instance is not an error.
    QDBusConnection connection = QDBusConnection::systemBus();
    if (!connection.isConnected()) {
        qWarning() << "Could not connect to system bus.";
        return 0;
    }

    // Path, object and log message side by side, so every registration fails the same way.
    const struct {
        const char *path;
        QObject *object;
        const char *failure;
    } objects[] = {
        {"/Sailfish/Grellon/SystemdJournal", &systemdJournal, "Could not register systemd journal object"},
        {"/Sailfish/Grellon/Settings", &settings, "Could not register settings object"},
        {"/Sailfish/Grellon/Ssu", &ssu, "Could not register ssu object"},
        {"/Sailfish/Grellon/CertificateInstaller", &certificateInstaller,
         "Could not register certificate installer object"},
    };
    for (const auto &entry : objects) {
        if (!connection.registerObject(QLatin1String(entry.path), entry.object, QDBusConnection::ExportAllContents)) {
            qWarning() << entry.failure;
            return 0;
        }
    }

    // Claimed only after every path is registered, so a client that reaches this name finds all
    // objects in place.
    const QString serviceName = QStringLiteral("org.sailfishos.grellon");
    if (!connection.registerService(serviceName)) {
        qWarning() << "Service name is already in use:" << serviceName << connection.lastError().message();
        return 0;
    }

    return app.exec();
}
