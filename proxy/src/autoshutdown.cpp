/*
 * A single-shot 30-second timer quits the application. It starts at construction, stops at the
 * first user and restarts when the count returns to zero or on resetTimer().
 */
#include "autoshutdown.h"

#include <QCoreApplication>
#include <QDebug>
#include <QPointer>

namespace {
const int Timeout = 30000;
}

AutoShutdown::AutoShutdown(QObject *parent)
    : QObject(parent)
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(Timeout);
    connect(&m_timer, &QTimer::timeout, QCoreApplication::instance(), &QCoreApplication::quit);
    m_timer.start();
}

AutoShutdown *AutoShutdown::instance()
{
    static QPointer<AutoShutdown> s_instance;
    // s_created keeps a destroyed instance from being made again: once the application deletes it,
    // instance() returns null.
    static bool s_created = false;
    if (!s_created) {
        s_created = true;
        s_instance = new AutoShutdown(QCoreApplication::instance());
    }
    return s_instance;
}

void AutoShutdown::addUser()
{
    if (m_users++ == 0)
        m_timer.stop();
}

void AutoShutdown::removeUser()
{
    --m_users;
    // More removals than additions reset the count to zero and restart the countdown.
    if (m_users < 0) {
        qWarning() << "autoshutdown confused on user count";
        m_users = 0;
        m_timer.start();
    } else if (m_users == 0) {
        m_timer.start();
    }
}

int AutoShutdown::remainingTime() const
{
    return m_timer.remainingTime();
}

void AutoShutdown::resetTimer()
{
    m_timer.start();
}
