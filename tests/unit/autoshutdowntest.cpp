#include "autoshutdown.h"

#include <QtTest>

// Counting users holds the proxy's countdown; the last user gone starts a
// full one again.
class AutoShutdownTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void countsUsers_data();
    void countsUsers();
    void instanceBelongsToApplication();
};

void AutoShutdownTest::countsUsers_data()
{
    QTest::addColumn<QString>("steps"); // "+" adds a user, "-" removes one
    QTest::addColumn<bool>("countingDown");
    QTest::addColumn<bool>("confused");

    QTest::newRow("nobody") << "" << true << false;
    QTest::newRow("one user") << "+" << false << false;
    QTest::newRow("two users, one left") << "++-" << false << false;
    QTest::newRow("two users, both left") << "++--" << true << false;
    QTest::newRow("removed without user") << "-" << true << true;
    QTest::newRow("count clamped at zero") << "-+" << false << true;
}

void AutoShutdownTest::countsUsers()
{
    QFETCH(QString, steps);
    QFETCH(bool, countingDown);
    QFETCH(bool, confused);

    AutoShutdown shutdown;
    if (confused)
        QTest::ignoreMessage(QtWarningMsg, "autoshutdown confused on user count");
    for (const QChar step : steps) {
        if (step == QLatin1Char('+'))
            shutdown.addUser();
        else
            shutdown.removeUser();
    }
    // A coarse timer: the remaining time says whether it runs, not exactly
    // how long.
    if (countingDown)
        QVERIFY(shutdown.remainingTime() > 20000);
    else
        QCOMPARE(shutdown.remainingTime(), -1);
}

void AutoShutdownTest::instanceBelongsToApplication()
{
    AutoShutdown *instance = AutoShutdown::instance();
    QVERIFY(instance);
    QCOMPARE(instance->parent(), QCoreApplication::instance());
    QCOMPARE(AutoShutdown::instance(), instance);
}

QTEST_GUILESS_MAIN(AutoShutdownTest)
#include "autoshutdowntest.moc"
