#include "daemonprocess.h"
#include "grellonbus.h"

#include <QtTest>

#include <sys/stat.h>

// The extra request headers file that the root proxy writes for the
// update daemon's downloader.
class GrellonSsuTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void storesTextAsGiven_data();
    void storesTextAsGiven();
    void replacesFileInOneStep();
    void failedWriteIsReported_data();
    void failedWriteIsReported();

private:
    static QDBusMessage setExtraHeaders(const QString &json);
    static QByteArray headersFile();

    std::unique_ptr<DaemonProcess> m_daemon;
};

namespace {
const QString HeadersDir = QStringLiteral("/etc/ssu");
const QString HeadersFile = QStringLiteral("/etc/ssu/headers.json");
} // namespace

void GrellonSsuTest::init()
{
    QVERIFY(QDir(HeadersDir).removeRecursively());
    QVERIFY(QDir().mkpath(HeadersDir));
    m_daemon = GrellonBus::start();
    QVERIFY(m_daemon);
}

void GrellonSsuTest::cleanup()
{
    QVERIFY(GrellonBus::stop(m_daemon));
}

QDBusMessage GrellonSsuTest::setExtraHeaders(const QString &json)
{
    return GrellonBus::call(QStringLiteral("Ssu"), QStringLiteral("setExtraHeaders"), {json});
}

QByteArray GrellonSsuTest::headersFile()
{
    QFile file(HeadersFile);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("no file");
}

void GrellonSsuTest::storesTextAsGiven_data()
{
    QTest::addColumn<QString>("text");

    QTest::newRow("rules") << QStringLiteral("[{\"matchCriteria\": \"contains\", \"matchValue\": \"/images/\", "
                                             "\"headers\": {\"X-Device-Token\": \"abc\"}}]");
    // The downloader, not the proxy, decides what the text is worth.
    QTest::newRow("not JSON") << QStringLiteral("{ this is not json");
    QTest::newRow("empty") << QString();
    QTest::newRow("non-ASCII header value")
        << QStringLiteral("[{\"matchCriteria\": \"regexp\", \"matchValue\": \"^https://\", "
                          "\"headers\": {\"X-Owner\": \"J\u00fcrgen \u015c\"}}]");
}

void GrellonSsuTest::storesTextAsGiven()
{
    QFETCH(QString, text);

    QFile old(HeadersFile);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("[{\"matchCriteria\": \"contains\", \"matchValue\": \"previous\", \"headers\": {}}]");
    old.close();

    const QDBusMessage reply = setExtraHeaders(text);
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    QCOMPARE(headersFile(), text.toUtf8());
    // Nothing is left beside the file.
    QCOMPARE(QDir(HeadersDir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("headers.json")});
}

void GrellonSsuTest::replacesFileInOneStep()
{
    const QByteArray previous = "[{\"matchCriteria\": \"contains\", \"matchValue\": \"a\", \"headers\": {}}]";
    QFile reader(HeadersFile);
    QVERIFY(reader.open(QIODevice::WriteOnly));
    reader.write(previous);
    reader.close();
    QVERIFY(reader.open(QIODevice::ReadOnly));
    struct stat before;
    QCOMPARE(::stat("/etc/ssu/headers.json", &before), 0);

    QCOMPARE(setExtraHeaders(QStringLiteral("[]")).type(), QDBusMessage::ReplyMessage);

    // A reader that opened the file before the write still reads the whole
    // previous text; the name now leads to a new file with the new text.
    QCOMPARE(reader.readAll(), previous);
    struct stat after;
    QCOMPARE(::stat("/etc/ssu/headers.json", &after), 0);
    QVERIFY(after.st_ino != before.st_ino);
    QCOMPARE(headersFile(), QByteArray("[]"));
}

void GrellonSsuTest::failedWriteIsReported_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::newRow("no /etc/ssu") << "no directory";
    QTest::newRow("a directory in the way") << "directory in the way";
    QTest::newRow("disk full") << "disk full";
}

void GrellonSsuTest::failedWriteIsReported()
{
    QFETCH(QString, scenario);

    QStringList leftBehind;
    if (scenario == QLatin1String("no directory")) {
        QVERIFY(QDir(HeadersDir).removeRecursively());
    } else if (scenario == QLatin1String("disk full")) {
        // The write only fails when its data reaches the file system; the
        // previous rules must stay readable.
        QVERIFY(QProcess::execute(QStringLiteral("/bin/sh"), {QStringLiteral("-c"),
            QStringLiteral("mount -t tmpfs -o size=16k ssu /etc/ssu && echo -n old > /etc/ssu/headers.json && "
                           "dd if=/dev/zero of=/etc/ssu/filler bs=4k 2>/dev/null; true")}) == 0);
        leftBehind << QStringLiteral("filler") << QStringLiteral("headers.json");
    } else {
        QVERIFY(QDir().mkpath(HeadersFile + QStringLiteral("/keep")));
        leftBehind << QStringLiteral("headers.json");
    }

    const QDBusMessage reply = setExtraHeaders(QStringLiteral("[]"));
    QCOMPARE(reply.type(), QDBusMessage::ErrorMessage);
    QCOMPARE(reply.errorName(), QStringLiteral("org.freedesktop.DBus.Error.Failed"));
    QCOMPARE(reply.errorMessage(), QStringLiteral("Could not write the extra headers file"));
    QTRY_VERIFY2(m_daemon->log().contains(QLatin1String("Could not write \"/etc/ssu/headers.json\"")),
                 qPrintable(m_daemon->log()));
    QCOMPARE(QDir(HeadersDir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), leftBehind);
    if (scenario == QLatin1String("disk full")) {
        QCOMPARE(headersFile(), QByteArray("old"));
        QProcess::execute(QStringLiteral("umount"), {HeadersDir});
    } else {
        QVERIFY(QDir(HeadersFile + QStringLiteral("/keep")).exists() == !leftBehind.isEmpty());
    }
}

QTEST_GUILESS_MAIN(GrellonSsuTest)
#include "grellonssutest.moc"
