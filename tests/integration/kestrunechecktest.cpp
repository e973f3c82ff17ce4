/*
 * Drives the update daemon's Check call over the system bus and checks two things: what the daemon
 * asks the release server, and what it reports back as properties, signals and log lines.
 * initTestCase starts one ReleaseServer for the whole run. init points the device configuration at
 * that server, deletes os-info.json, and starts a fresh daemon and a KestruneSignals recorder.
 * cleanup drops both and waits for the daemon's bus name to go, so each test starts from an empty
 * disk state and a new daemon. Each test loads the server with the documents it should answer and
 * then calls Check through check().
 */
#include "daemonprocess.h"
#include "kestrunebus.h"
#include "kestrunesignals.h"
#include "releaseserver.h"
#include "ssuconfig.h"

#include <QtTest>

// Check through the bus: the daemon asks the device's release server and
// turns the answer into one record per offered method.
class KestruneCheckTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void offersMethodsOfTheRelease();
    void secondCheckUsesRecords();
    void checkWhileChecking();
    void serverWithoutMetadata();

private:
    static QString fixture(const char *name);
    static int status();
    void check(bool forceRefresh);

    ReleaseServer m_server;
    std::unique_ptr<DaemonProcess> m_daemon;
    std::unique_ptr<KestruneSignals> m_signals;
};

// The two metadata paths the server can answer. serverWithoutMetadata expects the daemon to ask
// the first and, only when that fails, the second.
static const QString V2 = QStringLiteral("/metav2/");
static const QString V1 = QStringLiteral("/meta/");

QString KestruneCheckTest::fixture(const char *name)
{
    return qEnvironmentVariable("TESTDATA") + QStringLiteral("/metadata/") + QLatin1String(name);
}

int KestruneCheckTest::status()
{
    return KestruneBus::readEnum(KestruneBus::propertyValue(QStringLiteral("status")));
}

void KestruneCheckTest::initTestCase()
{
    QVERIFY(m_server.start());
}

void KestruneCheckTest::init()
{
    SsuConfig::setDevice(QStringLiteral("kovra-one"), QStringLiteral("4.5.0.19"), ReleaseServer::releaseHost());
    // Deleted before every daemon start, so no answer written by an earlier test is on disk when
    // the next daemon starts.
    QFile::remove(QStringLiteral("/home/.system-updates/os-info.json"));
    m_daemon = KestruneBus::start();
    QVERIFY(m_daemon);
    m_signals = std::make_unique<KestruneSignals>();
}

void KestruneCheckTest::cleanup()
{
    // The recorder goes before the daemon. Waiting up to 10000 ms for the name to leave the bus
    // makes sure the next init never meets the old instance.
    m_signals.reset();
    m_daemon.reset();
    QVERIFY(waitForNameGone(KestruneBus::service(), 10000));
}

void KestruneCheckTest::check(bool forceRefresh)
{
    // Only the call's acceptance is checked here: an error reply fails at once, while the check's
    // outcome arrives later as signals and property changes.
    const QDBusMessage reply = KestruneBus::call(QStringLiteral("Check"), {QStringLiteral("latest"), forceRefresh});
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
}

void KestruneCheckTest::offersMethodsOfTheRelease()
{
    m_server.reset({{V2, ReleaseServer::file(fixture("v2-reset-newer-than-package.json"))}});
    check(false);

    QTRY_VERIFY(m_signals->names().contains(QStringLiteral("supportedMethodsChanged")));
    // A single GET to the v2 path: when it answers, the daemon never falls back to the other path.
    QCOMPARE(m_server.requests(), QStringList{QStringLiteral("GET https://%1/metav2/").arg(ReleaseServer::releaseHost())});
    QList<int> methods = KestruneBus::readEnumList(KestruneBus::propertyValue(QStringLiteral("supportedMethods")));
    // Sorted because the property's order is not what is tested, only which methods it holds.
    std::sort(methods.begin(), methods.end());
    QCOMPARE(methods, (QList<int>{1, 2}));
    // The check itself was answered: the daemon went through Checking.
    QVERIFY(m_daemon->log().contains(QLatin1String("New status: Kestrune::Enums::Status::Checking")));
    QVERIFY(m_daemon->log().contains(QLatin1String("Initial check is finished successfully")));
}

void KestruneCheckTest::secondCheckUsesRecords()
{
    m_server.reset({{V2, ReleaseServer::file(fixture("v2-reset-newer-than-package.json"))}});
    check(false);
    QTRY_VERIFY(m_signals->names().contains(QStringLiteral("supportedMethodsChanged")));
    // Waits for status 0 before the second check; started earlier, that check would meet the busy
    // refusal that checkWhileChecking expects.
    QTRY_COMPARE(status(), 0);

    // Resetting the server also empties its request log, so the next comparison sees only requests
    // from the second check.
    m_server.reset({{V2, ReleaseServer::file(fixture("v2-reset-newer-than-package.json"))}});
    m_signals->clear();
    check(false);
    // An absence cannot be waited for with QTRY, so the test waits a fixed 500 ms before asserting
    // that no signal and no request came.
    QTest::qWait(500);
    QCOMPARE(m_signals->names(), QStringList());
    QCOMPARE(m_server.requests(), QStringList());

    // A forced refresh skips the records and asks the server again, so exactly one new request
    // shows.
    check(true);
    QTRY_COMPARE(m_server.requests().size(), 1);
}

void KestruneCheckTest::checkWhileChecking()
{
    // The server never answers, so the check stays in status 1 for as long as the test needs.
    m_server.reset({{V2, ReleaseServer::hang()}});
    check(false);
    QTRY_COMPARE(status(), 1);

    // The second Check is accepted on the bus but refused with error code 9 and the busy text, and
    // the running check keeps its status.
    check(true);
    QTRY_COMPARE(m_signals->errors().size(), 1);
    QCOMPARE(m_signals->errors().constFirst(), qMakePair(9, QStringLiteral("Kestrune is busy")));
    QCOMPARE(status(), 1);
}

void KestruneCheckTest::serverWithoutMetadata()
{
    // A server with no documents answers both paths with Not Found.
    m_server.reset();
    check(false);

    QTRY_COMPARE(m_signals->errors().size(), 1);
    QCOMPARE(m_signals->errors().constFirst().first, 2);
    QVERIFY2(m_signals->errors().constFirst().second.contains(QLatin1String("Not Found")),
             qPrintable(m_signals->errors().constFirst().second));
    QCOMPARE(status(), 0);
    // The order of requests shows the fallback: the v2 path first, then the older one.
    QCOMPARE(m_server.requests(),
             (QStringList{QStringLiteral("GET https://%1/metav2/").arg(ReleaseServer::releaseHost()),
                          QStringLiteral("GET https://%1/meta/").arg(ReleaseServer::releaseHost())}));
    // A failed check leaves no offered method behind.
    QCOMPARE(KestruneBus::readEnumList(KestruneBus::propertyValue(QStringLiteral("supportedMethods"))), QList<int>());
}

QTEST_GUILESS_MAIN(KestruneCheckTest)
#include "kestrunechecktest.moc"
