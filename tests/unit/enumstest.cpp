/*
 * Checks how the daemon's enums are registered with Qt's meta-type system and D-Bus once
 * registerTypes has run in initTestCase. Each enum must marshal as a struct holding one 32-bit
 * integer, and the method list as an array of such structs. Every spelling of each type name must
 * map to the same meta-type id, and QDebug must print enumerator names. signatures and aliases
 * rely on that registration having run first.
 */
#include "enums.h"

#include <QDBusMetaType>
#include <QtTest>

using namespace Kestrune;

// The wire form is a contract with every client of the daemon.
class EnumsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void signatures_data();
    void signatures();
    void aliases_data();
    void aliases();
    void debugNames();
};

void EnumsTest::initTestCase()
{
    // QtTest calls initTestCase once before the other slots, so every row below sees the
    // registered types.
    Enums::registerTypes();
}

void EnumsTest::signatures_data()
{
    QTest::addColumn<int>("typeId");
    QTest::addColumn<QString>("signature");

    // In D-Bus signature syntax "(i)" is a struct of one int32, so the value travels wrapped
    // rather than as a bare integer.
    QTest::newRow("Method") << qMetaTypeId<Enums::Method>() << QStringLiteral("(i)");
    QTest::newRow("Status") << qMetaTypeId<Enums::Status>() << QStringLiteral("(i)");
    QTest::newRow("UpdateError") << qMetaTypeId<Enums::UpdateError>() << QStringLiteral("(i)");
    QTest::newRow("MethodList") << qMetaTypeId<MethodList>() << QStringLiteral("a(i)");
}

void EnumsTest::signatures()
{
    QFETCH(int, typeId);
    QFETCH(QString, signature);
    QCOMPARE(QString::fromLatin1(QDBusMetaType::typeToSignature(typeId)), signature);
}

void EnumsTest::aliases_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<int>("typeId");

    const int method = qMetaTypeId<Enums::Method>();
    const int status = qMetaTypeId<Enums::Status>();
    const int error = qMetaTypeId<Enums::UpdateError>();
    const int list = qMetaTypeId<MethodList>();
    QTest::newRow("Method") << QByteArray("Method") << method;
    QTest::newRow("Enums::Method") << QByteArray("Enums::Method") << method;
    QTest::newRow("Kestrune::Enums::Method") << QByteArray("Kestrune::Enums::Method") << method;
    QTest::newRow("Status") << QByteArray("Status") << status;
    QTest::newRow("Enums::Status") << QByteArray("Enums::Status") << status;
    QTest::newRow("Kestrune::Enums::Status") << QByteArray("Kestrune::Enums::Status") << status;
    QTest::newRow("UpdateError") << QByteArray("UpdateError") << error;
    QTest::newRow("Enums::UpdateError") << QByteArray("Enums::UpdateError") << error;
    QTest::newRow("Kestrune::Enums::UpdateError") << QByteArray("Kestrune::Enums::UpdateError") << error;
    QTest::newRow("MethodList") << QByteArray("MethodList") << list;
    QTest::newRow("Kestrune::MethodList") << QByteArray("Kestrune::MethodList") << list;
}

// Signal and slot signatures spell the types in all of these ways; a missing
// alias breaks queued connections and string-based connects at run time.
void EnumsTest::aliases()
{
    QFETCH(QByteArray, name);
    QFETCH(int, typeId);
    // QMetaType::type returns 0 for a name never registered, which would then differ from the real
    // id.
    QCOMPARE(QMetaType::type(name.constData()), typeId);
}

void EnumsTest::debugNames()
{
    QString text;
    // Streaming into a QDebug built on a QString collects the text. The enumerator names, not
    // their numbers, must appear, and qPrintable shows the text on failure.
    QDebug(&text) << Enums::Status::Downloading << Enums::Method::ResetUpdate << Enums::UpdateError::LowBattery;
    QVERIFY2(text.contains(QLatin1String("Downloading")), qPrintable(text));
    QVERIFY2(text.contains(QLatin1String("ResetUpdate")), qPrintable(text));
    QVERIFY2(text.contains(QLatin1String("LowBattery")), qPrintable(text));
}

QTEST_GUILESS_MAIN(EnumsTest)
#include "enumstest.moc"
