/*
 * Integration tests that run the image Downloader and DocumentFetch against a local ReleaseServer
 * whose route can be told to misbehave: cut, stall, throttle, ignore ranges, hang or redirect.
 * Each test sets the route with serve or m_server.reset, which the tests expect to clear the
 * request log that ranges() and requestDetails() read back. The downloader is then driven through
 * prepare(), which sends the HEAD, and runDownload(), which sends the GETs. init gives every test
 * a fresh Downloader with spies on error and progress, an emptied download directory, a cleared
 * ssu config and no headers file. Results are checked by the Range headers sent, the size of the
 * partial file left behind, and a SHA-256 of the finished file compared against the random source
 * image.
 */
#include "documentfetch.h"
#include "downloader.h"
#include "filehash.h"
#include "hostcommand.h"
#include "releaseserver.h"
#include "ssuconfig.h"

#include <QSignalSpy>
#include <QtTest>

using Kestrune::Enums;
using Kestrune::ResetUpdates::DocumentFetch;
using Kestrune::ResetUpdates::Downloader;

// Lets the UpdateError argument of the error signal be read back out of the spies' QVariants with
// value<>().
Q_DECLARE_METATYPE(Kestrune::Enums::UpdateError)

// The image downloader against the device's release server, including one
// that misbehaves in every way a real server or network does.
class DownloaderTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void resumesInTenMiBRanges_data();
    void resumesInTenMiBRanges();
    void cutWhileFollowingRangeAsked();
    void connects_data();
    void connects();
    void completeFileNeedsNoGet();
    void withoutRanges_data();
    void withoutRanges();
    void recovers_data();
    void recovers();
    void fails_data();
    void fails();
    void stallGivesUp();
    void unansweredHeadGivesUp();
    void slowButMovingCompletes();
    void tooSlowGivesUp();
    void platformFieldWithLineBreak_data();
    void platformFieldWithLineBreak();
    void cancelKeepsPartialFile();
    void cancelWhilePreparing();
    void prepareAgainSendsHead();
    void zeroContentLength();
    void extraHeaders_data();
    void extraHeaders();
    void headersFileChangeBetweenChunks();
    void ssuHeaders_data();
    void ssuHeaders();
    void fullDisk();
    void fetchDocument_data();
    void fetchDocument();

private:
    QUrl url() const;
    // Routes the image path to a file with the given misbehaviours.
    void serve(const QString &file, const QJsonObject &options);
    // Fills the target file with size bytes: the start of the 40 MiB image when filler is 0,
    // otherwise size copies of filler.
    void writePartial(qint64 size, char filler = 0);
    // prepare() and wait; true on prepareFinished.
    bool prepare();
    // download() and wait for the end; the signal that ended it.
    QString runDownload(int timeoutMs = 30000);
    // Range header of every GET since the last route change, or "none" for a GET without one.
    QStringList ranges() const;
    static void writeHeadersFile(const QByteArray &json);

    // Local HTTPS release server; serve replaces its routes and its request log.
    ReleaseServer m_server;
    // Paths of the random 40 MiB and 3 MiB images that initTestCase writes once for all tests.
    QString m_image40;
    QString m_image3;
    // Recreated for each test in init and destroyed in cleanup, after the spies that watch it.
    std::unique_ptr<Downloader> m_downloader;
    // Spies on the current downloader's error and progress signals, rebuilt in init so their
    // counts start at zero.
    std::unique_ptr<QSignalSpy> m_errors;
    std::unique_ptr<QSignalSpy> m_progress;
};

namespace {
// The route served and the path in url(); the download lands in Target, which is DownloadDir
// joined with FileName.
const QString ImagePath = QStringLiteral("/images/image.tar.gz");
const QString DownloadDir = QStringLiteral("/home/.system-updates/images");
const QString FileName = QStringLiteral("image.tar.gz");
const QString Target = DownloadDir + QStringLiteral("/image.tar.gz");
// Per-URL header rules that the downloader reads; init removes the file and writeHeadersFile
// writes it.
const QString HeadersFile = QStringLiteral("/etc/ssu/headers.json");
// 2^20 bytes; sizes and expected Range offsets below are multiples of it, e.g. 15 * MiB =
// 15728640.
constexpr qint64 MiB = 1048576;
} // namespace

// Uses the host name the server's certificate is issued for, so the TLS check passes; connects
// shows that the bare address is refused.
QUrl DownloaderTest::url() const
{
    return QUrl(QStringLiteral("https://%1%2").arg(ReleaseServer::releaseHost(), ImagePath));
}

// Creates /etc/ssu if needed and replaces the rules file whole; a failed open or short write marks
// the calling test failed.
void DownloaderTest::writeHeadersFile(const QByteArray &json)
{
    QDir().mkpath(QStringLiteral("/etc/ssu"));
    QFile file(HeadersFile);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(json), qint64(json.size()));
}

// Registers UpdateError under the name used in the signal signature so QSignalSpy can record it,
// then starts the server.
void DownloaderTest::initTestCase()
{
    qRegisterMetaType<Kestrune::Enums::UpdateError>("Enums::UpdateError");
    QVERIFY(m_server.start());
    m_image40 = QStringLiteral("/tmp/image-40.bin");
    m_image3 = QStringLiteral("/tmp/image-3.bin");
    // Writes 41943040 and 3145728 random bytes; random content lets the SHA-256 comparisons catch
    // any misplaced or stale byte.
    QVERIFY(HostCommand::shell(QStringLiteral("head -c %1 /dev/urandom >%2 && head -c %3 /dev/urandom >%4")
                                   .arg(40 * MiB)
                                   .arg(m_image40)
                                   .arg(3 * MiB)
                                   .arg(m_image3)));
}

