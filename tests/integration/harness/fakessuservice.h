#ifndef FAKESSUSERVICE_H
#define FAKESSUSERVICE_H

#include <QProcess>
#include <QStringList>

// The repository configuration service "org.nemo.ssu" on the session bus
// (tests/fakes/nemossu.py on python-dbusmock). It accepts the daemon's calls
// and records them in order.
class FakeSsuService
{
public:
    FakeSsuService();
    ~FakeSsuService();

    FakeSsuService(const FakeSsuService &) = delete;
    FakeSsuService &operator=(const FakeSsuService &) = delete;

    // Starts the service and waits until it owns its name.
    bool start();
    void stop();

    // Calls since the last clearCalls(), as "method(arg, arg)" with strings
    // unquoted and booleans as true/false.
    QStringList calls() const;
    void clearCalls();

private:
    QProcess m_process;
};

#endif // FAKESSUSERVICE_H
