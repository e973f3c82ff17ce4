#ifndef KESTRUNECTL_SIGNALMONITOR_H
#define KESTRUNECTL_SIGNALMONITOR_H

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QObject>

#include <memory>

class PropertyReader;
class QTextStream;

// Prints every signal of the update daemon as it arrives: one line, or one
// JSON object per line. A change signal carries no value, so the property is
// read from the daemon that sent it and printed with it, in arrival order.
class SignalMonitor : public QObject
{
    Q_OBJECT

public:
    SignalMonitor(const QDBusConnection &connection, QTextStream &out, QTextStream &err, bool json,
                  QObject *parent = nullptr);

    // Whether start() says on err when the signals arrive here (default).
    void setAnnounced(bool announced) { m_announced = announced; }
    // Subscribes; announces on err once the bus routes the signals here.
    bool start();

private Q_SLOTS:
    void onSignal(const QDBusMessage &message);

private:
    struct Entry {
        QDateTime time;
        QJsonObject fields;  // signal, and what it carries
        QString text;        // the same for people
        bool ready = false;
    };

    void printReady();

    QDBusConnection m_connection;
    QTextStream &m_out;
    QTextStream &m_err;
    bool m_json;
    bool m_announced = true;
    PropertyReader *m_reader;
    QList<std::shared_ptr<Entry>> m_entries;
};

#endif // KESTRUNECTL_SIGNALMONITOR_H
