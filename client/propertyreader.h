#ifndef KESTRUNECTL_PROPERTYREADER_H
#define KESTRUNECTL_PROPERTYREADER_H

#include "statussnapshot.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QObject>

#include <functional>

// Reads the update daemon's properties without blocking, so that the answers
// take their place among the daemon's signals in the order it sent them.
class PropertyReader : public QObject
{
    Q_OBJECT

public:
    explicit PropertyReader(const QDBusConnection &connection, QObject *parent = nullptr);

    // The value is read into numbers like StatusSnapshot::fromWire(); it is
    // invalid when the daemon could not answer. destination is the daemon's
    // well-known name unless a caller asks one instance by its unique name.
    void get(const QString &name, const std::function<void(const QVariant &)> &handler,
             const QString &destination = QString());
    void getAll(const std::function<void(const StatusSnapshot &, const QDBusError &)> &handler);

private:
    QDBusConnection m_connection;
};

#endif // KESTRUNECTL_PROPERTYREADER_H
