#include "downloadplan.h"

#include <QDebug>

namespace Kestrune {
namespace ResetUpdates {

namespace {

// 18 digits always fit a qint64; longer numbers are refused rather than
// wrapped (a 23-digit range start must not read as 0).
constexpr int MaxDigits = 18;

template<typename T>
T failed(Enums::UpdateError code, const QString &error)
{
    T verdict;
    verdict.ok = false;
    verdict.code = code;
    verdict.error = error;
    return verdict;
}

QString unexpected(const HttpResponseHead &head)
{
    return QStringLiteral("Unexpected answer of the release server: %1 %2")
        .arg(head.status)
        .arg(QString::fromLatin1(head.reason));
}

} // namespace

DownloadPlan::DownloadPlan(qint64 downloadSize, bool rangesSupported)
    : m_downloadSize(downloadSize)
    , m_ranges(rangesSupported)
{
}

bool DownloadPlan::parseNumber(const QByteArray &text, qint64 *value)
{
    if (text.isEmpty() || text.size() > MaxDigits)
        return false;
    qint64 result = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        result = result * 10 + (c - '0');
    }
    *value = result;
    return true;
}

bool DownloadPlan::parseContentRange(const QByteArray &value, ContentRange *range)
{
    // "bytes FIRST-LAST/TOTAL" or "bytes FIRST-LAST/*".
    const QByteArray text = value.trimmed();
    if (text.size() < 6 || text.left(5).toLower() != "bytes" || (text.at(5) != ' ' && text.at(5) != '\t'))
        return false;
    const QByteArray positions = text.mid(6).trimmed();
    const int dash = positions.indexOf('-');
    const int slash = positions.indexOf('/');
    if (dash <= 0 || slash <= dash + 1)
        return false;
    ContentRange parsed;
    if (!parseNumber(positions.left(dash), &parsed.first) || !parseNumber(positions.mid(dash + 1, slash - dash - 1), &parsed.last))
        return false;
    const QByteArray total = positions.mid(slash + 1);
    if (total != "*" && !parseNumber(total, &parsed.total))
        return false;
    if (parsed.last < parsed.first || (parsed.total >= 0 && parsed.last >= parsed.total))
        return false;
    *range = parsed;
    return true;
}

QString DownloadPlan::serverError(const HttpResponseHead &head, const QString &url)
{
    return QStringLiteral("Error transferring %1 - server replied: %2").arg(url, QString::fromLatin1(head.reason));
}

DownloadPlan::HeadVerdict DownloadPlan::judgeHead(const HttpResponseHead &head, const QString &url)
{
    if (head.status >= 400)
        return failed<HeadVerdict>(Enums::UpdateError::NetworkError, serverError(head, url));
    // Redirects are not followed: the size of a redirect page is not the
    // size of the file.
    if (head.status < 200 || head.status > 299)
        return failed<HeadVerdict>(Enums::UpdateError::NetworkError, unexpected(head));

    HeadVerdict verdict;
    if (head.hasField("Accept-Ranges")) {
        verdict.rangesAnnounced = true;
        verdict.ranges = head.field("Accept-Ranges").trimmed().compare("bytes", Qt::CaseInsensitive) == 0;
    }
    qint64 size = 0;
    if (!parseNumber(head.field("Content-Length").trimmed(), &size) || size <= 0) {
        HeadVerdict bad = failed<HeadVerdict>(Enums::UpdateError::InternalError, QStringLiteral("Incorrect download size"));
        bad.rangesAnnounced = verdict.rangesAnnounced;
        bad.ranges = verdict.ranges;
        return bad;
    }
    verdict.size = size;
    return verdict;
}

qint64 DownloadPlan::keep(qint64 onDisk) const
{
    // Larger than the file: not a part of it (it changed on the server, or
    // the name was reused), and a range beyond its end never completes it.
    if (onDisk > m_downloadSize)
        return 0;
    // Without ranges the whole body comes again and must not land behind
    // what the file holds.
    if (!m_ranges && onDisk != m_downloadSize)
        return 0;
    return onDisk;
}

DownloadPlan::Request DownloadPlan::next(qint64 fileSize) const
{
    Request request;
    request.start = fileSize;
    request.ranged = m_ranges;
    if (!m_ranges)
        request.end = m_downloadSize - 1;
    else
        request.end = m_downloadSize - fileSize > ChunkSize ? fileSize + ChunkSize : m_downloadSize;
    return request;
}

DownloadPlan::Answer DownloadPlan::judgeAnswer(const HttpResponseHead &head, const Request &request,
                                               const QString &url) const
{
    Answer answer;
    if (head.status >= 400) {
        answer.action = Action::DropErrorPage;
        answer.code = Enums::UpdateError::NetworkError;
        answer.error = serverError(head, url);
        return answer;
    }
    const auto refuse = [&head](const QString &error) {
        Answer refused = failed<Answer>(Enums::UpdateError::NetworkError, error);
        refused.action = Action::Fail;
        Q_UNUSED(head)
        return refused;
    };
    qint64 contentLength = -1;
    if (head.hasField("Content-Length") && !parseNumber(head.field("Content-Length").trimmed(), &contentLength))
        return refuse(QStringLiteral("Release server sent an invalid Content-Length: \"%1\"")
                          .arg(QString::fromLatin1(head.field("Content-Length"))));

    if (request.ranged && head.status == 206) {
        const QByteArray value = head.field("Content-Range");
        ContentRange range;
        const bool valid = head.fieldCount("Content-Range") == 1 && parseContentRange(value, &range);
        // Only the asked start fits behind the file; a range that reaches
        // beyond the one asked for or the file's end (the last request names
        // the size itself as its end), or a file of another size, is not this
        // download.
        if (!valid || range.first != request.start || range.last > request.end || range.last >= m_downloadSize
            || (range.total >= 0 && range.total != m_downloadSize)
            || (contentLength >= 0 && contentLength != range.last - range.first + 1)) {
            return refuse(QStringLiteral("Release server answered the range from %1 with \"%2\"")
                              .arg(request.start)
                              .arg(QString::fromLatin1(value)));
        }
        answer.action = Action::Append;
        answer.start = request.start;
        answer.length = range.last - range.first + 1;
        return answer;
    }
    if (head.status == 200) {
        if (contentLength >= 0 && contentLength != m_downloadSize)
            return refuse(QStringLiteral("Release server sent %1 bytes instead of the download size of %2 bytes")
                              .arg(contentLength)
                              .arg(m_downloadSize));
        // The whole file, also when a range was asked for: appending it
        // would put the file's start behind its own first part.
        answer.action = request.start == 0 ? Action::Append : Action::StartOver;
        if (request.start != 0)
            qWarning() << "Release server ignored the range, downloading from the start:" << url;
        answer.start = 0;
        answer.length = m_downloadSize;
        return answer;
    }
    return refuse(unexpected(head));
}

DownloadPlan::Verdict DownloadPlan::judgeBody(const Answer &answer, qint64 position, qint64 size) const
{
    if (answer.action == Action::DropErrorPage)
        return Verdict();
    if (answer.start + position + size > m_downloadSize)
        return failed<Verdict>(Enums::UpdateError::NetworkError,
                               QStringLiteral("Release server sent more than the download size of %1 bytes")
                                   .arg(m_downloadSize));
    if (answer.length >= 0 && position + size > answer.length)
        return failed<Verdict>(Enums::UpdateError::NetworkError,
                               QStringLiteral("Release server sent more than the %1 bytes it announced").arg(answer.length));
    return Verdict();
}

DownloadPlan::Verdict DownloadPlan::judgeEnd(const Answer &answer, qint64 written) const
{
    if (answer.action == Action::DropErrorPage)
        return failed<Verdict>(answer.code, answer.error);
    // A successful answer that brought nothing, or a whole body that fell
    // short, would be asked for again and again.
    const bool whole = answer.start == 0 && answer.length == m_downloadSize;
    if (written == 0 || (whole && written != m_downloadSize))
        return failed<Verdict>(Enums::UpdateError::NetworkError,
                               QStringLiteral("Release server sent %1 of %2 bytes")
                                   .arg(written)
                                   .arg(answer.length >= 0 ? answer.length : m_downloadSize - answer.start));
    return Verdict();
}

} // namespace ResetUpdates
} // namespace Kestrune
