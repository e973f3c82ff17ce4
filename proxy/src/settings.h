#ifndef SETTINGS_H
#define SETTINGS_H

#include "imagepartitionlock.h"

#include <QDBusContext>
#include <QDBusError>
#include <QDBusVariant>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <memory>

class QSettings;
class QTemporaryDir;

// The device-management agent's key-value store, kept on the system image
// partition so that it survives a reset of the user data. The partition is
// mounted only for the length of one call.
//
// The store keeps strings, numbers, booleans, string lists and byte arrays;
// anything else is refused before anything happens. Numbers and booleans
// read back as text.
class Settings : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.sailfishos.grellon.settings")

public:
    explicit Settings(QObject *parent = nullptr);
    ~Settings() override;

    Q_INVOKABLE void setValues(const QVariantMap &settingsToSave);
    Q_INVOKABLE QDBusVariant getValue(const QString &key);
    Q_INVOKABLE void remove(const QString &key);
    Q_INVOKABLE QStringList allKeys();
    Q_INVOKABLE void clear();

private:
    bool openStore();
    void closeStore();
    // Opens the store for one call; false when the call failed.
    bool openStoreOrFail();
    // Puts the changes of this call on the partition; false when the call
    // failed, with the file as it was before the call.
    bool saveStoreOrFail();
    bool refuseEmptyKey(const QString &key);
    void failCall(const QString &message);
    // Closes the store and unmounts, and only then sends the call's error
    // reply: a caller that hears back finds the partition free.
    void finishCall();

    // The store is edited in a private copy and written back whole, so that
    // a failed write never leaves a truncated file on the partition.
    std::unique_ptr<QTemporaryDir> m_workDir;
    std::unique_ptr<QSettings> m_store;
    // Held while the partition is mounted, so that the update daemon's
    // install never finds it mounted under its feet, nor the reverse.
    ImagePartitionLock m_partitionLock;
    QDBusError m_callError;
};

#endif // SETTINGS_H
