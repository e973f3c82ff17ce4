// What the download makes of each answer a release server can give, without
// a socket: the range asked for next, and which answers may touch the file.

#include "downloadplan.h"

#include <QtTest>

using Kestrune::Enums;
using Kestrune::HttpResponseHead;
using Kestrune::ResetUpdates::DownloadPlan;

// Registering the enum as a meta type lets answer_data keep the expected action in a data column
// and lets answer read it back with QFETCH.
Q_DECLARE_METATYPE(DownloadPlan::Action)

namespace {

// One mebibyte. The file sizes and range lengths below are built from it, so 3 * MiB is 3145728
// bytes.
constexpr qint64 MiB = 1048576;
const QString Url = QStringLiteral("https://releases.kovra.test/images/image.tar.gz");

// "206 Partial Content|Content-Range: bytes 0-9/10|Content-Length: 10"
HttpResponseHead head(const QString &text)
{
    // Splits the compact form: the first piece is the status line and each later piece is one
    // header field. Fields keep their order and any duplicates, which the row with two
    // Content-Ranges needs.
    const QStringList lines = text.split(QLatin1Char('|'));
    HttpResponseHead head;
    // The status is the first three characters and the reason starts after the space that follows.
    // So "404 Not Found" gives 404 and "Not Found", and a lone "200 OK" piece leaves the field
    // list empty.
    head.status = lines.first().left(3).toInt();
    head.reason = lines.first().mid(4).toLatin1();
    for (int i = 1; i < lines.size(); ++i) {
        // Only the first colon splits the field, so a value may hold colons of its own. The value
        // is trimmed of the space after the colon.
        const int colon = lines.at(i).indexOf(QLatin1Char(':'));
        head.fields.append({lines.at(i).left(colon).toLatin1(), lines.at(i).mid(colon + 1).trimmed().toLatin1()});
    }
    return head;
}

QString serverReplied(const char *reason)
{
    // The expected text when the server answers with an error status: the URL and the reason
    // phrase, so a 404 ends in "server replied: Not Found".
    return QStringLiteral("Error transferring %1 - server replied: %2").arg(Url, QLatin1String(reason));
}

} // namespace

// Each pair builds a DownloadPlan for a file of known size and compares one judgement with its
// row. answer, body and end first get the request from next and the verdict from judgeAnswer, as a
// download would.
class DownloadPlanTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void nextRange_data();
    void nextRange();
    void keep_data();
    void keep();
    void head_data();
    void head();
    void answer_data();
    void answer();
    void body_data();
    void body();
    void end_data();
    void end();
};

void DownloadPlanTest::nextRange_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("ranges");
    QTest::addColumn<qint64>("fileSize");
    QTest::addColumn<qint64>("start");
    QTest::addColumn<qint64>("end");

    // Ranged requests reach 10 MiB past the start, with an inclusive end: 15728640 + 10485760
    // gives 26214400, so 10485761 bytes are asked for.
    QTest::newRow("15 of 40 MiB: 10 MiB and one byte") << 40 * MiB << true << 15 * MiB << 15728640LL << 26214400LL;
    // The next call starts one byte after the previous end, at 26214401, and again ends 10485760
    // bytes later.
    QTest::newRow("second range starts behind the first") << 40 * MiB << true << 26214401LL << 26214401LL << 36700161LL;
    // 36700162 + 10485760 would pass 41943040, so the end is held at the file size itself rather
    // than at size - 1.
    QTest::newRow("last range names the size itself") << 40 * MiB << true << 36700162LL << 36700162LL << 41943040LL;
    QTest::newRow("exactly 10 MiB left") << 20 * MiB << true << 10 * MiB << 10 * MiB << 20 * MiB;
    // Without range support the request spans 0 to size - 1 and is marked unranged; this row
    // passes an on-disk size of 0.
    QTest::newRow("without ranges: the whole file") << 3 * MiB << false << 0LL << 0LL << 3 * MiB - 1;
}