// Every test starts from a cleared ssu config, no headers file and an empty download directory, so
// no partial file from an earlier test gets resumed.
void DownloaderTest::init()
{
    SsuConfig::clear();
    QFile::remove(HeadersFile);
    QVERIFY(QDir(DownloadDir).removeRecursively());
    QVERIFY(QDir().mkpath(DownloadDir));
    // The first argument is the insecure flag, as connects shows; false keeps certificate checks
    // on.
    m_downloader = std::make_unique<Downloader>(false, 0);
    m_downloader->setDownloadDir(DownloadDir);
    QVERIFY(m_downloader->setDownloadFile(FileName));
    m_errors = std::make_unique<QSignalSpy>(m_downloader.get(), &Downloader::error);
    m_progress = std::make_unique<QSignalSpy>(m_downloader.get(), &Downloader::progress);
}

void DownloaderTest::cleanup()
{
    m_errors.reset();
    m_progress.reset();
    m_downloader.reset();
    // Undoes the tmpfs that fullDisk mounts over DownloadDir; in other tests nothing is mounted
    // and the result is ignored.
    HostCommand::run(QStringLiteral("umount"), {DownloadDir});
}

// Replaces all routes with one for ImagePath; because the request log goes with them, ranges()
// afterwards shows only requests made after this call.
void DownloaderTest::serve(const QString &file, const QJsonObject &options)
{
    m_server.reset({{ImagePath, ReleaseServer::file(file, options)}});
}

void DownloaderTest::writePartial(qint64 size, char filler)
{
    QFile source(m_image40);
    QVERIFY(source.open(QIODevice::ReadOnly));
    QFile partial(Target);
    QVERIFY(partial.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // With filler 0 the file is a true prefix of the 40 MiB image, so resuming it must yield the
    // image; with a filler the bytes are stale and must be replaced.
    const QByteArray data = filler ? QByteArray(int(size), filler) : source.read(size);
    QCOMPARE(partial.write(data), size);
}

bool DownloaderTest::prepare()
{
    // The error count is taken before the call so that an error from an earlier step does not end
    // the wait.
    QSignalSpy prepared(m_downloader.get(), &Downloader::prepareFinished);
    const int errors = m_errors->count();
    m_downloader->prepare(url());
    // Waits up to 15 s for prepareFinished or a new error; both a timeout and an error give false.
    const bool done = QTest::qWaitFor([&] { return !prepared.isEmpty() || m_errors->count() > errors; }, 15000);
    return done && !prepared.isEmpty();
}

QString DownloaderTest::runDownload(int timeoutMs)
{
    QSignalSpy finished(m_downloader.get(), &Downloader::downloadFinished);
    QSignalSpy cancelled(m_downloader.get(), &Downloader::downloadCancelled);
    const int errors = m_errors->count();
    m_downloader->download();
    (void)QTest::qWaitFor([&] { return !finished.isEmpty() || !cancelled.isEmpty() || m_errors->count() > errors; },
                    timeoutMs);
    // Checks in a fixed order (finished, cancelled, then error) and gives "nothing" when the wait
    // timed out; an error becomes "error <code>: <details>", which tests match by prefix such as
    // "error 2".
    if (!finished.isEmpty())
        return QStringLiteral("finished");
    if (!cancelled.isEmpty())
        return QStringLiteral("cancelled");
    if (m_errors->count() > errors)
        return QStringLiteral("error %1: %2")
            .arg(int(m_errors->last().at(0).value<Kestrune::Enums::UpdateError>()))
            .arg(m_errors->last().at(1).toString());
    return QStringLiteral("nothing");
}

QStringList DownloaderTest::ranges() const
{
    QStringList ranges;
    for (const ReleaseServer::Request &request : m_server.requestDetails()) {
        // HEAD requests are skipped; a GET without a Range header is listed as "none", so a
        // full-body GET still shows up.
        if (request.method == QLatin1String("GET"))
            ranges << request.headers.value(QStringLiteral("range"), QStringLiteral("none"));
    }
    return ranges;
}

void DownloaderTest::resumesInTenMiBRanges_data()
{
    QTest::addColumn<QString>("closeAfter");
    QTest::addColumn<bool>("oneConnection");

    // An empty closeAfter keeps the connection alive; "announced" and "silent" close it after each
    // answer, with or without saying so, so each request comes on its own connection.
    QTest::newRow("HEAD and every range on one kept-alive connection") << QString() << true;
    QTest::newRow("Connection: close on every answer") << "announced" << false;
    // The following range was already asked for on the connection that
    // goes; it is asked again on a new one, once.
    QTest::newRow("closed after every answer without a word") << "silent" << false;
}

void DownloaderTest::resumesInTenMiBRanges()
{
    QFETCH(QString, closeAfter);
    QFETCH(bool, oneConnection);

    QJsonObject options{{QStringLiteral("ranges"), QStringLiteral("bytes")}};
    if (!closeAfter.isEmpty())
        options.insert(QStringLiteral("closeAfter"), closeAfter);
    serve(m_image40, options);
    writePartial(15 * MiB);
    QVERIFY(prepare());
    QCOMPARE(runDownload(), QStringLiteral("finished"));

    // From 15 MiB on disk, each range ends 10 MiB (10485760) past its start and each starts one
    // byte after the previous end: 15728640-26214400, then 26214401-36700161, and the last is
    // capped at 41943040, the 40 MiB size.
    QCOMPARE(ranges(), (QStringList{QStringLiteral("bytes=15728640-26214400"), QStringLiteral("bytes=26214401-36700161"),
                                    QStringLiteral("bytes=36700162-41943040")}));
    QCOMPARE(fileSha256(Target), fileSha256(m_image40));
    QSet<int> connections;
    for (const ReleaseServer::Request &request : m_server.requestDetails())
        connections.insert(request.connection);
    // With keep-alive, all requests including the HEAD share one connection; otherwise every
    // request, the repeated one of the silent row included, has its own.
    QCOMPARE(connections.size(), oneConnection ? 1 : m_server.requestDetails().size());
    // The last progress signal carries 100 and the full byte count, 41943040.
    QCOMPARE(m_progress->last().at(0).toInt(), 100);
    QCOMPARE(m_progress->last().at(1).toLongLong(), 40 * MiB);
}

void DownloaderTest::cutWhileFollowingRangeAsked()
{
    serve(m_image40, {{QStringLiteral("ranges"), QStringLiteral("bytes")}});
    writePartial(15 * MiB);
    QVERIFY(prepare());
    // The next range is asked for before the running one is complete; the
    // cut comes after that, so its answer never arrives.
    serve(m_image40, {{QStringLiteral("ranges"), QStringLiteral("bytes")}, {QStringLiteral("cutAfter"), 9 * MiB}});
    const QString result = runDownload();
    QVERIFY2(result.startsWith(QStringLiteral("error 2")), qPrintable(result));
    QCOMPARE(ranges().constFirst(), QStringLiteral("bytes=15728640-26214400"));
    // All 9 MiB that arrived before the cut are kept on disk.
    QCOMPARE(QFileInfo(Target).size(), 24 * MiB);

    serve(m_image40, {{QStringLiteral("ranges"), QStringLiteral("bytes")}});
    QCOMPARE(runDownload(), QStringLiteral("finished"));
    // Resumes at 24 MiB = 25165824 with an end 10 MiB later at 35651584, then fetches the rest up
    // to 41943040.
    QCOMPARE(ranges(), (QStringList{QStringLiteral("bytes=25165824-35651584"), QStringLiteral("bytes=35651585-41943040")}));
    QCOMPARE(fileSha256(Target), fileSha256(m_image40));
}

void DownloaderTest::connects_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("insecure");
    QTest::addColumn<QString>("error");

    // Each row gives the host to connect to, the insecure flag, and the expected start of the
    // error text, which is empty for success.
    QTest::newRow("trusted release host") << ReleaseServer::releaseHost() << false << QString();
    QTest::newRow("CA the device does not trust")
        << ReleaseServer::untrustedHost() << false
        << QStringLiteral("The certificate of %1 is not trusted").arg(ReleaseServer::untrustedHost());
    QTest::newRow("CA the device does not trust, insecure") << ReleaseServer::untrustedHost() << true << QString();
    // The certificate names the release host, not its address.
    QTest::newRow("address instead of the certified name")
        << QStringLiteral("127.0.0.1") << false << QStringLiteral("The certificate of 127.0.0.1 is not trusted");
    // Port 1 on the release host has no listener, so the TCP connection itself fails.
    QTest::newRow("nothing listening") << ReleaseServer::releaseHost() + QStringLiteral(":1") << false
                                       << QStringLiteral("Connection refused");
}

