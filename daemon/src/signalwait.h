#ifndef SIGNALWAIT_H
#define SIGNALWAIT_H

#include <QEventLoop>
#include <QObject>

// Waits for one signal in a nested event loop. Use it once, as a local
// object: connect the awaited signal to finished(), start the operation,
// then call sleep(). A signal that arrived before sleep() is not missed.
class SignalWait : public QObject
{
    Q_OBJECT

public:
    explicit SignalWait(QObject *parent = nullptr);
    ~SignalWait() override;

public Q_SLOTS:
    void sleep();
    virtual void finished();

private:
    QEventLoop m_loop;
    bool m_waiting = true;
};

#endif // SIGNALWAIT_H
