/*
 * sleep() runs the nested loop only while finished() has not yet arrived; finished() ends it.
 */
#include "signalwait.h"

SignalWait::SignalWait(QObject *parent)
    : QObject(parent)
{
}

SignalWait::~SignalWait() = default;

void SignalWait::sleep()
{
    if (m_waiting)
        m_loop.exec();
}

void SignalWait::finished()
{
    m_waiting = false;
    m_loop.exit(0);
}
