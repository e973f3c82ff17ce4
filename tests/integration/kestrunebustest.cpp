/*
 * Tests the daemon's bus interface as a plain client would, using raw messages against one daemon
 * that is started before the first test function and stopped after the last. The property tests
 * read each value through the Properties interface and check both its wire signature and its
 * default. Introspect is used to confirm that only the public requests are exported. Unknown names
 * are checked to be refused outright, and SetMethod is checked to report its refusals through
 * error signals that m_signals collects. Because every test function shares the same daemon, each
 * one must leave it idle, with status 0 and method -1.
 */
#include "daemonprocess.h"
#include "kestrunebus.h"
#include "kestrunesignals.h"

#include <QDBusMetaType>
#include <QDomDocument>
#include <QtTest>

// The "kovra.Kestrune" interface as a bus client sees it.
class KestruneBusTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Starts one daemon for the whole run; a null result fails here, since every test function
    // talks to this process.
    void initTestCase();
    void cleanupTestCase();
    // QtTest calls this before every data row, so the counts read from m_signals cover only that
    // row; methodArgumentMarshalling expects exactly one error per row.
    void init() { m_signals.clear(); }

    void propertyDefaults_data();
    void propertyDefaults();
    void allProperties();
    void lastCheckedIsNowWithoutRecord();
    void propertiesAreReadOnly();
    void onlyTheRequestsAreCallable();
    void privateSlotsAreUnreachable_data();
    void privateSlotsAreUnreachable();
    void methodArgumentMarshalling_data();
    void methodArgumentMarshalling();

private:
    std::unique_ptr<DaemonProcess> m_daemon;
    KestruneSignals m_signals;
};

void KestruneBusTest::initTestCase()
{
    m_daemon = KestruneBus::start();
    QVERIFY(m_daemon);
}

void KestruneBusTest::cleanupTestCase()
{
    // Destroys the DaemonProcess before the test binary exits.
    m_daemon.reset();
}

// Structures and arrays of structures stay QDBusArgument, and currentSignature returns what was on
// the wire, such as "(i)". Plain values are already Qt types, so their signature is mapped back
// from the metatype; a qlonglong, for example, gives "x".
static QString wireSignature(const QVariant &value)
{
    if (value.userType() == qMetaTypeId<QDBusArgument>())
        return qvariant_cast<QDBusArgument>(value).currentSignature();
    return QString::fromLatin1(QDBusMetaType::typeToSignature(value.userType()));
}

void KestruneBusTest::propertyDefaults_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("signature");
    QTest::addColumn<QVariant>("expected");

    // An invalid expected value means only the type is checked: supportedMethods is compared
    // against an empty list below, and lastChecked depends on the clock.
    const QVariant empty = QString();
    QTest::newRow("status") << QStringLiteral("status") << QStringLiteral("(i)") << QVariant(0);
    QTest::newRow("method") << QStringLiteral("method") << QStringLiteral("(i)") << QVariant(-1);
    QTest::newRow("version") << QStringLiteral("version") << QStringLiteral("s") << empty;
    QTest::newRow("supportedMethods") << QStringLiteral("supportedMethods") << QStringLiteral("a(i)") << QVariant();
    QTest::newRow("codeName") << QStringLiteral("codeName") << QStringLiteral("s") << empty;
    QTest::newRow("cover") << QStringLiteral("cover") << QStringLiteral("s") << empty;
    QTest::newRow("summary") << QStringLiteral("summary") << QStringLiteral("s") << empty;
    QTest::newRow("website") << QStringLiteral("website") << QStringLiteral("s") << empty;
    QTest::newRow("packagesToRemove") << QStringLiteral("packagesToRemove") << QStringLiteral("as") << QVariant(QStringList());
    QTest::newRow("size") << QStringLiteral("size") << QStringLiteral("x") << QVariant(qlonglong(-1));
    QTest::newRow("downloadedSize") << QStringLiteral("downloadedSize") << QStringLiteral("x") << QVariant(qlonglong(-1));
    QTest::newRow("isDownloaded") << QStringLiteral("isDownloaded") << QStringLiteral("b") << QVariant(false);
    QTest::newRow("vendorDataUrl") << QStringLiteral("vendorDataUrl") << QStringLiteral("s") << empty;
    QTest::newRow("isVendorDataDownloaded") << QStringLiteral("isVendorDataDownloaded") << QStringLiteral("b") << QVariant(false);
    QTest::newRow("lastChecked") << QStringLiteral("lastChecked") << QStringLiteral("x") << QVariant();
}

