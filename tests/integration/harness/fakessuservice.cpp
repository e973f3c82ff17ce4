/*
 * Runs the ssu fake as a python-dbusmock template on the session bus and reads back the calls it
 * recorded. start() launches "python3 -m dbusmock" with the nemossu.py template from the directory
 * in the FAKES environment variable, then polls until the service name appears. stop(), which the
 * destructor also runs, ends the process through ChildProcess::stop. calls() and clearCalls() use
 * dbusmock's org.freedesktop.DBus.Mock interface on the service object.
 */
#include "fakessuservice.h"
#include "childprocess.h"
#include "sessionbus.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QtTest>

namespace {

const QString Service = QStringLiteral("org.nemo.ssu");
const QString Path = QStringLiteral("/org/nemo/ssu");
const QString MockInterface = QStringLiteral("org.freedesktop.DBus.Mock");

QDBusMessage callMock(const QString &method)
{
    return QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(Service, Path, MockInterface, method));
}

QString describe(const QVariant &value)
{
    if (value.type() == QVariant::Bool)
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return value.toString();
}

} // namespace

FakeSsuService::FakeSsuService()
{
    // Forwarded channels pass the fake's output straight to the test's own stdout and stderr.
    // Nothing is kept.
    m_process.setProcessChannelMode(QProcess::ForwardedChannels);
}

FakeSsuService::~FakeSsuService()
{
    stop();
}

bool FakeSsuService::start()
{
    m_process.start(QStringLiteral("/usr/bin/python3"),
                    {QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--template"),
                     qEnvironmentVariable("FAKES") + QStringLiteral("/nemossu.py")});
    QDeadlineTimer deadline(15000);
    // The loop gives up as soon as python exits, instead of waiting out the full 15 seconds.
    while (!deadline.hasExpired() && m_process.state() != QProcess::NotRunning) {
        if (sessionBusHasName(Service))
            return true;
        QTest::qWait(50);
    }
    return false;
}

void FakeSsuService::stop()
{
    ChildProcess::stop(m_process);
}

QStringList FakeSsuService::calls() const
{
    const QDBusMessage reply = callMock(QStringLiteral("GetCalls"));
    if (reply.type() != QDBusMessage::ReplyMessage) {
        qWarning() << "GetCalls failed:" << reply.errorMessage();
        return {};
    }
    // a(tsav): time stamp, method, arguments
    QStringList calls;
    // The array arrives as a QDBusArgument and is walked by hand with matching begin and end
    // calls. The timestamp is read only to reach the method and arguments, then dropped.
    const QDBusArgument list = reply.arguments().value(0).value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
        qulonglong timestamp = 0;
        QString method;
        QVariantList arguments;
        list.beginStructure();
        list >> timestamp >> method >> arguments;
        list.endStructure();
        QStringList texts;
        for (const QVariant &argument : qAsConst(arguments))
            texts.append(describe(argument));
        // Each entry becomes text such as "Method(a, true)".
        calls.append(method + QLatin1Char('(') + texts.join(QStringLiteral(", ")) + QLatin1Char(')'));
    }
    list.endArray();
    return calls;
}

void FakeSsuService::clearCalls()
{
    callMock(QStringLiteral("ClearCalls"));
}