void DownloaderTest::connects()
{
    QFETCH(QString, host);
    QFETCH(bool, insecure);
    QFETCH(QString, error);

    serve(m_image3, {{QStringLiteral("ranges"), QStringLiteral("bytes")}});
    // A local Downloader rather than m_downloader, because the insecure flag is fixed at
    // construction.
    Downloader downloader(insecure, 0);
    downloader.setDownloadDir(DownloadDir);
    QVERIFY(downloader.setDownloadFile(FileName));
    QSignalSpy prepared(&downloader, &Downloader::prepareFinished);
    QSignalSpy errors(&downloader, &Downloader::error);
    downloader.prepare(QUrl(QStringLiteral("https://%1%2").arg(host, ImagePath)));
    QTRY_VERIFY(!prepared.isEmpty() || !errors.isEmpty());

    if (error.isEmpty()) {
        QCOMPARE(prepared.count(), 1);
        // Success here is the HEAD alone: one request and one prepareFinished.
        QCOMPARE(m_server.requests().size(), 1);
        return;
    }
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.first().at(0).value<Kestrune::Enums::UpdateError>(), Enums::UpdateError::NetworkError);
    // Only the start of the error text is fixed; the rest may carry further detail.
    QVERIFY2(errors.first().at(1).toString().startsWith(error), qPrintable(errors.first().at(1).toString()));
    // Refused before any request was sent.
    QCOMPARE(m_server.requests(), QStringList());
}

void DownloaderTest::completeFileNeedsNoGet()
{
    serve(m_image3, {{QStringLiteral("ranges"), QStringLiteral("bytes")}});
    QVERIFY(QFile::copy(m_image3, Target));
    QVERIFY(prepare());
    QCOMPARE(runDownload(), QStringLiteral("finished"));
    // The file already holds the full 3 MiB that the HEAD reports, so no GET is sent and a single
    // progress signal reports 100 and 3145728 bytes.
    QCOMPARE(ranges(), QStringList());
    QCOMPARE(m_progress->count(), 1);
    QCOMPARE(m_progress->first(), (QVariantList{100, 3 * MiB}));
}