void KestruneBusTest::propertyDefaults()
{
    QFETCH(QString, name);
    QFETCH(QString, signature);
    QFETCH(QVariant, expected);

    const QVariant value = KestruneBus::propertyValue(name);
    QVERIFY2(value.isValid(), qPrintable(name));
    QCOMPARE(wireSignature(value), signature);
    // Enums arrive as "(i)" structures, so the int is unpacked before comparing; for example,
    // method reads -1.
    if (signature == QLatin1String("(i)"))
        QCOMPARE(KestruneBus::readEnum(value), expected.toInt());
    else if (signature == QLatin1String("a(i)"))
        QCOMPARE(KestruneBus::readEnumList(value), QList<int>());
    else if (expected.isValid())
        QCOMPARE(value, expected);
}

void KestruneBusTest::allProperties()
{
    const QDBusMessage reply = KestruneBus::call(QStringLiteral("GetAll"), {KestruneBus::interface()},
                                                 QStringLiteral("org.freedesktop.DBus.Properties"));
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    QCOMPARE(reply.signature(), QStringLiteral("a{sv}"));
    const QVariantMap properties = qdbus_cast<QVariantMap>(reply.arguments().constFirst());
    // 15 equals the number of rows in propertyDefaults_data, so adding or removing a property
    // breaks both tests.
    QCOMPARE(properties.size(), 15);
}

void KestruneBusTest::lastCheckedIsNowWithoutRecord()
{
    // The read is bracketed by two clock samples. Without a record the daemon reports a time in
    // milliseconds since the epoch that must fall between them.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const qint64 lastChecked = KestruneBus::propertyValue(QStringLiteral("lastChecked")).toLongLong();
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    QVERIFY(lastChecked >= before && lastChecked <= after);
}

void KestruneBusTest::propertiesAreReadOnly()
{
    const QDBusMessage reply = KestruneBus::call(
        QStringLiteral("Set"),
        {KestruneBus::interface(), QStringLiteral("version"), QVariant::fromValue(QDBusVariant(QStringLiteral("9.9")))},
        QStringLiteral("org.freedesktop.DBus.Properties"));
    // Besides the error reply, reading the property back shows it still empty, so the Set had no
    // effect.
    QCOMPARE(reply.type(), QDBusMessage::ErrorMessage);
    QCOMPARE(KestruneBus::propertyValue(QStringLiteral("version")).toString(), QString());
}

void KestruneBusTest::onlyTheRequestsAreCallable()
{
    const QDBusMessage reply = KestruneBus::call(QStringLiteral("Introspect"), {},
                                                 QStringLiteral("org.freedesktop.DBus.Introspectable"));
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    QDomDocument document;
    // Introspect returns XML text, and the test fails if it does not parse.
    QVERIFY(document.setContent(reply.arguments().constFirst().toString()));

    QStringList methods;
    const QDomNodeList interfaces = document.elementsByTagName(QStringLiteral("interface"));
    for (int i = 0; i < interfaces.size(); ++i) {
        const QDomElement interface = interfaces.at(i).toElement();
        // Only methods of the daemon's own interface are gathered; the standard interfaces in the
        // same XML list methods of their own.
        if (interface.attribute(QStringLiteral("name")) != KestruneBus::interface())
            continue;
        const QDomNodeList nodes = interface.elementsByTagName(QStringLiteral("method"));
        for (int j = 0; j < nodes.size(); ++j)
            methods << nodes.at(j).toElement().attribute(QStringLiteral("name"));
    }
    // Sorting makes the comparison independent of the order in the XML.
    methods.sort();
    QCOMPARE(methods, (QStringList{QStringLiteral("CancelDownload"), QStringLiteral("Check"),
                                   QStringLiteral("Download"), QStringLiteral("DownloadVendorData"),
                                   QStringLiteral("Install"), QStringLiteral("SetMethod")}));
}

