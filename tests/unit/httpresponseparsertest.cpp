// HTTP responses as the image downloader reads them off a kept-alive
// connection, whatever pieces the bytes come in.

#include "httptranscript.h"

#include <QtTest>

// Each transcript row feeds raw response bytes and one HEAD flag per expected response, then
// compares the steps the parser reports. headFields checks the parsed head directly.
class HttpResponseParserTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void transcript_data();
    void transcript();
    void headFields();
};

using Heads = QList<bool>;

// The expected steps, separated by "|".
static QStringList steps(const char *text)
{
    // A row lists steps such as "head 206 Partial Content", "body hello" or "complete keep", and
    // splitting on | yields them in order.
    return QString::fromLatin1(text).split(QLatin1Char('|'));
}

void HttpResponseParserTest::transcript_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<Heads>("heads");
    QTest::addColumn<QStringList>("expected");

    // range1 carries a 5-byte body and range2 a 3-byte one. They are joined below to model
    // responses sent back to back.
    const QByteArray range1 = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-4/8\r\nContent-Length: 5\r\n\r\nhello";
    const QByteArray range2 = "HTTP/1.1 206 Partial Content\r\nContent-Length: 3\r\n\r\nabc";

    // The parser must stop at each Content-Length to find where the second response begins.
    QTest::newRow("two pipelined ranges") << range1 + range2 << Heads{false, false}
                                          << steps("head 206 Partial Content|body hello|complete keep|head 206 Partial Content|body abc|complete keep");
    // The true flag marks the first response as an answer to HEAD, so its Content-Length of 100
    // announces no bytes and range2 follows at once.
    QTest::newRow("HEAD: the length is no body")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 100\r\nAccept-Ranges: bytes\r\n\r\n") + range2 << Heads{true, false}
        << steps("head 200 OK|complete keep|head 206 Partial Content|body abc|complete keep");
    // Chunk sizes are hex, A being 10. The ;x=y extension and the X-Sum trailer are consumed, and
    // the transcript shows the chunk data as one body.
    QTest::newRow("chunked, extension and trailer")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;x=y\r\nhello\r\nA\r\n0123456789\r\n0\r\nX-Sum: 1\r\n\r\n")
               + range2
        << Heads{false, false}
        << steps("head 200 OK|body hello0123456789|complete keep|head 206 Partial Content|body abc|complete keep");
    // With neither length nor chunking, the body ends only at the connection close, so the
    // connection cannot be kept.
    QTest::newRow("no length: the body runs until the close")
        << QByteArray("HTTP/1.1 200 OK\r\n\r\nall of it") << Heads{false}
        << steps("head 200 OK|body all of it|complete close");
    // Close is matched regardless of letter case.
    QTest::newRow("Connection: close") << QByteArray("HTTP/1.1 200 OK\r\nConnection: Close\r\nContent-Length: 2\r\n\r\nok")
                                       << Heads{false} << steps("head 200 OK|body ok|complete close");
    // HTTP/1.0 closes by default and stays open only with an explicit keep-alive.
    QTest::newRow("HTTP/1.0 closes") << QByteArray("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok") << Heads{false}
                                     << steps("head 200 OK|body ok|complete close");
    QTest::newRow("HTTP/1.0 keep-alive")
        << QByteArray("HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 2\r\n\r\nok") << Heads{false}
        << steps("head 200 OK|body ok|complete keep");
    // An interim 1xx answer yields no step, and the following 206 is the response reported.
    QTest::newRow("interim 100 Continue") << QByteArray("HTTP/1.1 100 Continue\r\n\r\n") + range2 << Heads{false}
                                          << steps("head 206 Partial Content|body abc|complete keep");
    // A 204 ends at its head even though bytes follow.
    QTest::newRow("204 has no body") << QByteArray("HTTP/1.1 204 No Content\r\n\r\n") + range2 << Heads{false, false}
                                     << steps("head 204 No Content|complete keep|head 206 Partial Content|body abc|complete keep");
    // Bare LF line ends are accepted. The empty reason leaves a trailing space in the transcript
    // step.
    QTest::newRow("bare line feeds, empty reason") << QByteArray("HTTP/1.1 200\nContent-Length: 2\n\nok") << Heads{false}
                                                   << steps("head 200 |body ok|complete keep");
    // Reading the error body to its end keeps the connection usable for the next response.
    QTest::newRow("error page body is read to its end")
        << QByteArray("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 4\r\n\r\noops") + range2 << Heads{false, false}
        << steps("head 500 Internal Server Error|body oops|complete keep|head 206 Partial Content|body abc|complete keep");
    // A length beside a transfer coding is how requests get smuggled: the
    // coding decides, and the connection is not used again.
    QTest::newRow("chunked beside Content-Length")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 100\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n")
        << Heads{false} << steps("head 200 OK|body ok|complete close");
    // Repeated identical lengths are tolerated; differing ones fail further down.
    QTest::newRow("same Content-Length twice") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\nok")
                                               << Heads{false} << steps("head 200 OK|body ok|complete keep");

    // What the server must not get away with.
    QTest::newRow("cut in the body") << range1.left(range1.size() - 2) << Heads{false}
                                     << steps("head 206 Partial Content|body hel|error Connection closed");
    // A head cut short yields no head step, only the close error.
    QTest::newRow("cut in the head") << QByteArray("HTTP/1.1 206 Partial") << Heads{false}
                                     << steps("error Connection closed");
    QTest::newRow("cut in a chunk") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel") << Heads{false}
                                    << steps("head 200 OK|body hel|error Connection closed");
    // Bytes left after a completed response are an error, reported after the complete step.
    QTest::newRow("more than announced") << range2 + "xyz" << Heads{false}
                                         << steps("head 206 Partial Content|body abc|complete keep|error Malformed HTTP response: more data than announced");
    QTest::newRow("not HTTP") << QByteArray("SSH-2.0-OpenSSH_9.2\r\n\r\n") << Heads{false}
                              << steps("error Malformed HTTP response: bad status line");
    QTest::newRow("status not three digits") << QByteArray("HTTP/1.1 2000 OK\r\n\r\n") << Heads{false}
                                             << steps("error Malformed HTTP response: bad status line");
    QTest::newRow("field without colon") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length 2\r\n\r\nok") << Heads{false}
                                         << steps("error Malformed HTTP response: bad header field");
    // Obsolete folding of a field onto a continuation line is rejected.
    QTest::newRow("folded field") << QByteArray("HTTP/1.1 200 OK\r\nX-A: 1\r\n  2\r\n\r\n") << Heads{false}
                                  << steps("error Malformed HTTP response: bad header field");
    // Conflicting lengths are caught before any head step.
    QTest::newRow("two different lengths")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 20\r\n\r\nok") << Heads{false}
        << steps("error Malformed HTTP response: bad Content-Length");
    QTest::newRow("negative length") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n") << Heads{false}
                                     << steps("error Malformed HTTP response: bad Content-Length");
    // Twenty digits exceed the signed 64-bit range of the length.
    QTest::newRow("length beyond 64 bits") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n")
                                           << Heads{false} << steps("error Malformed HTTP response: bad Content-Length");
    QTest::newRow("bad chunk size") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n") << Heads{false}
                                    << steps("head 200 OK|error Malformed HTTP response: bad chunk size");
    // The two announced bytes are delivered before the missing line end after them is reported.
    QTest::newRow("chunk longer than its size")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nokay\r\n") << Heads{false}
        << steps("head 200 OK|body ok|error Malformed HTTP response: chunk longer than its size");
    QTest::newRow("protocol switch nobody asked for") << QByteArray("HTTP/1.1 101 Switching Protocols\r\n\r\n") << Heads{false}
                                                      << steps("error Malformed HTTP response: unasked protocol switch");
    // 70000 bytes without a line end pass the 65536-byte head limit named in the error.
    QTest::newRow("endless head") << QByteArray("HTTP/1.1 200 OK\r\n") + QByteArray(70000, 'x') << Heads{false}
                                  << steps("error Malformed HTTP response: header larger than 65536 bytes");
}