void DownloadPlanTest::nextRange()
{
    QFETCH(qint64, size);
    QFETCH(bool, ranges);
    QFETCH(qint64, fileSize);
    QFETCH(qint64, start);
    QFETCH(qint64, end);

    const DownloadPlan::Request request = DownloadPlan(size, ranges).next(fileSize);
    QCOMPARE(request.start, start);
    QCOMPARE(request.end, end);
    QCOMPARE(request.ranged, ranges);
}

void DownloadPlanTest::keep_data()
{
    QTest::addColumn<bool>("ranges");
    QTest::addColumn<qint64>("onDisk");
    QTest::addColumn<qint64>("kept");

    // With ranges, a partial file up to the size is kept so it can be resumed, and the complete
    // file is kept as it stands.
    QTest::newRow("part of the file, ranges") << true << 2 * MiB << 2 * MiB;
    QTest::newRow("complete") << true << 3 * MiB << 3 * MiB;
    // One byte more than the 3 MiB download cannot be part of it, so nothing is kept.
    QTest::newRow("larger than the file: something else") << true << 3 * MiB + 1 << 0LL;
    // Without ranges a partial file cannot be continued and is dropped, while a complete one is
    // kept.
    QTest::newRow("part of the file, no ranges: starts over") << false << 2 * MiB << 0LL;
    QTest::newRow("complete, no ranges") << false << 3 * MiB << 3 * MiB;
}

void DownloadPlanTest::keep()
{
    QFETCH(bool, ranges);
    QFETCH(qint64, onDisk);
    QFETCH(qint64, kept);
    QCOMPARE(DownloadPlan(3 * MiB, ranges).keep(onDisk), kept);
}

void DownloadPlanTest::head_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("ranges");
    QTest::addColumn<QString>("error");

    // The accepted answers here have status 200 and a positive Content-Length. Accept-Ranges:
    // bytes, in any letter case, sets ranges.
    QTest::newRow("size and ranges") << "200 OK|Accept-Ranges: bytes|Content-Length: 3145728" << true << 3 * MiB << true
                                     << "";
    QTest::newRow("ranges named in another case") << "200 OK|accept-ranges: Bytes|content-length: 10" << true << 10LL
                                                  << true << "";
    QTest::newRow("ranges none") << "200 OK|Accept-Ranges: none|Content-Length: 10" << true << 10LL << false << "";
    QTest::newRow("zero length") << "200 OK|Content-Length: 0" << false << 0LL << false << "Incorrect download size";
    QTest::newRow("no length") << "200 OK" << false << 0LL << false << "Incorrect download size";
    QTest::newRow("negative length") << "200 OK|Content-Length: -5" << false << 0LL << false << "Incorrect download size";
    // Twenty-three digits exceed any 64-bit value, so the length is rejected rather than
    // truncated.
    QTest::newRow("length of 23 digits") << "200 OK|Content-Length: 18446744073709551616000" << false << 0LL << false
                                         << "Incorrect download size";
    QTest::newRow("length with a tail") << "200 OK|Content-Length: 10x" << false << 0LL << false
                                        << "Incorrect download size";
    QTest::newRow("redirect") << "302 Found|Content-Length: 10" << false << 0LL << false
                              << "Unexpected answer of the release server: 302 Found";
    QTest::newRow("error page") << "404 Not Found|Content-Length: 10" << false << 0LL << false
                                << serverReplied("Not Found");
}

void DownloadPlanTest::head()
{
    QFETCH(QString, answer);
    QFETCH(bool, ok);
    QFETCH(qint64, size);
    QFETCH(bool, ranges);
    QFETCH(QString, error);

    const DownloadPlan::HeadVerdict verdict = DownloadPlan::judgeHead(::head(answer), Url);
    QCOMPARE(verdict.ok, ok);
    QCOMPARE(verdict.error, error);
    if (ok) {
        QCOMPARE(verdict.size, size);
        QCOMPARE(verdict.ranges, ranges);
    }
}

