#include "settings.h"

#include "imagepartition.h"

#include <QDebug>
#include <QFile>
#include <QSettings>

namespace {
const QString StorePath = QStringLiteral("/fimage/mdm-settings.ini");
}

Settings::Settings(QObject *parent)
    : QObject(parent)
{
}

// Every call has closed the store and unmounted the partition already.
Settings::~Settings() = default;

void Settings::setValues(const QVariantMap &settingsToSave)
{
    if (openStoreOrReply()) {
        for (auto it = settingsToSave.cbegin(); it != settingsToSave.cend(); ++it)
            m_store->setValue(it.key(), it.value());
    }
    closeStore();
}

QDBusVariant Settings::getValue(const QString &key)
{
    QDBusVariant value(QString{});
    if (openStoreOrReply())
        value.setVariant(m_store->value(key, QString()));
    closeStore();
    return value;
}

void Settings::remove(const QString &key)
{
    if (openStoreOrReply())
        m_store->remove(key);
    closeStore();
}

QStringList Settings::allKeys()
{
    QStringList keys;
    if (openStoreOrReply())
        keys = m_store->allKeys();
    closeStore();
    return keys;
}

void Settings::clear()
{
    if (openStoreOrReply())
        m_store->clear();
    closeStore();
}

bool Settings::openStoreOrReply()
{
    if (openStore())
        return true;
    sendErrorReply(QDBusError::Failed,
                   QStringLiteral("An error occurred while mounting the save directory. Operation will not be performed"));
    return false;
}

bool Settings::openStore()
{
    closeStore();
    if (!mountImagePartition(ImagePartitionUser::RootProxy))
        return false;

    QFile file(StorePath);
    if (!file.exists()) {
        if (!file.open(QIODevice::ReadWrite)) {
            qWarning() << "Failed to create settings file";
            return false;
        }
        file.close();
    }
    // Only root may read or change the agent's settings.
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        qWarning() << "Failed to set settings file permissions";
        return false;
    }

    m_store = std::make_unique<QSettings>(StorePath, QSettings::IniFormat);
    return true;
}

void Settings::closeStore()
{
    // Destroying the settings object writes the changes, which must happen
    // before the file system goes away.
    m_store.reset();
    unmountImagePartition();
}