void KestruneBusTest::privateSlotsAreUnreachable_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QVariantList>("arguments");
    QTest::newRow("clearData") << QStringLiteral("clearData") << QVariantList{true};
    QTest::newRow("writeCache") << QStringLiteral("writeCache") << QVariantList();
    QTest::newRow("setSize") << QStringLiteral("setSize") << QVariantList{qlonglong(5)};
    QTest::newRow("setCodeName") << QStringLiteral("setCodeName") << QVariantList{QStringLiteral("x")};
    // Sent as an enum structure built the same way a client would build it.
    QTest::newRow("setStatus") << QStringLiteral("setStatus") << QVariantList{KestruneBus::enumArgument(1)};
    QTest::newRow("onInstallFinished") << QStringLiteral("onInstallFinished") << QVariantList();
}

void KestruneBusTest::privateSlotsAreUnreachable()
{
    QFETCH(QString, method);
    QFETCH(QVariantList, arguments);
    const QDBusMessage reply = KestruneBus::call(method, arguments);
    QCOMPARE(reply.type(), QDBusMessage::ErrorMessage);
    // The error must be UnknownMethod, not some other error, so the name itself is not exported.
    QCOMPARE(reply.errorName(), QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"));
}

void KestruneBusTest::methodArgumentMarshalling_data()
{
    // The raw int placed on the wire inside a "(i)" structure.
    QTest::addColumn<int>("method");
    QTest::addColumn<QString>("details");

    // Without records every explicit method is refused; values that name no
    // method are accepted off the wire and refused the same way.
    QTest::newRow("Any") << 0 << QStringLiteral("There are no supported methods, currenlty");
    // The message text is compared exactly. Only 0 gets its own message; every other value,
    // including -1 and 7, gets the generic refusal.
    QTest::newRow("PackageUpdate") << 1 << QStringLiteral("Method is not supported");
    QTest::newRow("Unknown") << -1 << QStringLiteral("Method is not supported");
    QTest::newRow("no such method") << 7 << QStringLiteral("Method is not supported");
}

void KestruneBusTest::methodArgumentMarshalling()
{
    QFETCH(int, method);
    QFETCH(QString, details);

    // SetMethod answers at once with an empty reply. The refusal comes later as an error signal,
    // so the checks below poll for it.
    const QDBusMessage reply = KestruneBus::call(QStringLiteral("SetMethod"), {KestruneBus::enumArgument(method)});
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    QVERIFY(reply.arguments().isEmpty());

    QTRY_COMPARE(m_signals.errors().size(), 1);
    // The signal is compared as a pair of the code 8 and the details text.
    QCOMPARE(m_signals.errors().constFirst(), qMakePair(8, details));

    // The refusal goes through the error path and leaves the daemon idle.
    QTRY_VERIFY(m_signals.names().contains(QStringLiteral("statusChanged")));
    // These are the same values that propertyDefaults expects, which keeps later tests on the
    // shared daemon valid.
    QCOMPARE(KestruneBus::readEnum(KestruneBus::propertyValue(QStringLiteral("status"))), 0);
    QCOMPARE(KestruneBus::readEnum(KestruneBus::propertyValue(QStringLiteral("method"))), -1);
}

// QTRY macros spin this application's event loop while waiting, which is what lets the bus signals
// reach m_signals.
QTEST_GUILESS_MAIN(KestruneBusTest)
#include "kestrunebustest.moc"
