// What the download makes of a release server's answer to a GET. The first
// line of the input is "SIZE START RANGED" (the download size, the file's
// size on disk, 1 when the server takes ranges), the second the status line,
// the rest header fields.

#include "downloadplan.h"
#include "fuzzcheck.h"

#include <QByteArray>
#include <QList>

#include <cstddef>
#include <cstdint>

using Kestrune::HttpResponseHead;
using Kestrune::ResetUpdates::DownloadPlan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QList<QByteArray> lines = QByteArray(reinterpret_cast<const char *>(data), int(size)).split('\n');
    if (lines.size() < 2)
        return 0;
    const QList<QByteArray> setup = lines.first().split(' ');
    if (setup.size() != 3)
        return 0;
    const qint64 downloadSize = setup.at(0).toLongLong();
    const qint64 onDisk = setup.at(1).toLongLong();
    if (downloadSize <= 0 || onDisk < 0 || onDisk >= downloadSize)
        return 0;
    const DownloadPlan plan(downloadSize, setup.at(2) == "1");

    HttpResponseHead head;
    head.status = lines.at(1).left(3).toInt();
    head.reason = lines.at(1).mid(4);
    for (int i = 2; i < lines.size(); ++i) {
        const int colon = lines.at(i).indexOf(':');
        if (colon > 0)
            head.fields.append({lines.at(i).left(colon), lines.at(i).mid(colon + 1).trimmed()});
    }

    const DownloadPlan::Request request = plan.next(plan.keep(onDisk));
    const DownloadPlan::Answer answer = plan.judgeAnswer(head, request, QStringLiteral("https://r.test/i"));
    if (answer.action == DownloadPlan::Action::Fail) {
        FUZZ_CHECK(!answer.ok && !answer.error.isEmpty());
        return 0;
    }
    if (answer.action == DownloadPlan::Action::DropErrorPage) {
        FUZZ_CHECK(head.status >= 400);
        return 0;
    }
    // Only the asked start, or the whole file from 0, may reach the file.
    FUZZ_CHECK(answer.start == request.start || answer.start == 0);
    FUZZ_CHECK(answer.action != DownloadPlan::Action::StartOver || answer.start == 0);
    FUZZ_CHECK(answer.length > 0 && answer.start + answer.length <= downloadSize);
    if (head.status == 206)
        FUZZ_CHECK(answer.start == request.start && answer.start + answer.length - 1 <= request.end);

    // Whatever the body brings, nothing lands beyond the announced bytes or
    // the download size.
    qint64 position = 0;
    for (const qint64 piece : {qint64(1), answer.length - 1, qint64(1), qint64(16384)}) {
        if (piece <= 0)
            continue;
        if (!plan.judgeBody(answer, position, piece).ok)
            break;
        position += piece;
        FUZZ_CHECK(position <= answer.length && answer.start + position <= downloadSize);
    }
    return 0;
}