void DownloadPlanTest::answer_data()
{
    QTest::addColumn<bool>("ranged");
    QTest::addColumn<qint64>("start");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<DownloadPlan::Action>("action");
    QTest::addColumn<qint64>("bodyStart");
    QTest::addColumn<QString>("error");

    const auto append = DownloadPlan::Action::Append;
    const auto fail = DownloadPlan::Action::Fail;
    // 3 MiB file: the range from 1 MiB asks for the rest.
    const qint64 start = MiB;
    // The prefix of every mismatched-range error: the asked start, followed by the Content-Range
    // value in quotes.
    const QString asked = QStringLiteral("Release server answered the range from 1048576 with ");

    // For a 3 MiB file from 1 MiB, next asks for 1048576-3145728. The server's 1048576-3145727
    // with the right total is appended at the asked start.
    QTest::newRow("206, the asked range") << true << start
                                          << "206 Partial Content|Content-Range: bytes 1048576-3145727/3145728" << append
                                          << start << "";
    QTest::newRow("206, unit named in another case") << true << start
                                                     << "206 Partial Content|Content-Range: Bytes 1048576-3145727/3145728"
                                                     << append << start << "";
    // A shorter range and an unknown total (*) are still accepted, and the body is appended at the
    // asked start.
    QTest::newRow("206, shorter than asked") << true << start << "206 Partial Content|Content-Range: bytes 1048576-2000000/*"
                                             << append << start << "";
    // A range that starts anywhere other than the asked byte fails, even when it covers the whole
    // file.
    QTest::newRow("206 starting elsewhere") << true << start
                                            << "206 Partial Content|Content-Range: bytes 0-3145727/3145728" << fail << 0LL
                                            << QString(asked + QLatin1String("\"bytes 0-3145727/3145728\""));
    QTest::newRow("206 reaching beyond the asked range")
        << true << start << "206 Partial Content|Content-Range: bytes 1048576-3145729/4000000" << fail << 0LL
        << QString(asked + QLatin1String("\"bytes 1048576-3145729/4000000\""));
    // From 2 MiB, next asks up to 3145728, so this end matches the request. Yet byte 3145728 lies
    // past the file's last byte, 3145727, so the answer fails.
    QTest::newRow("206 of unknown total reaching beyond the file")
        << true << 2 * MiB << "206 Partial Content|Content-Range: bytes 2097152-3145728/*" << fail << 0LL
        << "Release server answered the range from 2097152 with \"bytes 2097152-3145728/*\"";
    // A total that differs from the known download size fails even when the range itself fits.
    QTest::newRow("206 of a file of another size") << true << start
                                                   << "206 Partial Content|Content-Range: bytes 1048576-2000000/4000000"
                                                   << fail << 0LL << QString(asked + QLatin1String("\"bytes 1048576-2000000/4000000\""));
    // The start is all zeros and so equals the asked 0, yet the over-long number is refused.
    QTest::newRow("206 with a start of 23 digits")
        << true << 0LL << "206 Partial Content|Content-Range: bytes 00000000000000000000000-3145727/3145728" << fail
        << 0LL << "Release server answered the range from 0 with \"bytes 00000000000000000000000-3145727/3145728\"";
    // A start that only equals 0 after wrapping in 64-bit arithmetic is refused too.
    QTest::newRow("206 with a start that wraps to 0")
        << true << 0LL << "206 Partial Content|Content-Range: bytes 18446744073709551616-3145727/3145728" << fail << 0LL
        << "Release server answered the range from 0 with \"bytes 18446744073709551616-3145727/3145728\"";
    QTest::newRow("206 without Content-Range") << true << start << "206 Partial Content" << fail << 0LL << QString(asked + QLatin1String("\"\""));
    // Two Content-Range fields fail even when the first one fits, and the error quotes the first.
    QTest::newRow("206 with two Content-Ranges")
        << true << start
        << "206 Partial Content|Content-Range: bytes 1048576-3145727/3145728|Content-Range: bytes 0-3145727/3145728"
        << fail << 0LL << QString(asked + QLatin1String("\"bytes 1048576-3145727/3145728\""));
    QTest::newRow("206 whose length disagrees with its range")
        << true << start << "206 Partial Content|Content-Range: bytes 1048576-3145727/3145728|Content-Length: 5" << fail
        << 0LL << QString(asked + QLatin1String("\"bytes 1048576-3145727/3145728\""));
    QTest::newRow("206 to a request without range") << false << 0LL
                                                    << "206 Partial Content|Content-Range: bytes 0-3145727/3145728"
                                                    << fail << 0LL
                                                    << "Unexpected answer of the release server: 206 Partial Content";
    // A 200 to a ranged request carries the whole file, so the plan starts over and writes from 0.
    QTest::newRow("200 to a ranged GET: starts over") << true << start << "200 OK|Content-Length: 3145728"
                                                      << DownloadPlan::Action::StartOver << 0LL << "";
    // An unranged 200 without Content-Length is appended from 0. When a Content-Length is present,
    // it must equal the 3145728-byte size.
    QTest::newRow("200 from the start") << false << 0LL << "200 OK" << append << 0LL << "";
    QTest::newRow("200 of another size") << false << 0LL << "200 OK|Content-Length: 5" << fail << 0LL
                                         << "Release server sent 5 bytes instead of the download size of 3145728 bytes";
    QTest::newRow("Content-Length of 23 digits") << false << 0LL << "200 OK|Content-Length: 31457280000000000000000"
                                                 << fail << 0LL
                                                 << "Release server sent an invalid Content-Length: \"31457280000000000000000\"";
    // An error status is not a failure of the plan: the page is dropped with ok set, and the
    // server-replied text is kept in error.
    QTest::newRow("error page") << true << start << "503 Service Unavailable" << DownloadPlan::Action::DropErrorPage << 0LL
                                << serverReplied("Service Unavailable");
    QTest::newRow("redirect") << true << start << "302 Found" << fail << 0LL
                              << "Unexpected answer of the release server: 302 Found";
    QTest::newRow("no content") << false << 0LL << "204 No Content" << fail << 0LL
                                << "Unexpected answer of the release server: 204 No Content";
}

