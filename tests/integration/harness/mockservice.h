#ifndef MOCKSERVICE_H
#define MOCKSERVICE_H

#include <QDBusConnection>
#include <QProcess>
#include <QStringList>

// A platform service stood in for by a python-dbusmock template from
// tests/fakes. It accepts the daemons' calls and records them in order.
class MockService
{
public:
    // The template in tests/fakes (a file name ending in ".py") or one of
    // python-dbusmock's own (a bare name such as "polkitd"), the bus it lives
    // on and the object whose calls are recorded.
    MockService(QDBusConnection::BusType bus, const QString &templateFile, const QString &name,
                const QString &path);
    virtual ~MockService();

    MockService(const MockService &) = delete;
    MockService &operator=(const MockService &) = delete;

    // Starts the service and waits until it owns its name.
    bool start();
    void stop();

    // Calls since the last clearCalls(), as "method(arg, arg)" with strings
    // unquoted and booleans as true/false.
    QStringList calls() const;
    void clearCalls();

private:
    QDBusConnection connection() const;
    QDBusMessage callMock(const QString &method) const;

    QProcess m_process;
    QDBusConnection::BusType m_bus;
    QString m_template;
    QString m_name;
    QString m_path;
};

#endif // MOCKSERVICE_H
