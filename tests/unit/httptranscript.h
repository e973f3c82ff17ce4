#ifndef HTTPTRANSCRIPT_H
#define HTTPTRANSCRIPT_H

#include "httpresponseparser.h"

#include <QStringList>

// What the response parser makes of a byte stream handed to it in pieces of
// the given size, one line per step: "head 206 Partial Content",
// "body <bytes>" (all body bytes of one response together), "complete keep"
// or "complete close", "error <text>". heads says, per expected response,
// whether it answers a HEAD. The peer closes after the last byte.
inline QStringList httpTranscript(const QByteArray &input, const QList<bool> &heads, int piece)
{
    using Kestrune::ResetUpdates::HttpResponseParser;
    using Step = HttpResponseParser::Step;

    HttpResponseParser parser;
    QStringList lines;
    QByteArray body;
    int response = 0;
    const auto endBody = [&] {
        if (!body.isNull())
            lines << QStringLiteral("body ") + QString::fromLatin1(body);
        body = QByteArray();
    };
    const auto completed = [&] {
        endBody();
        lines << (parser.keepAlive() ? QStringLiteral("complete keep") : QStringLiteral("complete close"));
        if (++response < heads.size())
            parser.begin(heads.at(response));
    };
    parser.begin(heads.value(0));

    for (int position = 0; position < input.size(); position += piece) {
        const char *data = input.constData() + position;
        qint64 size = qMin(piece, input.size() - position);
        for (;;) {
            const HttpResponseParser::Result result = parser.next(data, size);
            if (result.consumed < 0 || result.consumed > size)
                return lines << QStringLiteral("consumed out of bounds");
            data += result.consumed;
            size -= result.consumed;
            if (result.step == Step::Head) {
                lines << QStringLiteral("head %1 %2").arg(parser.head().status).arg(QString::fromLatin1(parser.head().reason));
            } else if (result.step == Step::Body) {
                if (result.bodySize != result.consumed || result.body != data - result.consumed)
                    return lines << QStringLiteral("body outside the input");
                body.append(result.body, int(result.bodySize));
            } else if (result.step == Step::Complete) {
                completed();
                if (response >= heads.size() && size == 0)
                    break;
            } else if (result.step == Step::Error) {
                endBody();
                return lines << QStringLiteral("error ") + parser.errorString();
            } else if (size == 0) {
                break;
            }
        }
    }
    if (response < heads.size()) {
        const HttpResponseParser::Result result = parser.finish();
        if (result.step == Step::Complete) {
            completed();
        } else {
            endBody();
            lines << QStringLiteral("error ") + parser.errorString();
        }
    }
    return lines;
}

#endif // HTTPTRANSCRIPT_H