// The same transcript must come out whether the input arrives whole, in 7-byte pieces or byte by
// byte. qMax keeps the piece size at least 1 should an input be empty.
void HttpResponseParserTest::transcript()
{
    QFETCH(QByteArray, input);
    QFETCH(Heads, heads);
    QFETCH(QStringList, expected);

    // Every way the bytes may come: whole, in TLS-record-like pieces, one
    // by one.
    for (const int piece : {int(input.size()), 7, 1})
        QCOMPARE(httpTranscript(input, heads, qMax(1, piece)), expected);
}

void HttpResponseParserTest::headFields()
{
    Kestrune::ResetUpdates::HttpResponseParser parser;
    parser.begin(true);
    const QByteArray input = "HTTP/1.1 200 OK\r\naccept-ranges:bytes\r\nContent-Length:  42 \r\nX-Empty:\r\n\r\n";
    // next reports one step and how many bytes it consumed. Here the Head step uses every byte, up
    // to and including the blank line.
    const auto result = parser.next(input.constData(), input.size());
    QCOMPARE(int(result.step), int(Kestrune::ResetUpdates::HttpResponseParser::Step::Head));
    QCOMPARE(result.consumed, qint64(input.size()));
    // Field lookup ignores letter case, and the value loses the spaces around it: "  42 " reads as
    // "42", and no space is needed after the colon.
    QCOMPARE(parser.head().field("Accept-Ranges"), QByteArray("bytes"));
    QCOMPARE(parser.head().field("content-length"), QByteArray("42"));
    // A field with an empty value is still present, unlike one that was never sent.
    QVERIFY(parser.head().hasField("X-Empty"));
    QVERIFY(parser.head().field("X-Empty").isEmpty());
    QVERIFY(!parser.head().hasField("Content-Range"));
}

QTEST_GUILESS_MAIN(HttpResponseParserTest)
#include "httpresponseparsertest.moc"
