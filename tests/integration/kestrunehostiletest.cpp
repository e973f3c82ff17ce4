#include "daemonprocess.h"
#include "filehash.h"
#include "hostcommand.h"
#include "kestrunebus.h"
#include "kestrunesignals.h"
#include "releaseserver.h"
#include "ssuconfig.h"

#include <QElapsedTimer>
#include <QtTest>

// Reset-update downloads through the bus against a release server that
// answers the way an attacker or a broken network would: framing tricks
// that smuggle a second answer onto a kept-alive connection, numbers that do
// not fit, answers that never end or never come, and a host whose IPv6 side
// swallows every packet. Whatever arrives, the file on the device holds only
// bytes of the real image, in their place, and the daemon keeps answering.
class KestruneHostileTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void hostileAnswers_data();
    void hostileAnswers();
    void closedWithoutAnswer_data();
    void closedWithoutAnswer();
    void neverAnswered();
    void endlessInterimAnswers();
    void oneByteASecond();
    void brokenIpv6Side();
    void certificateForAnotherHost_data();
    void certificateForAnotherHost();
    void platformFieldWithLineBreak();

private:
    static int status();
    static QString imagePath();
    // The metadata and the image (a file of that many MiB) with the GET
    // misbehaving as options say; the HEAD stays honest.
    void serve(int imageMiB, const QJsonObject &options = {}, const QJsonObject &metadataOptions = {});
    QString image(int imageMiB) const;
    void checkAndPrepare();
    // Download through the bus and wait for its end: "finished", or
    // "error CODE: DETAILS", or "nothing" when neither came in time.
    QString download(int timeoutMs = 60000);
    int imageGets() const;
    // The downloaded file holds a beginning of the image and nothing else.
    static bool isPrefixOf(const QString &partial, const QString &whole);
    static void writePartial(const QString &source, qint64 size);

    ReleaseServer m_server;
    std::unique_ptr<DaemonProcess> m_daemon;
    std::unique_ptr<KestruneSignals> m_signals;
    bool m_networkChanged = false;
};

namespace {
const QString Version = QStringLiteral("5.0.0.20");
const QString Feature = QStringLiteral("tablet");
const QString DownloadedArchive = QStringLiteral("/home/.system-updates/images/tablet-5.0.0.20.tar.gz");
const QString VendorDataDir = QStringLiteral("/home/.system-updates/vendor-data");
const QString VendorPath = QStringLiteral("/vendor/data.img");
const QString Hosts = QStringLiteral("/etc/hosts");
const QString SavedHosts = QStringLiteral("/tmp/hosts.hostile-test");
// Documentation prefix: ranked before IPv4 by the resolver, unlike a ULA.
const QString DeadIpv6 = QStringLiteral("2001:db8::1");
// Without an address of each family beside the loopback ones, a resolver
// asked for the families in use (AI_ADDRCONFIG) would offer IPv6 alone.
const QString DeviceIpv4 = QStringLiteral("192.0.2.1");
constexpr qint64 MiB = 1048576;
} // namespace

int KestruneHostileTest::status()
{
    return KestruneBus::readEnum(KestruneBus::propertyValue(QStringLiteral("status")));
}

QString KestruneHostileTest::imagePath()
{
    return QStringLiteral("/images/%1/kovra-one/%2/image.tar.gz").arg(Version, Feature);
}

QString KestruneHostileTest::image(int imageMiB) const
{
    return QStringLiteral("/tmp/hostile-image-%1.bin").arg(imageMiB);
}

void KestruneHostileTest::serve(int imageMiB, const QJsonObject &options, const QJsonObject &metadataOptions)
{
    QJsonObject imageOptions = options;
    imageOptions.insert(QStringLiteral("ranges"), QStringLiteral("bytes"));
    m_server.reset(
        {{QStringLiteral("/metav2/"),
          ReleaseServer::file(qEnvironmentVariable("TESTDATA") + QStringLiteral("/reset-update/metav2.json"), metadataOptions)},
         {imagePath(), ReleaseServer::file(image(imageMiB), imageOptions)},
         {VendorPath, ReleaseServer::file(image(3), {{QStringLiteral("ranges"), QStringLiteral("bytes")}})}});
}

