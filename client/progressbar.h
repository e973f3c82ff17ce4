#ifndef KESTRUNECTL_PROGRESSBAR_H
#define KESTRUNECTL_PROGRESSBAR_H

#include "ratemeter.h"

#include <QString>

class QTextStream;

// Download progress: on a terminal one bar redrawn in place, otherwise one
// plain line per percent, so that logs stay readable; for scripts one JSON
// object per line and percent.
class ProgressBar
{
public:
    enum class Mode {
        Terminal,
        Plain,
        Json,
    };

    struct State {
        int percent = 0;
        qint64 bytes = -1;  // downloaded so far, negative when unknown
        qint64 total = -1;  // negative when unknown
        double rate = -1;   // bytes per second, negative when unknown
        qint64 secondsLeft = -1;
    };

    ProgressBar(QTextStream &out, Mode mode, int width);

    // The terminal's new width, for the next redraw.
    void setWidth(int width) { m_width = width; }

    // msecs is a monotonic time stamp.
    void update(int percent, qint64 bytes, qint64 total, qint64 msecs);
    // Ends the bar's line, so that what follows starts on a line of its own.
    void finish();

    // The bar as drawn on a terminal of the given width, never wider than
    // width - 1 so that the terminal does not wrap it.
    static QString terminalLine(const State &state, int width);
    static QString plainLine(const State &state);
    static QByteArray jsonLine(const State &state);

private:
    QTextStream &m_out;
    Mode m_mode;
    int m_width;
    RateMeter m_rate;
    int m_lastPercent = -1;
    bool m_drawn = false;
};

#endif // KESTRUNECTL_PROGRESSBAR_H
