/*
 * Runs a python-dbusmock template as a python3 child process on the session or system bus, and
 * talks to it through the mock's org.freedesktop.DBus.Mock interface. start() launches the process
 * and polls the bus until the service name is owned. calls() and clearCalls() reach that name and
 * object path through callMock(), so they only get answers after start() has succeeded. calls()
 * unpacks the mock's call log into "method(arg, arg)" strings. stop() and the destructor both hand
 * the process to ChildProcess::stop.
 */
#include "mockservice.h"
#include "childprocess.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QtTest>

namespace {

// Booleans get their own branch; every other value is whatever QVariant::toString gives for it.
QString describe(const QVariant &value)
{
    if (value.type() == QVariant::Bool)
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return value.toString();
}

} // namespace

MockService::MockService(QDBusConnection::BusType bus, const QString &templateFile, const QString &name,
                         const QString &path)
    : m_bus(bus)
    , m_template(templateFile)
    , m_name(name)
    , m_path(path)
{
    // With forwarded channels the mock's output goes straight to the test's output, and nothing
    // collects in m_process waiting to be read.
    m_process.setProcessChannelMode(QProcess::ForwardedChannels);
}

MockService::~MockService()
{
    stop();
}

// Every D-Bus access of this class goes through here, so start(), calls() and clearCalls() all use
// the bus chosen at construction.
QDBusConnection MockService::connection() const
{
    return m_bus == QDBusConnection::SystemBus ? QDBusConnection::systemBus() : QDBusConnection::sessionBus();
}

// A synchronous call with no arguments. A failure comes back as an error message, not as an
// exception, so callers check the reply type.
QDBusMessage MockService::callMock(const QString &method) const
{
    return connection().call(
        QDBusMessage::createMethodCall(m_name, m_path, QStringLiteral("org.freedesktop.DBus.Mock"), method));
}

bool MockService::start()
{
    // "-m dbusmock" runs the library as a module. Without --system it serves on the session bus.
    QStringList arguments{QStringLiteral("-m"), QStringLiteral("dbusmock")};
    if (m_bus == QDBusConnection::SystemBus)
        arguments << QStringLiteral("--system");
    // A bare name is one of python-dbusmock's own templates.
    const QString templateFile = m_template.endsWith(QLatin1String(".py"))
        ? qEnvironmentVariable("FAKES") + QLatin1Char('/') + m_template
        : m_template;
    // For example, "x.py" becomes "$FAKES/x.py", while a bare "polkitd" is passed through as it
    // is.
    arguments << QStringLiteral("--template") << templateFile;
    m_process.start(QStringLiteral("/usr/bin/python3"), arguments);
    // Polls every 50 ms for up to 15 s. The loop also ends once python exits, for example on a bad
    // template, so that case fails without waiting out the deadline.
    QDeadlineTimer deadline(15000);
    while (!deadline.hasExpired() && m_process.state() != QProcess::NotRunning) {
        if (connection().interface()->isServiceRegistered(m_name))
            return true;
        // qWait keeps the event loop running between polls, unlike a plain sleep.
        QTest::qWait(50);
    }
    qWarning() << "mock service did not start:" << m_name;
    return false;
}

void MockService::stop()
{
    ChildProcess::stop(m_process);
}

QStringList MockService::calls() const
{
    const QDBusMessage reply = callMock(QStringLiteral("GetCalls"));
    // A failed GetCalls returns the same empty list as "no calls"; only the warning tells the two
    // apart.
    if (reply.type() != QDBusMessage::ReplyMessage) {
        qWarning() << "GetCalls failed:" << reply.errorMessage();
        return {};
    }
    // a(tsav): time stamp, method, arguments
    QStringList calls;
    // The reply is a struct array, so Qt leaves it as a QDBusArgument and it is walked by hand.
    const QDBusArgument list = reply.arguments().value(0).value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
        qulonglong timestamp = 0;
        QString method;
        QVariantList arguments;
        list.beginStructure();
        // The timestamp is read only to move past it.
        list >> timestamp >> method >> arguments;
        list.endStructure();
        QStringList texts;
        for (const QVariant &argument : qAsConst(arguments))
            texts.append(describe(argument));
        // For example, a call SetMode("on", true) becomes "SetMode(on, true)".
        calls.append(method + QLatin1Char('(') + texts.join(QStringLiteral(", ")) + QLatin1Char(')'));
    }
    list.endArray();
    return calls;
}

void MockService::clearCalls()
{
    // The reply is ignored, so a failed clear goes unnoticed here.
    callMock(QStringLiteral("ClearCalls"));
}