void DownloadPlanTest::answer()
{
    QFETCH(bool, ranged);
    QFETCH(qint64, start);
    QFETCH(QString, answer);
    QFETCH(DownloadPlan::Action, action);
    QFETCH(qint64, bodyStart);
    QFETCH(QString, error);

    const DownloadPlan plan(3 * MiB, ranged);
    // The request comes from next, as in a download, so judgeAnswer compares the answer with what
    // was really asked.
    const DownloadPlan::Answer verdict = plan.judgeAnswer(::head(answer), plan.next(start), Url);
    QCOMPARE(verdict.action, action);
    QCOMPARE(verdict.error, error);
    // ok is exactly action != Fail, so DropErrorPage counts as ok while error still holds text.
    QCOMPARE(verdict.ok, action != DownloadPlan::Action::Fail);
    if (action != DownloadPlan::Action::Fail)
        QCOMPARE(verdict.start, bodyStart);
}

void DownloadPlanTest::body_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<qint64>("start");
    QTest::addColumn<qint64>("position");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("error");

    const QString range = QStringLiteral("206 Partial Content|Content-Range: bytes 1048576-2097152/3145728");
    // The range 1048576-2097152 announces 2097152 - 1048576 + 1 = 1048577 bytes. Position 0 plus a
    // piece of 1048577 fills it exactly.
    QTest::newRow("within the range") << range << MiB << 0LL << MiB + 1 << "";
    // Position 1 plus 1048577 gives 1048578, one byte over the announced length.
    QTest::newRow("one byte beyond the range") << range << MiB << 1LL << MiB + 1
                                               << "Release server sent more than the 1048577 bytes it announced";
    // A 200 answer to the ranged request from 0 is accepted, and the whole 3 MiB may then arrive.
    QTest::newRow("up to the size") << "200 OK" << 0LL << 0LL << 3 * MiB << "";
    // The range start is counted: 1 MiB start + 2 MiB received + 1 byte gives 3145729, past the
    // size. This error is reported although the same bytes also pass the announced 2097152.
    QTest::newRow("one byte beyond the size, range start counted")
        << "206 Partial Content|Content-Range: bytes 1048576-3145727/*" << MiB << 2 * MiB << 1LL
        << "Release server sent more than the download size of 3145728 bytes";
    QTest::newRow("one byte beyond the size") << "200 OK" << 0LL << 3 * MiB << 1LL
                                              << "Release server sent more than the download size of 3145728 bytes";
    QTest::newRow("error page of any size") << "500 Internal Server Error" << MiB << 0LL << 10 * MiB << "";
}

