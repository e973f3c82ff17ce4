#ifndef KESTRUNECTL_RATEMETER_H
#define KESTRUNECTL_RATEMETER_H

#include <QVector>
#include <QtGlobal>

// Transfer rate over the last few seconds, so that the figure follows the
// connection rather than the average since the start.
class RateMeter
{
public:
    explicit RateMeter(qint64 windowMsecs = 5000);

    // bytes transferred in total at the monotonic time msecs.
    void add(qint64 msecs, qint64 bytes);
    // Bytes per second; negative while too little has been seen.
    double rate() const;

private:
    struct Sample {
        qint64 msecs;
        qint64 bytes;
    };

    qint64 m_windowMsecs;
    QVector<Sample> m_samples;
};

#endif // KESTRUNECTL_RATEMETER_H
