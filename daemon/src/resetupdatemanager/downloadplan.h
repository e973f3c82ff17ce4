#ifndef KESTRUNE_RESETUPDATES_DOWNLOADPLAN_H
#define KESTRUNE_RESETUPDATES_DOWNLOADPLAN_H

#include "enums.h"
#include "httpresponsehead.h"

#include <QString>

namespace Kestrune {
namespace ResetUpdates {

// What a download asks the release server for and what its answers mean:
// which range comes next, whether an answer may touch the file, when to
// start over. Pure, so that every answer a server can give is tested
// without a socket; the Downloader carries it out over HTTP.
class DownloadPlan
{
public:
    // Ranges ask for this much plus one byte: the last position is
    // inclusive and computed as start + ChunkSize, what the servers in the
    // field have always been asked for.
    static constexpr qint64 ChunkSize = 10485760;

    struct Verdict
    {
        bool ok = true;
        Enums::UpdateError code = Enums::UpdateError::NoError;
        QString error;
    };

    // What a HEAD answer says about the file.
    struct HeadVerdict : Verdict
    {
        qint64 size = 0;
        // Accept-Ranges was present; ranges says whether it said "bytes".
        bool rangesAnnounced = false;
        bool ranges = false;
    };

    // One GET: positions inclusive.
    struct Request
    {
        qint64 start = 0;
        qint64 end = 0;
        bool ranged = false;
    };

    enum class Action {
        // The body goes behind what the file holds.
        Append,
        // The whole file comes: the file is emptied first.
        StartOver,
        // An error page: read to its end (so the connection stays), never
        // written; its end reports the error.
        DropErrorPage,
        Fail,
    };

    struct Answer : Verdict
    {
        Action action = Action::Append;
        // Where the body's first byte belongs, and how many bytes it brings
        // at most (-1: up to the download size).
        qint64 start = 0;
        qint64 length = -1;
    };

    // url is named in the texts of error pages.
    static HeadVerdict judgeHead(const HttpResponseHead &head, const QString &url);

    DownloadPlan(qint64 downloadSize, bool rangesSupported);

    // How much of a file of onDisk bytes is a part of this download.
    qint64 keep(qint64 onDisk) const;
    bool isComplete(qint64 fileSize) const { return fileSize == m_downloadSize; }
    Request next(qint64 fileSize) const;
    Answer judgeAnswer(const HttpResponseHead &head, const Request &request, const QString &url) const;
    // Body bytes of answer at position within it: whether they may be
    // written.
    Verdict judgeBody(const Answer &answer, qint64 position, qint64 size) const;
    // A successful answer ended after written bytes of body.
    Verdict judgeEnd(const Answer &answer, qint64 written) const;

    // Decimal digits only, no sign, within qint64; false otherwise.
    static bool parseNumber(const QByteArray &text, qint64 *value);
    struct ContentRange
    {
        qint64 first = 0;
        qint64 last = 0;
        // -1 for "*".
        qint64 total = -1;
    };
    static bool parseContentRange(const QByteArray &value, ContentRange *range);

private:
    static QString serverError(const HttpResponseHead &head, const QString &url);

    qint64 m_downloadSize;
    bool m_ranges;
};

} // namespace ResetUpdates
} // namespace Kestrune

#endif // KESTRUNE_RESETUPDATES_DOWNLOADPLAN_H