void DownloadPlanTest::body()
{
    QFETCH(QString, answer);
    QFETCH(qint64, start);
    QFETCH(qint64, position);
    QFETCH(qint64, size);
    QFETCH(QString, error);

    const DownloadPlan plan(3 * MiB, true);
    const DownloadPlan::Answer verdict = plan.judgeAnswer(::head(answer), plan.next(start), Url);
    // Only answers that judgeAnswer lets through reach judgeBody, which keeps out rows that would
    // already fail earlier.
    QVERIFY(verdict.ok || verdict.action == DownloadPlan::Action::DropErrorPage);
    const DownloadPlan::Verdict body = plan.judgeBody(verdict, position, size);
    QCOMPARE(body.error, error);
    QCOMPARE(body.ok, error.isEmpty());
}

void DownloadPlanTest::end_data()
{
    QTest::addColumn<bool>("ranged");
    QTest::addColumn<qint64>("start");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<qint64>("written");
    QTest::addColumn<QString>("error");

    // The range 1048576-3145727 announces 2097152 bytes, and exactly that many were written.
    QTest::newRow("a range") << true << MiB << "206 Partial Content|Content-Range: bytes 1048576-3145727/3145728"
                             << 2 * MiB << "";
    QTest::newRow("a range that brought nothing") << true << MiB
                                                  << "206 Partial Content|Content-Range: bytes 1048576-3145727/3145728"
                                                  << 0LL << "Release server sent 0 of 2097152 bytes";
    QTest::newRow("the whole file") << false << 0LL << "200 OK" << 3 * MiB << "";
    QTest::newRow("the whole file, short") << false << 0LL << "200 OK" << MiB
                                           << "Release server sent 1048576 of 3145728 bytes";
    QTest::newRow("an empty success") << false << 0LL << "200 OK" << 0LL << "Release server sent 0 of 3145728 bytes";
    // The end of a dropped error page reports the server's reply, whatever was written.
    QTest::newRow("an error page") << true << MiB << "404 Not Found" << 100LL
                                   << serverReplied("Not Found");
}

void DownloadPlanTest::end()
{
    QFETCH(bool, ranged);
    QFETCH(qint64, start);
    QFETCH(QString, answer);
    QFETCH(qint64, written);
    QFETCH(QString, error);

    const DownloadPlan plan(3 * MiB, ranged);
    const DownloadPlan::Answer verdict = plan.judgeAnswer(::head(answer), plan.next(start), Url);
    const DownloadPlan::Verdict end = plan.judgeEnd(verdict, written);
    QCOMPARE(end.error, error);
    QCOMPARE(end.ok, error.isEmpty());
}

QTEST_GUILESS_MAIN(DownloadPlanTest)
#include "downloadplantest.moc"
