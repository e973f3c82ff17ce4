// The rules of the extra request headers file, applied to one URL.

#include "extraheaders.h"

#include <QtTest>

using Kestrune::ResetUpdates::ExtraHeaders;

using Headers = QList<QPair<QByteArray, QByteArray>>;

// Each row feeds a headers.json text, the header list expected for Url, and any debug message the
// rules must log.
class ExtraHeadersTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void forUrl_data();
    void forUrl();
};

namespace {
const QString Url = QStringLiteral("https://releases.kovra.test/images/5.0.0.20/kovra-one/tablet/image.tar.gz");
} // namespace

void ExtraHeadersTest::forUrl_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<Headers>("expected");
    QTest::addColumn<QString>("message");

    // The expected list orders a rule's headers by name, so B then A in the file comes back as A
    // then B.
    QTest::newRow("contains")
        << QByteArray(R"([{"matchCriteria": "contains", "matchValue": "kovra-one", "headers": {"B": "2", "A": "1"}}])")
        << Headers{{"A", "1"}, {"B", "2"}} << QString();
    QTest::newRow("contains is case-sensitive")
        << QByteArray(R"([{"matchCriteria": "contains", "matchValue": "KOVRA", "headers": {"A": "1"}}])") << Headers{}
        << QString();
    QTest::newRow("regexp, unanchored")
        << QByteArray(R"([{"matchCriteria": "regexp", "matchValue": "kovra-[a-z]+/tab", "headers": {"A": "1"}}])")
        << Headers{{"A", "1"}} << QString();
    QTest::newRow("caret with regexp matches the start")
        << QByteArray(R"([{"matchCriteria": "regexp", "matchValue": "^https://", "headers": {"A": "1"}}])")
        << Headers{{"A", "1"}} << QString();
    QTest::newRow("caret with contains looks for a caret")
        << QByteArray(R"([{"matchCriteria": "contains", "matchValue": "^https://", "headers": {"A": "1"}}])")
        << Headers{} << QString();
    // A pattern that fails to compile matches nothing and, as the empty message column shows, logs
    // nothing.
    QTest::newRow("regexp that does not compile")
        << QByteArray(R"([{"matchCriteria": "regexp", "matchValue": "(", "headers": {"A": "1"}}])") << Headers{}
        << QString();
    // The headers of every matching rule are joined in file order, and a repeated name is kept
    // twice.
    QTest::newRow("both rules apply, the later last")
        << QByteArray(R"([{"matchCriteria": "contains", "matchValue": "images", "headers": {"A": "first"}},
                         {"matchCriteria": "regexp", "matchValue": "gz$", "headers": {"A": "second"}}])")
        << Headers{{"A", "first"}, {"A", "second"}} << QString();
    QTest::newRow("object instead of array") << QByteArray(R"({"matchCriteria": "contains"})") << Headers{}
                                             << QString();
    QTest::newRow("invalid JSON") << QByteArray("[{") << Headers{} << QStringLiteral("invalid headers.json");
    QTest::newRow("empty criteria")
        << QByteArray(R"([{"matchValue": "x", "headers": {"A": "1"}}])") << Headers{}
        << QStringLiteral("got empty matchCriteria in headers.json, ignoring");
    QTest::newRow("empty match value")
        << QByteArray(R"([{"matchCriteria": "contains", "matchValue": 7, "headers": {"A": "1"}}])") << Headers{}
        << QStringLiteral("got empty matchValue in headers.json, ignoring");
    QTest::newRow("criteria in other letter case")
        << QByteArray(R"([{"matchCriteria": "Contains", "matchValue": "x", "headers": {"A": "1"}}])") << Headers{}
        << QStringLiteral("got unknown matchCriteria (Contains) in headers.json, ignoring");
    // A non-object entry and a rule without headers add nothing, and a number value is sent as an
    // empty string.
    QTest::newRow("no headers, number value, non-object rule")
        << QByteArray(R"([1, {"matchCriteria": "contains", "matchValue": "images"},
                         {"matchCriteria": "contains", "matchValue": "images", "headers": {"N": 5}}])")
        << Headers{{"N", ""}} << QString();
    // A value with CR LF, a name with a space and an empty name are dropped, while the valid pairs
    // of the same rule stay.
    QTest::newRow("line breaks and bad names are not sent")
        << QByteArray(R"([{"matchCriteria": "contains", "matchValue": "images",
                          "headers": {"X-Split": "a\r\nInjected: yes", "Bad Name": "1", "": "2", "Ok": "3"}}])")
        << Headers{{"Ok", "3"}} << QStringLiteral("got invalid header in headers.json, ignoring");
}

void ExtraHeadersTest::forUrl()
{
    QFETCH(QByteArray, json);
    QFETCH(Headers, expected);
    QFETCH(QString, message);

    // The message is escaped so it matches literally. QtTest fails the test when an ignored
    // message never arrives.
    if (!message.isEmpty())
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QRegularExpression::escape(message)));
    // QCOMPARE on the list checks order and duplicates as well as content.
    QCOMPARE(ExtraHeaders::forUrl(json, Url), expected);
}

QTEST_GUILESS_MAIN(ExtraHeadersTest)
#include "extraheaderstest.moc"
