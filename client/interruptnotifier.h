#ifndef KESTRUNECTL_INTERRUPTNOTIFIER_H
#define KESTRUNECTL_INTERRUPTNOTIFIER_H

#include <QObject>

class QSocketNotifier;

// Turns SIGINT and SIGTERM, and SIGWINCH of a resized terminal, into
// signals on the event loop. The handler only writes the signal number to a
// pipe; everything else runs in the loop. One instance per process.
class InterruptNotifier : public QObject
{
    Q_OBJECT

public:
    explicit InterruptNotifier(QObject *parent = nullptr);
    ~InterruptNotifier() override;

    bool isValid() const { return m_notifier != nullptr; }

Q_SIGNALS:
    void interrupted(int signalNumber);
    void terminalResized();

private:
    void onReadable();

    QSocketNotifier *m_notifier = nullptr;
};

#endif // KESTRUNECTL_INTERRUPTNOTIFIER_H
