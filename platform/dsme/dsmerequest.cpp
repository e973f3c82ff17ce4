/*
 * Sends DSME's reboot request over the system bus and waits for the answer, which is used only to
 * log a refusal.
 */
#include "dsmerequest.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDebug>

void DsmeRequest::reboot(Wait wait)
{
    const QDBusMessage request = QDBusMessage::createMethodCall(
        QStringLiteral("com.nokia.dsme"), QStringLiteral("/com/nokia/dsme/request"),
        QStringLiteral("com.nokia.dsme.request"), QStringLiteral("req_reboot"));
    // EventLoop maps to BlockWithGui, which keeps serving the thread's events while waiting;
    // Blocking stalls the thread.
    const QDBusMessage reply = QDBusConnection::systemBus().call(
        request, wait == Wait::EventLoop ? QDBus::BlockWithGui : QDBus::Block);
    if (reply.type() == QDBusMessage::ErrorMessage)
        qWarning() << "DSME did not take the reboot request:" << reply.errorMessage();
}
