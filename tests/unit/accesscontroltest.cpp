#include "sailfishaccesscontrol.h"

#include <QtTest>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

// Answers from the system's group database: root's primary group, a group
// root is not in, and names or users that do not exist.
class AccessControlTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void hasGroup_data();
    void hasGroup();
};

void AccessControlTest::hasGroup_data()
{
    QTest::addColumn<uint>("uid");
    QTest::addColumn<QByteArray>("group");
    QTest::addColumn<bool>("expected");

    const struct group *rootGroup = getgrgid(0);
    QVERIFY(rootGroup);
    QTest::newRow("primary group") << 0u << QByteArray(rootGroup->gr_name) << true;
    QTest::newRow("unknown group") << 0u << QByteArray("no-such-group-here") << false;
    QTest::newRow("empty group name") << 0u << QByteArray() << false;
    QTest::newRow("unknown user") << 4000000000u << QByteArray(rootGroup->gr_name) << false;

    // nogroup exists on every Debian system and has no members.
    if (getgrnam("nogroup"))
        QTest::newRow("not a member") << 0u << QByteArray("nogroup") << false;
}

void AccessControlTest::hasGroup()
{
    QFETCH(uint, uid);
    QFETCH(QByteArray, group);
    QFETCH(bool, expected);
    QCOMPARE(sailfish_access_control_hasgroup(uid, group.isNull() ? "" : group.constData()), expected);
}

QTEST_GUILESS_MAIN(AccessControlTest)
#include "accesscontroltest.moc"