void DownloaderTest::withoutRanges_data()
{
    QTest::addColumn<QJsonObject>("options");
    QTest::addColumn<qint64>("onDisk");
    QTest::addColumn<bool>("rangedBefore");

    // An empty options object means the server sends no Accept-Ranges header at all; onDisk is the
    // number of stale 'x' bytes written first; rangedBefore runs one prepare against a ranged
    // route before the route changes.
    const QJsonObject none{{QStringLiteral("ranges"), QStringLiteral("none")}};
    QTest::newRow("accept-ranges none, empty file") << none << qint64(0) << false;
    QTest::newRow("no accept-ranges, longer stale file") << QJsonObject() << 5 * MiB << false;
    QTest::newRow("accept-ranges none, shorter stale file") << none << MiB << false;
    // What an earlier HEAD said no longer holds.
    QTest::newRow("no accept-ranges any more, shorter stale file") << QJsonObject() << MiB << true;
}

void DownloaderTest::withoutRanges()
{
    QFETCH(QJsonObject, options);
    QFETCH(qint64, onDisk);
    QFETCH(bool, rangedBefore);

    // The first preparation sees range support; the second, on the changed route, must not keep
    // that earlier answer.
    if (rangedBefore) {
        serve(m_image3, {{QStringLiteral("ranges"), QStringLiteral("bytes")}});
        QVERIFY(prepare());
    }
    serve(m_image3, options);
    if (onDisk > 0)
        writePartial(onDisk, 'x');
    QVERIFY(prepare());
    QCOMPARE(runDownload(), QStringLiteral("finished"));
    // Without range support, exactly one GET without Range goes out, and the stale bytes, whether
    // longer or shorter than the image, are replaced so the hash matches.
    QCOMPARE(ranges(), QStringList{QStringLiteral("none")});
    QCOMPARE(fileSha256(Target), fileSha256(m_image3));
}

void DownloaderTest::recovers_data()
{
    QTest::addColumn<QJsonObject>("options");
    QTest::addColumn<qint64>("onDisk");
    QTest::addColumn<QStringList>("expectedRanges");

    // ignoreRange makes the server answer the range from 2 MiB (2097152) to 3145728 with the whole
    // body, which the downloader must still turn into the right file.
    QTest::newRow("ranged GET answered with the whole body")
        << QJsonObject{{QStringLiteral("ignoreRange"), true}} << 2 * MiB
        << QStringList{QStringLiteral("bytes=2097152-3145728")};
    // 3 MiB + 100 bytes of something else: not a part of this file.
    QTest::newRow("file larger than the download size")
        << QJsonObject{{QStringLiteral("ranges"), QStringLiteral("bytes")}} << 3 * MiB + 100
        << QStringList{QStringLiteral("bytes=0-3145728")};
}

void DownloaderTest::recovers()
{
    QFETCH(QJsonObject, options);
    QFETCH(qint64, onDisk);
    QFETCH(QStringList, expectedRanges);

    serve(m_image3, options);
    // The partial file is 'x' bytes, so only a download that discards them, not one that appends
    // after them, matches the image hash.
    writePartial(onDisk, 'x');
    QVERIFY(prepare());
    QCOMPARE(runDownload(), QStringLiteral("finished"));
    QCOMPARE(ranges(), expectedRanges);
    QCOMPARE(fileSha256(Target), fileSha256(m_image3));
}

void DownloaderTest::fails_data()
{
    QTest::addColumn<QJsonObject>("options");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<qint64>("kept");

    // Adds range support to each row's misbehaviour; kept is the expected file size after the
    // failed try, and -1 skips the exact check.
    const auto ranged = [](QJsonObject options) {
        options.insert(QStringLiteral("ranges"), QStringLiteral("bytes"));
        return options;
    };
    // Cut after 300000 body bytes, all of which are expected to stay on disk.
    QTest::newRow("connection cut") << ranged({{QStringLiteral("cutAfter"), 300000}})
                                    << "error 2: Connection closed" << qint64(300000);
    // A Content-Length of 4 MiB against the 3 MiB the HEAD saw fails; only the 3 MiB upper bound
    // is checked afterwards.
    QTest::newRow("Content-Length too large") << ranged({{QStringLiteral("contentLength"), 4 * MiB}})
                                              << "error 2" << qint64(-1);
    // Without Content-Length the body ends with the connection, and the download still succeeds
    // with the full 3 MiB.
    QTest::newRow("no Content-Length, body complete") << ranged({{QStringLiteral("contentLength"), QStringLiteral("missing")}})
                                                      << "finished" << 3 * MiB;
    // With failFirst 2 the test expects two failing downloads and then a complete one.
    QTest::newRow("500 once, then fine") << ranged({{QStringLiteral("failFirst"), 2}}) << "error 2" << qint64(0);
}

