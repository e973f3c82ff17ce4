/*
 * The signal handler writes each signal number as one byte into a non-blocking pipe, and a socket
 * notifier drains it on the event loop. SIGWINCH becomes terminalResized, and the other signals
 * become interrupted. The pipe ends are shared file-scope state, which is why only one instance
 * may exist.
 */
#include "interruptnotifier.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

int pipeFds[2] = {-1, -1};

void handleSignal(int signalNumber)
{
    // errno is saved and restored so that the code the signal interrupted does not see the errno
    // left by write.
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    // Nothing to do when the pipe is full: an interrupt is already pending.
    [[maybe_unused]] const ssize_t written = ::write(pipeFds[1], &byte, 1);
    errno = savedErrno;
}

const int HandledSignals[] = {SIGINT, SIGTERM, SIGWINCH};

} // namespace

InterruptNotifier::InterruptNotifier(QObject *parent)
    : QObject(parent)
{
    // Non-blocking, so the handler never blocks on a full pipe and the draining loop ends once the
    // pipe is empty; on failure no handler is installed and isValid is false.
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        qWarning("Cannot watch for interrupts: %s", strerror(errno));
        return;
    }
    m_notifier = new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &InterruptNotifier::onReadable);

    struct sigaction action = {};
    action.sa_handler = handleSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets most system calls that a signal interrupts resume instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    for (const int signalNumber : HandledSignals)
        ::sigaction(signalNumber, &action, nullptr);
}

InterruptNotifier::~InterruptNotifier()
{
    if (!m_notifier)
        return;
    // The default handlers come back before the pipe closes, so no handler writes to a closed
    // descriptor.
    for (const int signalNumber : HandledSignals)
        ::signal(signalNumber, SIG_DFL);
    delete m_notifier;
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    pipeFds[0] = pipeFds[1] = -1;
}

void InterruptNotifier::onReadable()
{
    unsigned char byte = 0;
    // Drains every pending byte and emits one signal for each.
    while (::read(pipeFds[0], &byte, 1) == 1) {
        if (byte == SIGWINCH)
            emit terminalResized();
        else
            emit interrupted(byte);
    }
}
