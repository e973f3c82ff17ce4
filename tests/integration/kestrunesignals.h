#ifndef KESTRUNESIGNALS_H
#define KESTRUNESIGNALS_H

#include "kestrunebus.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QObject>
#include <QPair>

// Every signal the update daemon sends, as a bus client receives it.
class KestruneSignals : public QObject
{
    Q_OBJECT

public:
    KestruneSignals()
    {
        QDBusConnection::systemBus().connect(KestruneBus::service(), KestruneBus::path(), KestruneBus::interface(),
                                             QString(), this, SLOT(onSignal(QDBusMessage)));
    }

    QList<QDBusMessage> messages;

    // Signals that came in before the last blocking call's reply wait as
    // posted events; deliver them first, so they are not taken for signals
    // of what the test does next.
    void clear()
    {
        QCoreApplication::processEvents();
        messages.clear();
    }

    QStringList names() const
    {
        QStringList names;
        for (const QDBusMessage &message : messages)
            names << message.member();
        return names;
    }

    // The Error signals so far: code and details.
    QList<QPair<int, QString>> errors() const
    {
        QList<QPair<int, QString>> errors;
        for (const QDBusMessage &message : messages) {
            if (message.member() == QLatin1String("Error") && message.signature() == QLatin1String("(i)s"))
                errors.append({KestruneBus::readEnum(message.arguments().at(0)), message.arguments().at(1).toString()});
        }
        return errors;
    }

public Q_SLOTS:
    void onSignal(const QDBusMessage &message) { messages.append(message); }
};

#endif // KESTRUNESIGNALS_H