void DownloaderTest::fails()
{
    QFETCH(QJsonObject, options);
    QFETCH(QString, outcome);
    QFETCH(qint64, kept);

    // The HEAD always sees the true size; the misbehaviour hits the GET.
    serve(m_image3, {{QStringLiteral("ranges"), QStringLiteral("bytes")}});
    QVERIFY(prepare());
    serve(m_image3, options);
    if (options.contains(QStringLiteral("failFirst"))) {
        // The reset forgot the HEAD, so the first two requests are GETs.
        QVERIFY(runDownload().startsWith(outcome));
        QVERIFY(runDownload().startsWith(outcome));
        QCOMPARE(runDownload(), QStringLiteral("finished"));
        QCOMPARE(fileSha256(Target), fileSha256(m_image3));
        return;
    }
    const QString result = runDownload();
    QVERIFY2(result.startsWith(outcome), qPrintable(result));
    if (kept >= 0)
        QCOMPARE(QFileInfo(Target).size(), kept);
    // Whatever the row, no more than the image size may land on disk.
    QVERIFY(QFileInfo(Target).size() <= 3 * MiB);

    // What arrived stays and the next try completes it.
    serve(m_image3, {{QStringLiteral("ranges"), QStringLiteral("bytes")}});
    QCOMPARE(runDownload(), QStringLiteral("finished"));
    QCOMPARE(fileSha256(Target), fileSha256(m_image3));
}

void DownloaderTest::stallGivesUp()
{
    serve(m_image3, {{QStringLiteral("ranges"), QStringLiteral("bytes")}});
    QVERIFY(prepare());
    serve(m_image3, {{QStringLiteral("ranges"), QStringLiteral("bytes")}, {QStringLiteral("stallAfter"), 100000}});
    // A 2000 ms stall timeout, reported as 2 s; the server stops after 100000 bytes, and those
    // bytes stay on disk.
    m_downloader->setStallTimeout(2000);
    QCOMPARE(runDownload(), QStringLiteral("error 2: Download stalled: no data for 2 s"));
    QCOMPARE(QFileInfo(Target).size(), qint64(100000));
}

void DownloaderTest::unansweredHeadGivesUp()
{
    // The timer runs from the request on, not from the first answer.
    m_server.reset({{ImagePath, ReleaseServer::hang()}});
    m_downloader->setStallTimeout(2000);
    // The hanging route never answers the HEAD, so prepare fails with the time-out text well
    // before its own 15 s wait runs out.
    QVERIFY(!prepare());
    QCOMPARE(m_errors->last().at(1).toString(), QStringLiteral("Release server did not answer within 2 s"));
}

void DownloaderTest::slowButMovingCompletes()
{
    // Longer than the stall time-out as a whole, but never without data
    // for that long: each piece of body restarts the timer.
    serve(m_image3, {{QStringLiteral("ranges"), QStringLiteral("bytes")}});
    QVERIFY(prepare());
    // At 600000 bytes a second the 3 MiB take about 5.2 s (3145728 / 600000), more than twice the
    // 2 s stall timeout; the wait allows 60 s.
    serve(m_image3, {{QStringLiteral("ranges"), QStringLiteral("bytes")}, {QStringLiteral("rate"), 600000}});
    m_downloader->setStallTimeout(2000);
    QCOMPARE(runDownload(60000), QStringLiteral("finished"));
    QCOMPARE(fileSha256(Target), fileSha256(m_image3));
}

void DownloaderTest::tooSlowGivesUp()
{
    // Moving, so the stall timer never fires, but below the floor.
    serve(m_image3, {{QStringLiteral("ranges"), QStringLiteral("bytes")}});
    QVERIFY(prepare());
    // The server sends 64 KiB pieces at the rate: one every 3 s or so.
    serve(m_image3, {{QStringLiteral("ranges"), QStringLiteral("bytes")}, {QStringLiteral("rate"), 20000}});
    // A 20 s stall timeout sits far above the roughly 3.3 s gap between pieces (65536 / 20000), so
    // only the speed floor set next can end the download.
    m_downloader->setStallTimeout(20000);
    m_downloader->setLowSpeedFloor(200000, 3);
    const QString result = runDownload(60000);
    QVERIFY2(result.startsWith(QLatin1String("error 2: Download too slow")), qPrintable(result));
    // What came stays for the next try.
    const qint64 kept = QFileInfo(Target).size();
    QVERIFY2(kept > 0 && kept < 3 * MiB, qPrintable(QString::number(kept)));
    serve(m_image3, {{QStringLiteral("ranges"), QStringLiteral("bytes")}});
    QCOMPARE(runDownload(), QStringLiteral("finished"));
    // The next try resumes exactly at the kept size and asks up to 3145728.
    QCOMPARE(ranges().constLast(), QStringLiteral("bytes=%1-3145728").arg(kept));
    QCOMPARE(fileSha256(Target), fileSha256(m_image3));
}

void DownloaderTest::platformFieldWithLineBreak_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");

    // Each row puts a line break and a header line into one client-certificate path.
    QTest::newRow("client certificate path") << "sslClientCertificate" << "/etc/ssu/client.pem\r\nX-Injected: 1";
    QTest::newRow("client key path") << "sslClientKey" << "/etc/ssu/client.key\nX-Injected: 1";
}

