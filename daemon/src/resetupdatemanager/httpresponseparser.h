#ifndef KESTRUNE_RESETUPDATES_HTTPRESPONSEPARSER_H
#define KESTRUNE_RESETUPDATES_HTTPRESPONSEPARSER_H

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

namespace Kestrune {
namespace ResetUpdates {

// Status line and header fields of one HTTP response.
struct HttpResponseHead
{
    int status = 0;
    QByteArray reason;
    // "HTTP/1.0" answers close the connection unless they say otherwise.
    bool http10 = false;
    QList<QPair<QByteArray, QByteArray>> fields;

    // The value of the first field of that name (any case), empty when none.
    QByteArray field(const QByteArray &name) const;
    bool hasField(const QByteArray &name) const;
};

// Reads HTTP/1.x responses off one kept-alive connection, one after the
// other, in whatever pieces the bytes arrive. Pure, so that any server's
// bytes can be thrown at it.
//
// Before each response, begin() says whether it answers a HEAD. next()
// then consumes input and reports one step at a time; body bytes are handed
// out in place, without a copy.
class HttpResponseParser
{
public:
    enum class Step {
        // All given input consumed, the response is not complete yet.
        NeedMore,
        // head() holds the status line and fields.
        Head,
        // body/bodySize point into the input given to next().
        Body,
        // The response is complete; keepAlive() tells whether the
        // connection can carry the next one.
        Complete,
        // errorString() tells; the connection cannot be used any more.
        Error,
    };

    struct Result
    {
        Step step = Step::NeedMore;
        // Bytes of the input used by this step.
        qint64 consumed = 0;
        const char *body = nullptr;
        qint64 bodySize = 0;
    };

    // Largest status line plus fields taken, against a server that never
    // ends its head.
    static constexpr int MaxHeadSize = 65536;

    void begin(bool headRequest);
    Result next(const char *data, qint64 size);
    // The peer closed the connection: completes a body that runs until the
    // close, anything else unfinished is an error.
    Result finish();

    const HttpResponseHead &head() const { return m_head; }
    bool keepAlive() const { return m_keepAlive; }
    // Nothing of the current response has arrived yet.
    bool isIdle() const { return m_state == State::Head && m_buffer.isEmpty(); }
    QString errorString() const { return m_error; }

private:
    enum class State { Head, Length, Chunked, ChunkData, ChunkEnd, Trailer, UntilClose, Done, Failed };

    Result fail(const QString &error, qint64 consumed = 0);
    // Takes the completed head from m_buffer and decides how the body is framed.
    Result parseHead(qint64 consumed);
    // Consumes one line into m_buffer; true with the line complete.
    bool takeLine(const char *data, qint64 size, qint64 *consumed);
    Result complete(qint64 consumed);

    State m_state = State::Head;
    bool m_headRequest = false;
    bool m_keepAlive = true;
    qint64 m_remaining = 0;
    QByteArray m_buffer;
    HttpResponseHead m_head;
    QString m_error;
};

} // namespace ResetUpdates
} // namespace Kestrune

#endif // KESTRUNE_RESETUPDATES_HTTPRESPONSEPARSER_H
