/*
 * Describes what an install will do and reads a yes-or-no answer from standard input through a
 * socket notifier on the event loop. listen must be called before any answer can arrive.
 * onReadable gathers input into m_line until a newline, the end of input or a read error, then
 * disables the notifier and emits answered.
 */
#include "installquestion.h"

#include "enums.h"
#include "format.h"
#include "statussnapshot.h"

#include <QSocketNotifier>

#include <cerrno>
#include <unistd.h>

InstallQuestion::InstallQuestion(QObject *parent)
    : QObject(parent)
{
}

QString InstallQuestion::consequences(const StatusSnapshot &snapshot, bool reboot)
{
    // Any method other than ResetUpdate is described as a package update.
    const bool reset = snapshot.method() == static_cast<int>(Kestrune::Enums::Method::ResetUpdate);
    QString text = QStringLiteral("This installs the %1 to %2 (method %3).\n")
                       .arg(reset ? QStringLiteral("reset update") : QStringLiteral("package update"),
                            snapshot.version(), Format::methodName(snapshot.method()));
    if (reset) {
        text += QStringLiteral("The device is reset to the new release: all data on this device will be erased.\n");
        text += reboot ? QStringLiteral("The device reboots when the images are written, and the reset begins.\n")
                       : QStringLiteral("The device is not rebooted now; the reset begins at its next reboot.\n");
    } else {
        text += reboot ? QStringLiteral("The device reboots when the update is prepared, and installs it while it starts.\n")
                       : QStringLiteral("The device is not rebooted now; the update is installed at its next reboot.\n");
    }
    return text;
}

void InstallQuestion::listen()
{
    m_notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &InstallQuestion::onReadable);
}

void InstallQuestion::onReadable()
{
    char buffer[256];
    const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
    // A read interrupted by a signal is left for the notifier's next activation.
    if (count < 0 && errno == EINTR)
        return;
    // The end of input (count 0) or a read error falls through, so the answer is decided from what
    // was read without waiting for a newline.
    if (count > 0) {
        m_line.append(buffer, int(count));
        if (!m_line.contains('\n'))
            return;
    }
    m_notifier->setEnabled(false);
    // Case and surrounding whitespace are ignored, so " YES" agrees, but "y" does not.
    const QByteArray answer = m_line.left(m_line.indexOf('\n')).trimmed().toLower();
    emit answered(answer == "yes");
}
