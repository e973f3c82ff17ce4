#ifndef KESTRUNECTL_INSTALLQUESTION_H
#define KESTRUNECTL_INSTALLQUESTION_H

#include <QByteArray>
#include <QObject>

class QSocketNotifier;
class StatusSnapshot;

// Asks on the terminal before an install, which reboots the device and,
// for a reset update, erases it. The answer is read from standard input on
// the event loop, so that Ctrl-C still ends the client while it waits.
class InstallQuestion : public QObject
{
    Q_OBJECT

public:
    explicit InstallQuestion(QObject *parent = nullptr);

    // What the install of the snapshot's update will do, in sentences.
    static QString consequences(const StatusSnapshot &snapshot, bool reboot);
    // Starts reading one line of standard input.
    void listen();

Q_SIGNALS:
    // Only "yes" agrees; anything else, or the end of the input, does not.
    void answered(bool agreed);

private:
    void onReadable();

    QSocketNotifier *m_notifier = nullptr;
    QByteArray m_line;
};

#endif // KESTRUNECTL_INSTALLQUESTION_H
