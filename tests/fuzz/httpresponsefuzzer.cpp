// Responses of a release server as the image downloader reads them. The
// first byte of the input says which of up to eight responses answer a
// HEAD, the second how large the pieces are that the bytes come in; the rest
// is what the server sent.

#include "fuzzcheck.h"
#include "httptranscript.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    QList<bool> heads;
    for (int i = 0; i < 8; ++i)
        heads << bool(data[0] & (1 << i));
    const int piece = 1 + data[1] % 64;
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char *>(data + 2), int(size - 2));

    // However the bytes are split, the parser sees the same responses; and
    // it never reports a step that left the input's bounds.
    const QStringList whole = httpTranscript(input, heads, qMax(1, input.size()));
    const QStringList pieces = httpTranscript(input, heads, piece);
    FUZZ_CHECK(whole == pieces);
    for (const QString &line : whole)
        FUZZ_CHECK(!line.startsWith(QLatin1String("consumed")) && !line.startsWith(QLatin1String("body outside")));
    return 0;
}
