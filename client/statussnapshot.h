#ifndef KESTRUNECTL_STATUSSNAPSHOT_H
#define KESTRUNECTL_STATUSSNAPSHOT_H

#include <QJsonObject>
#include <QJsonValue>
#include <QStringList>
#include <QVariantMap>

// The update daemon's properties at one moment, as one GetAll answered
// them. Enumerations are kept as their numbers, the method list as a list
// of numbers, everything else as sent.
class StatusSnapshot
{
public:
    StatusSnapshot() = default;
    // From the a{sv} of org.freedesktop.DBus.Properties.GetAll.
    static StatusSnapshot fromProperties(const QVariantMap &properties);

    // The properties of the interface, in the order the interface lists them.
    static const QStringList &propertyNames();
    // A property value off the wire, with structures read into numbers.
    static QVariant fromWire(const QString &name, const QVariant &value);
    static QString displayValue(const QString &name, const QVariant &value);
    static QJsonValue jsonValue(const QString &name, const QVariant &value);

    int status() const;
    int method() const;
    QString version() const;
    QList<int> supportedMethods() const;
    qint64 size() const;
    qint64 downloadedSize() const;
    bool isDownloaded() const;
    bool isVendorDataDownloaded() const;

    // One "name  value" line per property.
    QString text() const;
    QJsonObject json() const;

private:
    QVariantMap m_values;
};

#endif // KESTRUNECTL_STATUSSNAPSHOT_H
