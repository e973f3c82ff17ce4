/*
 * Drives the python fake of PackageKit over the system bus. Every setter and query goes through
 * control(), which calls a method of the fake's own control interface on the PackageKit object. On
 * an error reply it returns an empty message, so callers read empty or zero results instead of
 * failing. Structured data crosses the bus as compact JSON strings: repositories, packages, the
 * upgrade and answers are encoded here, and received calls are decoded back into Call values with
 * whole numbers restored to integers. The wait methods poll the fake with qWait, so the event loop
 * keeps running while the daemon under test works.
 */
#include "fakepackagekit.h"

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

namespace {

// The control methods live on a separate interface of the same service and object path as the
// PackageKit daemon object.
const QString ControlInterface = QStringLiteral("org.kovra.test.PackageKit");
const QString DaemonService = QStringLiteral("org.freedesktop.PackageKit");
const QString DaemonPath = QStringLiteral("/org/freedesktop/PackageKit");

// Turns an array or object into one-line JSON. Any other value is treated as an object, which
// gives an empty "{}".
QString json(const QJsonValue &value)
{
    if (value.isArray())
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
}

QJsonArray numbers(const QList<uint> &values)
{
    QJsonArray array;
    // Each uint is widened to qint64 so that its full range fits in the JSON number.
    for (const uint value : values)
        array.append(qint64(value));
    return array;
}

// Only the optional lists that are set get a key, so the fake can tell "keep the model's answer"
// from "replace it with an empty list". The scalar fields are always sent, with their defaults
// when unset.
QJsonObject answerObject(const FakePackageKit::Answer &answer)
{
    QJsonObject object;
    if (answer.packages) {
        QJsonArray packages;
        for (const auto &package : *answer.packages)
            packages.append(QJsonArray{qint64(package.first), package.second});
        object.insert(QStringLiteral("packages"), packages);
    }
    if (answer.details) {
        QJsonArray details;
        for (const QVariantMap &values : *answer.details)
            details.append(QJsonObject::fromVariantMap(values));
        object.insert(QStringLiteral("details"), details);
    }
    if (answer.percentages)
        object.insert(QStringLiteral("percentages"), numbers(*answer.percentages));
    object.insert(QStringLiteral("errorCode"), qint64(answer.errorCode));
    object.insert(QStringLiteral("errorDetails"), answer.errorDetails);
    object.insert(QStringLiteral("exit"), qint64(answer.exit));
    object.insert(QStringLiteral("stall"), answer.stall);
    object.insert(QStringLiteral("durationMs"), answer.durationMs);
    return object;
}

// JSON keeps every number as a double; whole numbers go back to integers so
// that they compare and print as the bus sent them.
QVariant fromJson(const QJsonValue &value)
{
    if (value.isDouble()) {
        const double number = value.toDouble();
        // Example: 42.0 survives the round trip through qint64 and returns 42, while 2.5 truncates
        // to 2, compares unequal and stays a double.
        if (number == double(qint64(number)))
            return qint64(number);
        return number;
    }
    if (value.isArray()) {
        QVariantList list;
        for (const QJsonValue &item : value.toArray())
            list.append(fromJson(item));
        return list;
    }
    // Strings, booleans, objects and null go through QJsonValue::toVariant, so numbers nested
    // inside objects stay doubles.
    return value.toVariant();
}

// Formats one argument for Call::text. Lists are expanded recursively as [a, b], and the qint64
// values from fromJson print in decimal.
QString describe(const QVariant &value)
{
    switch (value.type()) {
    case QVariant::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QVariant::List: {
        QStringList items;
        for (const QVariant &item : value.toList())
            items.append(describe(item));
        return QLatin1Char('[') + items.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    default:
        return value.toString();
    }
}

} // namespace

FakePackageKit::Answer FakePackageKit::Answer::failure(uint code, const QString &details)
{
    // Only the error is set. exit stays 0, which per Answer's rules means ExitFailed once an error
    // code is present.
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

// Example: method "M" with the arguments 6, [a, b] and true gives "M(6, [a, b], true)".
QString FakePackageKit::Call::text() const
{
    QStringList texts;
    for (const QVariant &argument : arguments)
        texts.append(describe(argument));
    return method + QLatin1Char('(') + texts.join(QStringLiteral(", ")) + QLatin1Char(')');
}

FakePackageKit::FakePackageKit()
    : m_service(QDBusConnection::SystemBus, QStringLiteral("packagekit.py"), DaemonService, DaemonPath)
{
}

FakePackageKit::~FakePackageKit() = default;

bool FakePackageKit::start()
{
    return m_service.start();
}

void FakePackageKit::stop()
{
    m_service.stop();
}

QDBusMessage FakePackageKit::control(const QString &method, const QVariantList &arguments) const
{
    QDBusMessage call = QDBusMessage::createMethodCall(DaemonService, DaemonPath, ControlInterface, method);
    call.setArguments(arguments);
    // The call is synchronous and blocks until the fake replies.
    const QDBusMessage reply = QDBusConnection::systemBus().call(call);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        qWarning() << "fake PackageKit:" << method << "failed:" << reply.errorMessage();
        // An empty QDBusMessage has no arguments, so callers that read value(0) get a
        // default-constructed value.
        return {};
    }
    return reply;
}

void FakePackageKit::setOneAtATime(bool enabled)
{
    control(QStringLiteral("SetOneAtATime"), {enabled});
}

void FakePackageKit::setRepositories(const QList<Repository> &repositories)
{
    QJsonArray array;
    for (const Repository &repository : repositories)
        array.append(QJsonObject{{QStringLiteral("id"), repository.id},
                                 {QStringLiteral("description"), repository.description},
                                 {QStringLiteral("enabled"), repository.enabled}});
    // The whole list is sent as one JSON string argument.
    control(QStringLiteral("SetRepositories"), {json(array)});
}

QList<FakePackageKit::Repository> FakePackageKit::repositories() const
{
    const QDBusMessage reply = control(QStringLiteral("GetRepositories"));
    QList<Repository> repositories;
    // A failed control call or malformed JSON gives an empty array, and so an empty list.
    const QJsonArray array = QJsonDocument::fromJson(reply.arguments().value(0).toString().toUtf8()).array();
    for (const QJsonValue &value : array) {
        const QJsonObject object = value.toObject();
        repositories.append({object.value(QStringLiteral("id")).toString(),
                             object.value(QStringLiteral("description")).toString(),
                             object.value(QStringLiteral("enabled")).toBool()});
    }
    return repositories;
}

QMap<QString, bool> FakePackageKit::repositoryStates() const
{
    QMap<QString, bool> states;
    // If an id appears twice, the later entry overwrites the earlier one in the map.
    for (const Repository &repository : repositories())
        states.insert(repository.id, repository.enabled);
    return states;
}

void FakePackageKit::setPackages(const QList<Package> &packages)
{
    QJsonArray array;
    for (const Package &package : packages)
        array.append(QJsonObject{{QStringLiteral("id"), package.id},
                                 {QStringLiteral("info"), qint64(package.info)},
                                 {QStringLiteral("size"), package.size},
                                 {QStringLiteral("summary"), package.summary}});
    control(QStringLiteral("SetPackages"), {json(array)});
}

void FakePackageKit::setUpgrade(const Upgrade &upgrade)
{
    // Sent as a single JSON object. The percentages are widened like every uint list.
    const QJsonObject object{{QStringLiteral("distroId"), upgrade.distroId},
                             {QStringLiteral("downloadSize"), upgrade.downloadSize},
                             {QStringLiteral("installSize"), upgrade.installSize},
                             {QStringLiteral("removeSize"), upgrade.removeSize},
                             {QStringLiteral("updating"), QJsonArray::fromStringList(upgrade.updating)},
                             {QStringLiteral("removing"), QJsonArray::fromStringList(upgrade.removing)},
                             {QStringLiteral("percentages"), numbers(upgrade.percentages)}};
    control(QStringLiteral("SetUpgrade"), {json(object)});
}

void FakePackageKit::queueAnswer(const QString &key, const Answer &answer, int count)
{
    // The count is passed as a third argument, so one call queues the same answer for that many
    // transactions.
    control(QStringLiteral("QueueAnswer"), {key, json(answerObject(answer)), count});
}

void FakePackageKit::setDefaultAnswer(const QString &key, const Answer &answer)
{
    control(QStringLiteral("SetDefaultAnswer"), {key, json(answerObject(answer))});
}

void FakePackageKit::failNext(const QString &key, int count, uint errorCode, const QString &details)
{
    queueAnswer(key, Answer::failure(errorCode, details), count);
}

void FakePackageKit::clearAnswers()
{
    control(QStringLiteral("ClearAnswers"));
}

int FakePackageKit::finishStalled(const QString &key, uint exit)
{
    // Returns 0 when the control call fails, since the empty reply has no arguments.
    return control(QStringLiteral("FinishStalled"), {key, exit}).arguments().value(0).toInt();
}

QString FakePackageKit::startOtherTransaction(const QString &role, int durationMs)
{
    const QDBusMessage reply = control(QStringLiteral("StartOtherTransaction"), {role, durationMs});
    // An empty path comes back when the call fails.
    return reply.arguments().value(0).value<QDBusObjectPath>().path();
}

void FakePackageKit::finishOtherTransaction(const QString &path, uint exit)
{
    // The path is wrapped as a D-Bus object path rather than a string, so it travels with
    // signature "o".
    control(QStringLiteral("FinishOtherTransaction"), {QVariant::fromValue(QDBusObjectPath(path)), exit});
}

QStringList FakePackageKit::transactionList() const
{
    // Not through GetTransactionList, which would show among the calls.
    return control(QStringLiteral("GetRunningTransactions")).arguments().value(0).toStringList();
}

QList<FakePackageKit::Call> FakePackageKit::calls() const
{
    const QDBusMessage reply = control(QStringLiteral("GetReceivedCalls"));
    const QJsonArray array = QJsonDocument::fromJson(reply.arguments().value(0).toString().toUtf8()).array();
    QList<Call> calls;
    for (const QJsonValue &value : array) {
        const QJsonObject object = value.toObject();
        // The "arguments" array goes through fromJson, so whole numbers come back as qint64 and
        // text() prints them without a fraction.
        calls.append({object.value(QStringLiteral("object")).toString(), object.value(QStringLiteral("role")).toString(),
                      object.value(QStringLiteral("method")).toString(),
                      fromJson(object.value(QStringLiteral("arguments"))).toList()});
    }
    return calls;
}

QStringList FakePackageKit::callTexts(const QStringList &methods) const
{
    QStringList texts;
    for (const Call &call : calls()) {
        // An empty filter keeps every call.
        if (methods.isEmpty() || methods.contains(call.method))
            texts.append(call.text());
    }
    return texts;
}

void FakePackageKit::clearCalls()
{
    control(QStringLiteral("ClearReceivedCalls"));
}

bool FakePackageKit::waitForCalls(const QString &method, int count, int timeoutMs) const
{
    QDeadlineTimer deadline(timeoutMs);
    forever {
        if (callTexts({method}).size() >= count)
            return true;
        if (deadline.hasExpired())
            return false;
        QTest::qWait(20);
    }
}

bool FakePackageKit::waitForIdle(int timeoutMs) const
{
    QDeadlineTimer deadline(timeoutMs);
    forever {
        const QDBusMessage reply = control(QStringLiteral("GetRunningTransactions"));
        if (reply.type() != QDBusMessage::ReplyMessage)
            return false;
        if (reply.arguments().value(0).toStringList().isEmpty())
            return true;
        if (deadline.hasExpired())
            return false;
        QTest::qWait(20);
    }
}
