#ifndef AUTOSHUTDOWN_H
#define AUTOSHUTDOWN_H

#include <QObject>
#include <QTimer>

// Ends the proxy: a root daemon should not linger, so the event loop quits
// 30 seconds after the countdown starts. Users hold the countdown while they
// are counted.
class AutoShutdown : public QObject
{
    Q_OBJECT

public:
    explicit AutoShutdown(QObject *parent = nullptr);

    // The process-wide instance, created on first use and owned by the
    // application object; null once it is gone.
    static AutoShutdown *instance();

    void addUser();
    void removeUser();

    // Milliseconds left before the quit, -1 while the countdown is held.
    int remainingTime() const;

public Q_SLOTS:
    void resetTimer();

private:
    QTimer m_timer;
    int m_users = 0;
};

#endif // AUTOSHUTDOWN_H