void DownloaderTest::platformFieldWithLineBreak()
{
    QFETCH(QString, key);
    QFETCH(QString, value);

    // Registered with client certificates on, so both path fields reach the request; the row then
    // overwrites one of them.
    SsuConfig::setSsu(QStringLiteral("registered"), true);
    SsuConfig::setSsu(QStringLiteral("credentials-default/username"), QStringLiteral("user"));
    SsuConfig::setSsu(QStringLiteral("credentials-default/password"), QStringLiteral("secret"));
    SsuConfig::setSsu(QStringLiteral("sslClientCertAuth"), true);
    SsuConfig::setSsu(QStringLiteral("sslClientCertificate"), QStringLiteral("/etc/ssu/client.pem"));
    SsuConfig::setSsu(QStringLiteral("sslClientKey"), QStringLiteral("/etc/ssu/client.key"));
    SsuConfig::setSsu(key, value);
    serve(m_image3, {{QStringLiteral("ranges"), QStringLiteral("bytes")}});
    // Refused during preparation with NetworkError and a text that names the broken request;
    // prepareFinished never comes.
    QVERIFY(!prepare());
    QCOMPARE(m_errors->last().at(0).value<Kestrune::Enums::UpdateError>(), Enums::UpdateError::NetworkError);
    QVERIFY2(m_errors->last().at(1).toString().contains(QLatin1String("would break the request")),
             qPrintable(m_errors->last().at(1).toString()));
    // Nothing of it reached the server.
    QCOMPARE(m_server.requests(), QStringList());
}

void DownloaderTest::cancelKeepsPartialFile()
{
    serve(m_image3, {{QStringLiteral("ranges"), QStringLiteral("bytes")}, {QStringLiteral("stallAfter"), 200000}});
    QVERIFY(prepare());
    QSignalSpy cancelled(m_downloader.get(), &Downloader::downloadCancelled);
    m_downloader->download();
    // stallAfter 200000 halts the body there; QTRY waits until the file holds exactly that much
    // before cancelling.
    QTRY_COMPARE(QFileInfo(Target).size(), qint64(200000));
    m_downloader->cancel();
    QTRY_COMPARE(cancelled.count(), 1);
    // Cancelling is reported by downloadCancelled alone, not as an error.
    QCOMPARE(m_errors->count(), 0);
    // The file is free again and the download goes on from its end.
    QVERIFY(m_downloader->setDownloadFile(FileName));
    serve(m_image3, {{QStringLiteral("ranges"), QStringLiteral("bytes")}});
    QCOMPARE(runDownload(), QStringLiteral("finished"));
    QCOMPARE(ranges(), QStringList{QStringLiteral("bytes=200000-3145728")});
    QCOMPARE(fileSha256(Target), fileSha256(m_image3));

    // Nothing running: only the log line.
    m_downloader->cancel();
    QTest::qWait(100);
    // The second cancel, with nothing running, emits no further downloadCancelled.
    QCOMPARE(cancelled.count(), 1);
}

void DownloaderTest::cancelWhilePreparing()
{
    m_server.reset({{ImagePath, ReleaseServer::hang()}});
    QSignalSpy cancelled(m_downloader.get(), &Downloader::downloadCancelled);
    m_downloader->prepare(url());
    // Waits until the HEAD has reached the hanging route, so the cancel hits a request in flight.
    QTRY_COMPARE(m_server.requests().size(), 1);
    m_downloader->cancel();
    // Checked right after cancel() without waiting, so the test expects downloadCancelled to be
    // emitted during the call.
    QCOMPARE(cancelled.count(), 1);
    QCOMPARE(m_errors->count(), 0);
    // A cancelled preparation leaves the URL unprepared.
    QVERIFY(!m_downloader->isPrepared(url()));

    // Nothing is left running: the next preparation goes ahead.
    serve(m_image3, {{QStringLiteral("ranges"), QStringLiteral("bytes")}});
    QVERIFY(prepare());
}

void DownloaderTest::prepareAgainSendsHead()
{
    serve(m_image3, {{QStringLiteral("ranges"), QStringLiteral("bytes")}});
    QVERIFY(prepare());
    QVERIFY(prepare());
    // Each prepare sends its own HEAD, even for a URL that is already prepared.
    QCOMPARE(m_server.requests().size(), 2);
    QVERIFY(m_server.requests().at(1).startsWith(QLatin1String("HEAD ")));
    QVERIFY(m_downloader->isPrepared(url()));
}

void DownloaderTest::zeroContentLength()
{
    // An empty body gives a download size of zero, which preparation rejects; a download()
    // afterwards fails with code 8.
    m_server.reset({{ImagePath, ReleaseServer::body(QByteArray())}});
    QSignalSpy prepared(m_downloader.get(), &Downloader::prepareFinished);
    QVERIFY(!prepare());
    QCOMPARE(m_errors->last().at(1).toString(), QStringLiteral("Incorrect download size"));
    QVERIFY(prepared.isEmpty());
    QVERIFY(!m_downloader->isPrepared(url()));
    QCOMPARE(runDownload(), QStringLiteral("error 8: Download is not prepared"));

    // A redirect is not followed, and its size is not taken for the file's.
    m_server.reset({{ImagePath, ReleaseServer::redirect(QStringLiteral("https://%1/elsewhere").arg(ReleaseServer::releaseHost()))}});
    QVERIFY(!prepare());
    // The redirect's status is reported; its target is not used.
    QCOMPARE(m_errors->last().at(1).toString(), QStringLiteral("Unexpected answer of the release server: 302 Found"));
}

