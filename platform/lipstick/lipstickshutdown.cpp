/*
 * Passes a shutdown mode to lipstick's setShutdownMode method on the system bus, blocks for the
 * reply and only logs an error answer.
 */
#include "lipstickshutdown.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDebug>

void LipstickShutdown::setMode(const QString &mode)
{
    QDBusMessage request = QDBusMessage::createMethodCall(
        QStringLiteral("org.nemomobile.lipstick"), QStringLiteral("/shutdown"),
        QStringLiteral("org.nemomobile.lipstick"), QStringLiteral("setShutdownMode"));
    // The mode goes as the call's single string argument.
    request << mode;
    const QDBusMessage reply = QDBusConnection::systemBus().call(request);
    if (reply.type() == QDBusMessage::ErrorMessage)
        qWarning() << "lipstick did not take the shutdown mode:" << reply.errorMessage();
}
