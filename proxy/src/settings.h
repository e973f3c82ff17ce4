#ifndef SETTINGS_H
#define SETTINGS_H

#include <QDBusContext>
#include <QDBusVariant>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <memory>

class QSettings;

// The device-management agent's key-value store, kept on the system image
// partition so that it survives a reset of the user data. The partition is
// mounted only for the length of one call.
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
    // Opens the store for one call; false after sending the error reply.
    bool openStoreOrReply();

    std::unique_ptr<QSettings> m_store;
};

#endif // SETTINGS_H
