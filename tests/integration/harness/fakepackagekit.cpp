#include "fakepackagekit.h"

// Placeholder bodies; the fake itself follows.

FakePackageKit::Answer FakePackageKit::Answer::failure(uint code, const QString &details)
{
    Answer answer;
    answer.errorCode = code;
    answer.errorDetails = details;
    return answer;
}

FakePackageKit::Answer FakePackageKit::Answer::stalled()
{
    Answer answer;
    answer.stall = true;
    return answer;
}

QString FakePackageKit::Call::text() const { return method; }

FakePackageKit::FakePackageKit()
    : m_service(QDBusConnection::SystemBus, QStringLiteral("packagekit.py"), QStringLiteral("org.freedesktop.PackageKit"),
                QStringLiteral("/org/freedesktop/PackageKit"))
{
}

FakePackageKit::~FakePackageKit() = default;

bool FakePackageKit::start() { return false; }
void FakePackageKit::stop() { m_service.stop(); }
void FakePackageKit::setRepositories(const QList<Repository> &) {}
QList<FakePackageKit::Repository> FakePackageKit::repositories() const { return {}; }
QMap<QString, bool> FakePackageKit::repositoryStates() const { return {}; }
void FakePackageKit::setPackages(const QList<Package> &) {}
void FakePackageKit::setUpgrade(const Upgrade &) {}
void FakePackageKit::queueAnswer(const QString &, const Answer &, int) {}
void FakePackageKit::setDefaultAnswer(const QString &, const Answer &) {}
void FakePackageKit::failNext(const QString &, int, uint, const QString &) {}
void FakePackageKit::clearAnswers() {}
int FakePackageKit::finishStalled(const QString &, uint) { return 0; }
QString FakePackageKit::startOtherTransaction(const QString &, int) { return {}; }
void FakePackageKit::finishOtherTransaction(const QString &, uint) {}
QStringList FakePackageKit::transactionList() const { return {}; }
QList<FakePackageKit::Call> FakePackageKit::calls() const { return {}; }
QStringList FakePackageKit::callTexts(const QStringList &) const { return {}; }
void FakePackageKit::clearCalls() {}
bool FakePackageKit::waitForCalls(const QString &, int, int) const { return false; }
bool FakePackageKit::waitForIdle(int) const { return false; }
QDBusMessage FakePackageKit::control(const QString &, const QVariantList &) const { return {}; }
