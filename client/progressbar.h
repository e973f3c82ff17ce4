#ifndef KESTRUNECTL_PROGRESSBAR_H
#define KESTRUNECTL_PROGRESSBAR_H

#include "ratemeter.h"

#include <QString>

class QTextStream;

// Download progress: on a terminal one bar redrawn in place, otherwise one
// plain line per percent, so that logs stay readable.
class ProgressBar
{
public:
    struct State {
        int percent = 0;
        qint64 bytes = -1;  // downloaded so far, negative when unknown
        qint64 total = -1;  // negative when unknown
        double rate = -1;   // bytes per second, negative when unknown
        qint64 secondsLeft = -1;
    };

    ProgressBar(QTextStream &out, bool terminal, int width);

    // msecs is a monotonic time stamp.
    void update(int percent, qint64 bytes, qint64 total, qint64 msecs);
    // Ends the bar's line, so that what follows starts on a line of its own.
    void finish();

    // The bar as drawn on a terminal of the given width, never wider than
    // width - 1 so that the terminal does not wrap it.
    static QString terminalLine(const State &state, int width);
    static QString plainLine(const State &state);

private:
    QTextStream &m_out;
    bool m_terminal;
    int m_width;
    RateMeter m_rate;
    int m_lastPercent = -1;
    bool m_drawn = false;
};

#endif // KESTRUNECTL_PROGRESSBAR_H