void DownloaderTest::extraHeaders_data()
{
    // Each row is the rules file content plus the header and value expected on both requests; a
    // null value expects no such header.
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("header");
    QTest::addColumn<QString>("value");

    QTest::newRow("contains")
        << QByteArray(R"([{"matchCriteria": "contains", "matchValue": "/images/", "headers": {"X-Token": "abc"}}])")
        << "x-token" << "abc";
    QTest::newRow("regexp anchored at the scheme")
        << QByteArray(R"([{"matchCriteria": "regexp", "matchValue": "^https://releases\\.", "headers": {"X-Token": "re"}}])")
        << "x-token" << "re";
    // Both rules match the URL; the one later in the array sets the header.
    QTest::newRow("later matching rule wins")
        << QByteArray(R"([{"matchCriteria": "contains", "matchValue": "image", "headers": {"X-Token": "first"}},
                         {"matchCriteria": "regexp", "matchValue": "tar\\.gz$", "headers": {"X-Token": "second"}}])")
        << "x-token" << "second";
    // A top-level object is not a rule list, so no header is added.
    QTest::newRow("object instead of array")
        << QByteArray(R"({"matchCriteria": "contains", "matchValue": "image", "headers": {"X-Token": "abc"}})")
        << "x-token" << QString();
    // A rule can overwrite the ssl_verify header that the sslVerify setting produces.
    QTest::newRow("replaces the TLS option header")
        << QByteArray(R"([{"matchCriteria": "contains", "matchValue": "image", "headers": {"ssl_verify": "maybe"}}])")
        << "ssl_verify" << "maybe";
}

void DownloaderTest::extraHeaders()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, header);
    QFETCH(QString, value);

    SsuConfig::setSsu(QStringLiteral("registered"), true);
    SsuConfig::setSsu(QStringLiteral("credentials-default/username"), QStringLiteral("user"));
    SsuConfig::setSsu(QStringLiteral("credentials-default/password"), QStringLiteral("secret"));
    // sslVerify false makes the ssl_verify header "no", which is what is expected below when a row
    // gives no value for it.
    SsuConfig::setSsu(QStringLiteral("sslVerify"), false);
    writeHeadersFile(json);
    serve(m_image3, {{QStringLiteral("ranges"), QStringLiteral("bytes")}});
    QVERIFY(prepare());
    QCOMPARE(runDownload(), QStringLiteral("finished"));

    const QList<ReleaseServer::Request> requests = m_server.requestDetails();
    // The HEAD and one GET for the 3 MiB image.
    QCOMPARE(requests.size(), 2);
    for (const ReleaseServer::Request &request : requests) {
        // A null value on ssl_verify stands for the config's "no"; on any other header it means
        // the header is absent.
        const QString expected = value.isNull() && header == QLatin1String("ssl_verify") ? QStringLiteral("no") : value;
        QCOMPARE(request.headers.value(header), expected);
    }
}

void DownloaderTest::headersFileChangeBetweenChunks()
{
    writeHeadersFile(R"([{"matchCriteria": "contains", "matchValue": "image", "headers": {"X-Chunk": "old"}}])");
    serve(m_image40, {{QStringLiteral("ranges"), QStringLiteral("bytes")}});
    // With 25 MiB on disk, the 40 MiB image needs two GETs: 25 to 35 MiB, then the rest.
    writePartial(25 * MiB);
    QVERIFY(prepare());
    // Once the first chunk is under way, the rules change.
    bool changed = false;
    // Rewrites the rules once, on the first progress past 25 MiB, i.e. while the first GET runs;
    // changed keeps later signals from writing again.
    connect(m_downloader.get(), &Downloader::progress, this, [&](int, qint64 bytes) {
        if (!changed && bytes > 25 * MiB) {
            changed = true;
            writeHeadersFile(R"([{"matchCriteria": "contains", "matchValue": "image", "headers": {"X-Chunk": "new"}}])");
        }
    });
    QCOMPARE(runDownload(), QStringLiteral("finished"));
    QStringList values;
    for (const ReleaseServer::Request &request : m_server.requestDetails())
        values << request.method + QLatin1Char(' ') + request.headers.value(QStringLiteral("x-chunk"));
    // The second GET carries the new value, so the rules file is read again for each request
    // rather than once per download.
    QCOMPARE(values, (QStringList{QStringLiteral("HEAD old"), QStringLiteral("GET old"), QStringLiteral("GET new")}));
}

void DownloaderTest::ssuHeaders_data()
{
    QTest::addColumn<bool>("registered");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QStringList>("expected");

    // With sslVerify off and client certificates on, a registered device sends all four headers;
    // authorization is built from the username and password.
    QTest::newRow("registered")
        << true << "secret"
        << QStringList{QStringLiteral("authorization=Basic dXNlcjpzZWNyZXQ="), QStringLiteral("ssl_clientcert=/etc/ssu/client.pem"),
                       QStringLiteral("ssl_clientkey=/etc/ssu/client.key"), QStringLiteral("ssl_verify=no")};
    // With no password, authorization is left out but the other three headers are still sent.
    QTest::newRow("registered without password: sent all the same")
        << true << ""
        << QStringList{QStringLiteral("ssl_clientcert=/etc/ssu/client.pem"), QStringLiteral("ssl_clientkey=/etc/ssu/client.key"),
                       QStringLiteral("ssl_verify=no")};
    // When not registered, none of the four headers is sent.
    QTest::newRow("not registered") << false << "secret" << QStringList();
}

