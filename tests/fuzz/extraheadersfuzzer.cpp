// The extra request headers file as the reset downloader reads it before
// every request. The first line of the input is the request's URL, the rest
// is the file.

#include "extraheaders.h"
#include "fuzzcheck.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

using Kestrune::ResetUpdates::ExtraHeaders;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
    const int lineEnd = input.indexOf('\n');
    const QString url = QString::fromUtf8(input.left(lineEnd < 0 ? 0 : lineEnd));
    const QByteArray json = lineEnd < 0 ? input : input.mid(lineEnd + 1);

    for (const ExtraHeaders::Header &header : ExtraHeaders::forUrl(json, url)) {
        // Whatever the file holds, it must never add lines to a request.
        FUZZ_CHECK(!header.first.isEmpty());
        for (const char c : header.first)
            FUZZ_CHECK(c > 0x20 && c < 0x7f && c != ':');
        FUZZ_CHECK(!header.second.contains('\r') && !header.second.contains('\n') && !header.second.contains('\0'));
    }
    return 0;
}