bool KestruneHostileTest::isPrefixOf(const QString &partial, const QString &whole)
{
    QFile part(partial);
    QFile all(whole);
    if (!part.open(QIODevice::ReadOnly) || !all.open(QIODevice::ReadOnly))
        return false;
    const QByteArray data = part.readAll();
    return data == all.read(data.size());
}

void KestruneHostileTest::writePartial(const QString &source, qint64 size)
{
    QVERIFY(QDir().mkpath(QFileInfo(DownloadedArchive).path()));
    QFile from(source);
    QFile to(DownloadedArchive);
    QVERIFY(from.open(QIODevice::ReadOnly));
    QVERIFY(to.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(to.write(from.read(size)), size);
}

void KestruneHostileTest::initTestCase()
{
    QVERIFY(m_server.start());
    for (int size : {3, 12})
        QVERIFY(HostCommand::shell(QStringLiteral("head -c %1 /dev/urandom >%2").arg(size * MiB).arg(image(size))));
}

void KestruneHostileTest::init()
{
    SsuConfig::clear();
    SsuConfig::setDevice(QStringLiteral("kovra-one"), QStringLiteral("4.5.0.19"), ReleaseServer::releaseHost());
    SsuConfig::addFeature(QStringLiteral("tablet.ini"), Feature);
    QVERIFY(QDir(QStringLiteral("/home/.system-updates")).removeRecursively());
    m_daemon = KestruneBus::start();
    QVERIFY(m_daemon);
    m_signals = std::make_unique<KestruneSignals>();
}

void KestruneHostileTest::cleanup()
{
    if (QTest::currentTestFailed() && m_daemon)
        qDebug().noquote() << "daemon log:" << m_daemon->log().right(3000);
    m_signals.reset();
    m_daemon.reset();
    QVERIFY(waitForNameGone(KestruneBus::service(), 10000));
    if (m_networkChanged) {
        m_networkChanged = false;
        HostCommand::run(QStringLiteral("nft"), {QStringLiteral("delete"), QStringLiteral("table"), QStringLiteral("inet"),
                                                 QStringLiteral("hostile")});
        HostCommand::run(QStringLiteral("ip"), {QStringLiteral("-6"), QStringLiteral("addr"), QStringLiteral("del"),
                                                DeadIpv6 + QStringLiteral("/128"), QStringLiteral("dev"), QStringLiteral("lo")});
        HostCommand::run(QStringLiteral("ip"), {QStringLiteral("addr"), QStringLiteral("del"), DeviceIpv4 + QStringLiteral("/32"),
                                                QStringLiteral("dev"), QStringLiteral("lo")});
        if (QFile::exists(SavedHosts)) {
            QFile::remove(Hosts);
            QFile::rename(SavedHosts, Hosts);
        }
    }
}

void KestruneHostileTest::checkAndPrepare()
{
    KestruneBus::call(QStringLiteral("Check"), {QStringLiteral("latest"), true});
    QTRY_VERIFY_WITH_TIMEOUT(KestruneBus::propertyValue(QStringLiteral("size")).toLongLong() > 0, 20000);
    QTRY_COMPARE(status(), 0);
}

QString KestruneHostileTest::download(int timeoutMs)
{
    m_signals->clear();
    KestruneBus::call(QStringLiteral("Download"));
    (void)QTest::qWaitFor([&] { return KestruneBus::propertyValue(QStringLiteral("isDownloaded")).toBool()
                                       || !m_signals->errors().isEmpty(); },
                          timeoutMs);
    if (!m_signals->errors().isEmpty()) {
        const QPair<int, QString> error = m_signals->errors().constFirst();
        return QStringLiteral("error %1: %2").arg(error.first).arg(error.second);
    }
    if (KestruneBus::propertyValue(QStringLiteral("isDownloaded")).toBool())
        return QStringLiteral("finished");
    return QStringLiteral("nothing");
}

int KestruneHostileTest::imageGets() const
{
    int gets = 0;
    for (const ReleaseServer::Request &request : m_server.requestDetails())
        gets += request.method == QLatin1String("GET") && request.url.endsWith(imagePath());
    return gets;
}

void KestruneHostileTest::hostileAnswers_data()
{
    QTest::addColumn<QJsonObject>("misbehaviour");
    QTest::addColumn<int>("imageMiB");
    QTest::addColumn<qint64>("onDisk");
    // Refused outright; otherwise the download may also complete, when
    // what the server sent holds the true bytes.
    QTest::addColumn<bool>("refused");
    // GETs of the image at most: none is asked again in a loop, and what
    // was on disk is not thrown away and fetched once more.
    QTest::addColumn<int>("maxGets");

    // The first range (10 MiB and a byte) is followed on its connection by
    // a 206 for the start of the second one.
    QTest::newRow("second Transfer-Encoding line")
        << QJsonObject{{QStringLiteral("smuggle"), QStringLiteral("transferEncoding")}} << 12 << qint64(0) << false << 3;
    QTest::newRow("bare CR in a chunk-size line")
        << QJsonObject{{QStringLiteral("smuggle"), QStringLiteral("bareCR")}} << 12 << qint64(0) << false << 3;
    // Read as a 64-bit number it wraps, to 0 for a download from the start.
    QTest::newRow("Content-Range start of 23 digits")
        << QJsonObject{{QStringLiteral("contentRange"), QStringLiteral("bytes 10000000000000000000000-{end}/{size}")}} << 3
        << qint64(0) << true << 1;
    QTest::newRow("206 starting after the asked start")
        << QJsonObject{{QStringLiteral("rangeOffset"), 4096}} << 3 << MiB << true << 1;
    QTest::newRow("206 one byte beyond the download size, resumed")
        << QJsonObject{{QStringLiteral("extraBytes"), 1}} << 3 << MiB << false << 1;
    // Nothing in the head gives it away: only the download size does.
    QTest::newRow("206 one byte beyond the download size, total unknown")
        << QJsonObject{{QStringLiteral("extraBytes"), 1}, {QStringLiteral("contentRange"), QStringLiteral("bytes {start}-{end}/*")}}
        << 3 << MiB << false << 1;
    QTest::newRow("206 without a body")
        << QJsonObject{{QStringLiteral("emptyBody"), 206}} << 3 << MiB << true << 1;
    // No length to compare with the range: only what arrived tells.
    QTest::newRow("206 with an empty chunked body")
        << QJsonObject{{QStringLiteral("emptyBody"), 206}, {QStringLiteral("chunked"), true}} << 3
        << MiB << true << 1;
    QTest::newRow("200 without a body")
        << QJsonObject{{QStringLiteral("emptyBody"), 200}} << 3 << MiB << true << 1;
}

void KestruneHostileTest::hostileAnswers()
{
    QFETCH(QJsonObject, misbehaviour);
    QFETCH(int, imageMiB);
    QFETCH(qint64, onDisk);
    QFETCH(bool, refused);
    QFETCH(int, maxGets);

    if (onDisk > 0)
        writePartial(image(imageMiB), onDisk);
    serve(imageMiB, misbehaviour);
    checkAndPrepare();
    QCOMPARE(KestruneBus::propertyValue(QStringLiteral("size")).toLongLong(), imageMiB * MiB);

    const QString result = download();
    qDebug() << "outcome:" << result << "after" << imageGets() << "GETs";
    QVERIFY2(result == QLatin1String("finished") || result.startsWith(QLatin1String("error 2: ")), qPrintable(result));
    QVERIFY(imageGets() <= maxGets);
    QTRY_COMPARE(status(), 0);
    QVERIFY(QFileInfo(DownloadedArchive).size() <= imageMiB * MiB);
    QVERIFY(isPrefixOf(DownloadedArchive, image(imageMiB)));
    if (result == QLatin1String("finished"))
        QCOMPARE(fileSha256(DownloadedArchive), fileSha256(image(imageMiB)));
    if (refused) {
        QVERIFY2(result.startsWith(QLatin1String("error 2: ")), qPrintable(result));
        QVERIFY(QFileInfo(DownloadedArchive).size() <= onDisk);
    }

    // From an honest server the next Download completes what is there.
    serve(imageMiB);
    QCOMPARE(download(), QStringLiteral("finished"));
    QCOMPARE(fileSha256(DownloadedArchive), fileSha256(image(imageMiB)));
}

void KestruneHostileTest::closedWithoutAnswer_data()
{
    QTest::addColumn<bool>("keptAlive");
    QTest::addColumn<int>("gets");

    // The server may have let the idle connection go just as the request
    // went out: asked once more, on a new connection.
    QTest::newRow("kept-alive connection: asked once more") << true << 2;
    // A new connection that takes the request and closes has answered.
    QTest::newRow("new connection: not asked again") << false << 1;
}

void KestruneHostileTest::closedWithoutAnswer()
{
    QFETCH(bool, keptAlive);
    QFETCH(int, gets);

    QJsonObject misbehaviour{{QStringLiteral("drop"), true}};
    QJsonObject metadata;
    if (!keptAlive) {
        misbehaviour.insert(QStringLiteral("closeAfter"), QStringLiteral("announced"));
        metadata.insert(QStringLiteral("closeAfter"), QStringLiteral("announced"));
    }
    serve(3, misbehaviour, metadata);
    checkAndPrepare();
    QVERIFY2(download().startsWith(QLatin1String("error 2: ")), qPrintable(m_daemon->log().right(2000)));
    QCOMPARE(imageGets(), gets);
    QTRY_COMPARE(status(), 0);
    QVERIFY(QFileInfo(DownloadedArchive).size() == 0);
}

void KestruneHostileTest::neverAnswered()
{
    serve(3);
    checkAndPrepare();
    writePartial(image(3), MiB);
    m_server.reset({{imagePath(), ReleaseServer::hang()}});
    // The stall limit counts from the request: 30 s. The low-speed floor
    // would end it too, but only after a minute.
    QElapsedTimer timer;
    timer.start();
    const QString result = download(120000);
    qDebug() << "outcome:" << result << "after" << timer.elapsed() << "ms";
    QVERIFY2(result.startsWith(QLatin1String("error 2: ")), qPrintable(result));
    QVERIFY2(timer.elapsed() < 50000, qPrintable(result));
    QCOMPARE(imageGets(), 1);
    QTRY_COMPARE(status(), 0);
    QCOMPARE(QFileInfo(DownloadedArchive).size(), MiB);
}

void KestruneHostileTest::endlessInterimAnswers()
{
    serve(3, {{QStringLiteral("interim"), true}});
    checkAndPrepare();
    m_signals->clear();
    KestruneBus::call(QStringLiteral("Download"));
    QTRY_COMPARE_WITH_TIMEOUT(imageGets(), 1, 15000);

    // Every call is heard while the answers pour in. How long each took is
    // for the log: the machine may be loaded by anything else.
    qint64 slowest = 0;
    for (int i = 0; i < 10; ++i) {
        QElapsedTimer timer;
        timer.start();
        for (const char *property : {"status", "downloadedSize"}) {
            QDBusMessage message = QDBusMessage::createMethodCall(KestruneBus::service(), KestruneBus::path(),
                                                                  QStringLiteral("org.freedesktop.DBus.Properties"),
                                                                  QStringLiteral("Get"));
            message.setArguments({KestruneBus::interface(), QLatin1String(property)});
            const QDBusMessage reply = QDBusConnection::systemBus().call(message, QDBus::Block, 10000);
            QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
        }
        slowest = qMax(slowest, timer.elapsed());
    }
    qDebug() << "slowest pair of property calls under the flood:" << slowest << "ms";

    KestruneBus::call(QStringLiteral("CancelDownload"));
    QTRY_COMPARE_WITH_TIMEOUT(status(), 0, 20000);
    QCOMPARE(QFileInfo(DownloadedArchive).size(), qint64(0));
}

void KestruneHostileTest::oneByteASecond()
{
    serve(3, {{QStringLiteral("drip"), true}});
    checkAndPrepare();
    QElapsedTimer timer;
    timer.start();
    // Slower than 1 KiB/s over a minute ends it; each byte restarts the
    // stall limit of 30 s, so that must not be what ends it.
    const QString result = download(150000);
    qDebug() << "outcome:" << result << "after" << timer.elapsed() << "ms";
    QVERIFY2(result.startsWith(QLatin1String("error 2: ")), qPrintable(result));
    QVERIFY2(timer.elapsed() >= 45000, qPrintable(result));
    QTRY_COMPARE(status(), 0);
    // What came stays for the next Download.
    QVERIFY(QFileInfo(DownloadedArchive).size() > 0);
    QVERIFY(isPrefixOf(DownloadedArchive, image(3)));
}

void KestruneHostileTest::brokenIpv6Side()
{
    m_networkChanged = true;
    QVERIFY(QFile::copy(Hosts, SavedHosts));
    QVERIFY(HostCommand::shell(
        QStringLiteral("ip -6 addr add %1/128 dev lo && ip addr add %5/32 dev lo && nft add table inet hostile && "
                       "nft add chain inet hostile output '{ type filter hook output priority 0; }' && "
                       "nft add rule inet hostile output ip6 daddr %1 drop && "
                       "{ echo '%1 %2'; cat %3; } >%4")
            .arg(DeadIpv6, ReleaseServer::releaseHost(), SavedHosts, Hosts, DeviceIpv4)));
    // The dead side comes first, and it swallows a connection attempt
    // rather than refusing it.
    const CommandResult lookup = HostCommand::run(QStringLiteral("getent"), {QStringLiteral("ahosts"), ReleaseServer::releaseHost()});
    QVERIFY2(lookup.output.startsWith(DeadIpv6 + QLatin1Char(' ')), qPrintable(lookup.output));
    QVERIFY2(lookup.output.contains(QLatin1String("127.0.0.1")), qPrintable(lookup.output));
    const CommandResult attempt = HostCommand::run(
        QStringLiteral("timeout"), {QStringLiteral("2"), QStringLiteral("bash"), QStringLiteral("-c"),
                                    QStringLiteral("exec 3<>/dev/tcp/%1/443").arg(DeadIpv6)});
    QCOMPARE(attempt.exitCode, 124);

    // Every request on a connection of its own, so each one has to find
    // the working side.
    const QJsonObject close{{QStringLiteral("closeAfter"), QStringLiteral("announced")}};
    serve(3, close, close);
    QElapsedTimer timer;
    timer.start();
    checkAndPrepare();
    QCOMPARE(download(), QStringLiteral("finished"));
    qDebug() << "check and download took" << timer.elapsed() << "ms";
    QCOMPARE(fileSha256(DownloadedArchive), fileSha256(image(3)));
    // Well short of the 30 s that waiting out the dead side would take.
    QVERIFY2(timer.elapsed() < 20000, qPrintable(QString::number(timer.elapsed())));
}

void KestruneHostileTest::certificateForAnotherHost_data()
{
    QTest::addColumn<QString>("host");

    // Signed by a CA the device trusts, for releases.kovra.test only.
    QTest::newRow("another name of the same server") << "mirror.kovra.test";
    QTest::newRow("its address") << "127.0.0.1";
}

void KestruneHostileTest::certificateForAnotherHost()
{
    QFETCH(QString, host);

    m_networkChanged = true;
    QVERIFY(QFile::copy(Hosts, SavedHosts));
    QVERIFY(HostCommand::shell(QStringLiteral("{ cat %1; echo '127.0.0.1 mirror.kovra.test'; } >%2").arg(SavedHosts, Hosts)));
    serve(3);
    checkAndPrepare();
    const QStringList before = m_server.requests();

    m_signals->clear();
    KestruneBus::call(QStringLiteral("DownloadVendorData"), {QStringLiteral("https://%1%2").arg(host, VendorPath)});
    QTRY_VERIFY_WITH_TIMEOUT(!m_signals->errors().isEmpty()
                                 || KestruneBus::propertyValue(QStringLiteral("isVendorDataDownloaded")).toBool(),
                             40000);
    QCOMPARE(m_signals->errors().size(), 1);
    QCOMPARE(m_signals->errors().constFirst().first, 2);
    QTRY_COMPARE(status(), 0);
    QVERIFY(!KestruneBus::propertyValue(QStringLiteral("isVendorDataDownloaded")).toBool());
    // Refused in the handshake: no request reached the server.
    QCOMPARE(m_server.requests(), before);
    QCOMPARE(QDir(VendorDataDir).entryList(QDir::Files), QStringList());
}

void KestruneHostileTest::platformFieldWithLineBreak()
{
    // The platform's configuration is not the daemon's to trust: a line
    // break in a value must not start a header of its own. The request may
    // go without the field, or not at all.
    SsuConfig::setSsu(QStringLiteral("registered"), true);
    SsuConfig::setSsu(QStringLiteral("credentials-default/username"), QStringLiteral("user"));
    SsuConfig::setSsu(QStringLiteral("credentials-default/password"), QStringLiteral("secret"));
    SsuConfig::setSsu(QStringLiteral("sslClientCertAuth"), true);
    SsuConfig::setSsu(QStringLiteral("sslClientCertificate"), QStringLiteral("/etc/ssu/client.pem\r\nX-Injected: cert"));
    SsuConfig::setSsu(QStringLiteral("sslClientKey"), QStringLiteral("/etc/ssu/client.key\nX-Injected: key"));
    serve(3);
    KestruneBus::call(QStringLiteral("Check"), {QStringLiteral("latest"), true});
    QTRY_VERIFY_WITH_TIMEOUT(KestruneBus::propertyValue(QStringLiteral("size")).toLongLong() > 0
                                 || !m_signals->errors().isEmpty(),
                             20000);
    QTRY_COMPARE(status(), 0);
    if (m_signals->errors().isEmpty()) {
        QCOMPARE(download(), QStringLiteral("finished"));
        QCOMPARE(fileSha256(DownloadedArchive), fileSha256(image(3)));
        QVERIFY(imageGets() > 0);
    } else {
        QCOMPARE(m_signals->errors().constFirst().first, 2);
        // Refused before it was sent.
        for (const QString &request : m_server.requests())
            QVERIFY2(!request.endsWith(imagePath()), qPrintable(request));
    }

    for (const ReleaseServer::Request &request : m_server.requestDetails()) {
        QVERIFY2(!request.headers.contains(QStringLiteral("x-injected")), qPrintable(request.method + QLatin1Char(' ') + request.url));
        if (request.url.endsWith(imagePath()))
            QCOMPARE(request.headers.value(QStringLiteral("authorization")), QStringLiteral("Basic dXNlcjpzZWNyZXQ="));
    }
}

QTEST_GUILESS_MAIN(KestruneHostileTest)
#include "kestrunehostiletest.moc"
