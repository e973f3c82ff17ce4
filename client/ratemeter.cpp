#include "ratemeter.h"

namespace {

// Shorter spans give wild figures from the first two progress reports,
// unless a third one bears them out: a method that reports in coarse steps
// (a package update) then shows a figure as soon as its bytes move.
const qint64 MinimumSpanMsecs = 200;
const int ConfirmingSamples = 3;

} // namespace

RateMeter::RateMeter(qint64 windowMsecs)
    : m_windowMsecs(windowMsecs)
{
}

void RateMeter::add(qint64 msecs, qint64 bytes)
{
    // A download that starts over (bytes going down) makes old samples lie.
    if (!m_samples.isEmpty() && bytes < m_samples.constLast().bytes)
        m_samples.clear();
    m_samples.append({msecs, bytes});
    // Keep one sample at or before the window's start, so that the span
    // covers the whole window.
    while (m_samples.size() > 2 && msecs - m_samples.at(1).msecs >= m_windowMsecs)
        m_samples.removeFirst();
}

double RateMeter::rate() const
{
    if (m_samples.size() < 2)
        return -1;
    const Sample &first = m_samples.constFirst();
    const Sample &last = m_samples.constLast();
    const qint64 span = last.msecs - first.msecs;
    if (span <= 0 || (span < MinimumSpanMsecs && m_samples.size() < ConfirmingSamples))
        return -1;
    return double(last.bytes - first.bytes) * 1000 / span;
}