void DownloaderTest::ssuHeaders()
{
    QFETCH(bool, registered);
    QFETCH(QString, password);
    QFETCH(QStringList, expected);

    SsuConfig::setSsu(QStringLiteral("registered"), registered);
    SsuConfig::setSsu(QStringLiteral("credentials-default/username"), QStringLiteral("user"));
    SsuConfig::setSsu(QStringLiteral("credentials-default/password"), password);
    SsuConfig::setSsu(QStringLiteral("sslVerify"), false);
    SsuConfig::setSsu(QStringLiteral("sslClientCertAuth"), true);
    SsuConfig::setSsu(QStringLiteral("sslClientCertificate"), QStringLiteral("/etc/ssu/client.pem"));
    SsuConfig::setSsu(QStringLiteral("sslClientKey"), QStringLiteral("/etc/ssu/client.key"));
    serve(m_image3, {{QStringLiteral("ranges"), QStringLiteral("bytes")}});
    // Missing credentials are reported, and the request goes out anyway.
    QSignalSpy prepared(m_downloader.get(), &Downloader::prepareFinished);
    m_downloader->prepare(url());
    // Waits with QTRY on each signal because the prepare() and runDownload() helpers would stop at
    // the credentials error.
    QTRY_COMPARE(prepared.count(), 1);
    QSignalSpy finished(m_downloader.get(), &Downloader::downloadFinished);
    m_downloader->download();
    QTRY_COMPARE(finished.count(), 1);

    for (const ReleaseServer::Request &request : m_server.requestDetails()) {
        QStringList seen;
        // Names are collected in this fixed order, so expected lists them that way whatever the
        // request's own header order.
        for (const char *name : {"authorization", "ssl_clientcert", "ssl_clientkey", "ssl_verify"}) {
            if (request.headers.contains(QLatin1String(name)))
                seen << QLatin1String(name) + QLatin1Char('=') + request.headers.value(QLatin1String(name));
        }
        QCOMPARE(seen, expected);
    }
    if (registered && password.isEmpty()) {
        // Two credential errors are expected, while both the HEAD and the GET are still sent.
        QCOMPARE(m_errors->count(), 2);
        QCOMPARE(m_errors->first().at(1).toString(), QStringLiteral("Ssu: cant get credentials"));
    }
}

void DownloaderTest::fullDisk()
{
    // A 1 MiB tmpfs over the download directory cannot hold the 3 MiB image; cleanup unmounts it.
    QVERIFY(HostCommand::shell(QStringLiteral("mount -t tmpfs -o size=1m full %1").arg(DownloadDir)));
    serve(m_image3, {{QStringLiteral("ranges"), QStringLiteral("bytes")}});
    QVERIFY(prepare());
    const QString result = runDownload();
    // The cause comes with the text, read when the write failed.
    QCOMPARE(result, QStringLiteral("error 1: Failed to write download: No space left on device"));
}

void DownloaderTest::fetchDocument_data()
{
    // route is a complete server route, maxSize the byte limit passed to fetch, and outcome the
    // expected text built by the lambdas below.
    QTest::addColumn<QJsonObject>("route");
    QTest::addColumn<qint64>("maxSize");
    QTest::addColumn<QString>("outcome");

    QTest::newRow("small document") << ReleaseServer::body("{\"signed\": true}") << qint64(1024)
                                    << "document {\"signed\": true}";
    // 2048 bytes against a limit of 1024.
    QTest::newRow("larger than allowed") << ReleaseServer::body(QByteArray(2048, 'x')) << qint64(1024)
                                         << QStringLiteral("error 2: Release server sent more than 1024 bytes for https://%1%2")
                                                .arg(ReleaseServer::releaseHost(), ImagePath);
    QTest::newRow("not found") << ReleaseServer::notFound() << qint64(1024)
                               << QStringLiteral("error 2: Error transferring https://%1%2 - server replied: Not Found")
                                      .arg(ReleaseServer::releaseHost(), ImagePath);
    QTest::newRow("redirect not followed") << ReleaseServer::redirect(QStringLiteral("https://elsewhere.test/"))
                                           << qint64(1024) << "error 2: Unexpected answer of the release server: 302 Found";
}

void DownloaderTest::fetchDocument()
{
    QFETCH(QJsonObject, route);
    QFETCH(qint64, maxSize);
    QFETCH(QString, outcome);

    // Registration credentials and a headers rule are set so the request can be checked for both.
    SsuConfig::setSsu(QStringLiteral("registered"), true);
    SsuConfig::setSsu(QStringLiteral("credentials-default/username"), QStringLiteral("user"));
    SsuConfig::setSsu(QStringLiteral("credentials-default/password"), QStringLiteral("secret"));
    writeHeadersFile(R"([{"matchCriteria": "contains", "matchValue": "/images/", "headers": {"X-Token": "abc"}}])");
    m_server.reset({{ImagePath, route}});

    DocumentFetch fetch(false);
    QString result;
    // Either signal writes result, so the wait ends on whichever comes first; the error format
    // matches runDownload's.
    connect(&fetch, &DocumentFetch::finished, this,
            [&result](const QByteArray &document) { result = QStringLiteral("document ") + QString::fromUtf8(document); });
    connect(&fetch, &DocumentFetch::error, this, [&result](Enums::UpdateError code, const QString &details) {
        result = QStringLiteral("error %1: %2").arg(int(code)).arg(details);
    });
    fetch.fetch(url(), maxSize);
    // Allows 30 s, more than QTRY's default.
    QTRY_VERIFY_WITH_TIMEOUT(!result.isEmpty(), 30000);
    QCOMPARE(result, outcome);

    // Sent as the image download sends its requests.
    const QList<ReleaseServer::Request> requests = m_server.requestDetails();
    // Exactly one request is sent: no HEAD precedes the document request.
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.first().headers.value(QStringLiteral("authorization")), QStringLiteral("Basic dXNlcjpzZWNyZXQ="));
    QCOMPARE(requests.first().headers.value(QStringLiteral("x-token")), QStringLiteral("abc"));
}

QTEST_GUILESS_MAIN(DownloaderTest)
#include "downloadertest.moc"
