/*
 * Turns a download's percentage, byte counts and elapsed time into progress output in one of three
 * modes. update() builds a State, feeds the byte count to the RateMeter to get a rate and a
 * remaining-time estimate, then hands the State to terminalLine(), plainLine() or jsonLine(). The
 * terminal mode redraws one line in place on every call, while plain and JSON modes write a new
 * line only when the percentage changes. finish() ends a drawn terminal line, so later output
 * starts on a fresh line.
 */
#include "progressbar.h"

#include "format.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

#include <algorithm>

namespace {

const int MinimumBarWidth = 10;

QString amount(const ProgressBar::State &state)
{
    if (state.bytes < 0)
        return Format::size(state.total);
    if (state.total < 0)
        return Format::size(state.bytes);
    return QStringLiteral("%1 of %2").arg(Format::size(state.bytes), Format::size(state.total));
}

// Fields of the terminal line keep their width, so that the bar does not
// jump as the figures grow.
QString paddedAmount(const ProgressBar::State &state)
{
    // With the total unknown the amount column is a fixed 10 characters. Otherwise it is as wide
    // as the formatted total, so the downloaded figure padded to that width keeps "X of Y" the
    // same length while X grows.
    const int width = state.total < 0 ? 10 : Format::size(state.total).size();
    return state.bytes < 0 || state.total < 0
        ? amount(state).rightJustified(width)
        : QStringLiteral("%1 of %2").arg(Format::size(state.bytes).rightJustified(width), Format::size(state.total));
}

} // namespace

ProgressBar::ProgressBar(QTextStream &out, Mode mode, int width)
    : m_out(out)
    , m_mode(mode)
    , m_width(width)
{
}

void ProgressBar::update(int percent, qint64 bytes, qint64 total, qint64 msecs)
{
    // The percentage is forced to 100 once a known total is reached (98 with 1000 of 1000 bytes
    // gives 100); otherwise it is clamped, so -5 gives 0 and 130 gives 100.
    State state;
    // The last bytes can be announced before the method's last percentage.
    state.percent = total > 0 && bytes >= total ? 100 : std::clamp(percent, 0, 100);
    state.bytes = bytes;
    state.total = total;
    // Only known byte counts are sampled; with bytes unknown the rate comes from earlier samples
    // alone.
    if (bytes >= 0)
        m_rate.add(msecs, bytes);
    state.rate = m_rate.rate();
    // The time left is rounded to the nearest second: 3000 bytes left at 2000 B/s gives 1.5 + 0.5,
    // truncated to 2. It stays -1 when the rate or either count is unknown, or when the bytes
    // exceed the total.
    if (state.rate > 0 && total >= 0 && bytes >= 0 && bytes <= total)
        state.secondsLeft = qint64((total - bytes) / state.rate + 0.5);

    if (m_mode == Mode::Terminal) {
        // Back to the start of the line, draw, clear what a longer line left.
        m_out << '\r' << terminalLine(state, m_width) << "\x1b[K";
        m_out.flush();
        m_drawn = true;
    } else if (state.percent != m_lastPercent) {
        if (m_mode == Mode::Json)
            m_out << jsonLine(state) << '\n';
        else
            m_out << plainLine(state) << '\n';
        m_out.flush();
    }
    m_lastPercent = state.percent;
}

void ProgressBar::finish()
{
    if (m_mode == Mode::Terminal && m_drawn) {
        m_out << '\n';
        m_out.flush();
    }
    // Cleared so that a second finish() without an update in between writes no empty line.
    m_drawn = false;
}

QString ProgressBar::terminalLine(const State &state, int width)
{
    const QString head = QStringLiteral("%1%").arg(state.percent, 3);
    const QString tail = QStringLiteral("  %1  %2  %3 left")
                             .arg(paddedAmount(state), Format::rate(state.rate).rightJustified(10),
                                  Format::duration(state.secondsLeft).rightJustified(5));
    // The bar gets what is left after the head, the tail, the " [" and "]" (3 characters) and one
    // spare column: width 80 with a 4-character head and a 40-character tail leaves 80 - 1 - 4 - 3
    // - 40 = 32.
    const int barWidth = width - 1 - head.size() - 3 - tail.size();
    // Too narrow for a useful bar: the bar is dropped and the text is cut to width - 1 characters,
    // or to nothing when width is below 1.
    if (barWidth < MinimumBarWidth)
        return QString(head + tail).left(std::max(width - 1, 0));
    // Integer division rounds down, so the bar is full only at 100: 32 * 99 / 100 gives 31 filled
    // cells.
    const int filled = barWidth * state.percent / 100;
    return head + QStringLiteral(" [") + QString(filled, QLatin1Char('#')) + QString(barWidth - filled, QLatin1Char(' '))
        + QLatin1Char(']') + tail;
}

QString ProgressBar::plainLine(const State &state)
{
    return QStringLiteral("Downloading: %1% (%2, %3, %4 left)")
        .arg(QString::number(state.percent), amount(state), Format::rate(state.rate), Format::duration(state.secondsLeft));
}

QByteArray ProgressBar::jsonLine(const State &state)
{
    // Unknown figures are null rather than -1, so that a script does not
    // take them for numbers.
    const auto known = [](double value) { return value < 0 ? QJsonValue() : QJsonValue(value); };
    // The rate is rounded to whole bytes per second; a negative rate becomes -1 so that known()
    // turns it into null.
    const QJsonObject object{
        {QStringLiteral("progress"), state.percent},
        {QStringLiteral("downloadedSize"), known(state.bytes)},
        {QStringLiteral("size"), known(state.total)},
        {QStringLiteral("rate"), known(state.rate < 0 ? -1 : qRound64(state.rate))},
        {QStringLiteral("secondsLeft"), known(state.secondsLeft)},
    };
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}
