#include "settings.h"

#include "atomicfile.h"
#include "imagepartition.h"

#include <QDebug>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

const QString StorePath = QStringLiteral("/fimage/mdm-settings.ini");
const QString WorkFileName = QStringLiteral("/mdm-settings.ini");
// While the update daemon installs images the partition is its own. A call
// waits that long for it, and then fails, before its caller (25 s by
// default on the bus) gives up on the answer.
constexpr std::chrono::seconds PartitionWait{20};

// The INI file keeps these as text, lists or byte arrays and gives them back
// as such. Anything else it writes as a serialized stub that cannot be read
// back, or not into anything the bus can carry.
bool isKept(const QVariant &value)
{
    switch (value.userType()) {
    case QMetaType::QString:
    case QMetaType::QStringList:
    case QMetaType::QByteArray:
    case QMetaType::Bool:
    case QMetaType::UChar:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return true;
    default:
        return false;
    }
}

// Small integers would go into the file as serialized stubs; as int they are
// written as text like every other number.
QVariant toStored(const QVariant &value)
{
    switch (value.userType()) {
    case QMetaType::UChar:
    case QMetaType::Short:
    case QMetaType::UShort:
        return value.toInt();
    default:
        return value;
    }
}

// QSettings drops the slashes at either end of a key, and an empty key
// addresses the whole store.
bool isEmptyKey(const QString &key)
{
    return QString(key).remove(QLatin1Char('/')).isEmpty();
}

// Opens the store file, created empty when missing, makes it private and
// reads it. Anything but a regular file is left alone: whoever can write to
// the partition must not make root change a file elsewhere through a link,
// nor block on a pipe.
bool readStoreFile(QByteArray *content)
{
    const int fd = ::open(QFile::encodeName(StorePath).constData(),
                          O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == ELOOP || errno == EISDIR)
            qWarning() << "Settings file is not a regular file:" << StorePath;
        else
            qWarning() << "Failed to create settings file" << QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    QFile file;
    file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);

    struct stat status;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        qWarning() << "Settings file is not a regular file:" << StorePath;
        return false;
    }
    // Only root may read or change the agent's settings.
    if (::fchmod(fd, 0600) != 0) {
        qWarning() << "Failed to set settings file permissions";
        return false;
    }
    *content = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        qWarning() << "Failed to read settings file:" << file.errorString();
        return false;
    }
    return true;
}

} // namespace

Settings::Settings(QObject *parent)
    : QObject(parent)
{
}

// Every call has closed the store and unmounted the partition already.
Settings::~Settings() = default;

void Settings::setValues(const QVariantMap &settingsToSave)
{
    for (auto it = settingsToSave.cbegin(); it != settingsToSave.cend(); ++it) {
        if (refuseEmptyKey(it.key()))
            return;
        if (!isKept(it.value())) {
            sendErrorReply(QDBusError::InvalidArgs,
                           QStringLiteral("Value of %1 cannot be stored: the store keeps strings, numbers, "
                                          "booleans, string lists and byte arrays")
                               .arg(it.key()));
            return;
        }
    }

    if (openStoreOrFail()) {
        for (auto it = settingsToSave.cbegin(); it != settingsToSave.cend(); ++it)
            m_store->setValue(it.key(), toStored(it.value()));
        saveStoreOrFail();
    }
    finishCall();
}

QDBusVariant Settings::getValue(const QString &key)
{
    // What an older store made of a value it could not keep, or a damaged
    // entry, reads as absent.
    QDBusVariant value(QString{});
    if (openStoreOrFail() && !isEmptyKey(key)) {
        const QVariant stored = m_store->value(key);
        if (isKept(stored))
            value.setVariant(stored);
    }
    finishCall();
    return value;
}

void Settings::remove(const QString &key)
{
    if (refuseEmptyKey(key))
        return;
    if (openStoreOrFail()) {
        m_store->remove(key);
        saveStoreOrFail();
    }
    finishCall();
}

QStringList Settings::allKeys()
{
    QStringList keys;
    if (openStoreOrFail())
        keys = m_store->allKeys();
    finishCall();
    return keys;
}

void Settings::clear()
{
    if (openStoreOrFail()) {
        m_store->clear();
        saveStoreOrFail();
    }
    finishCall();
}

bool Settings::refuseEmptyKey(const QString &key)
{
    if (!isEmptyKey(key))
        return false;
    sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("Key must not be empty"));
    return true;
}

bool Settings::openStoreOrFail()
{
    if (openStore())
        return true;
    failCall(QStringLiteral("An error occurred while mounting the save directory. Operation will not be performed"));
    return false;
}

bool Settings::openStore()
{
    closeStore();
    if (!m_partitionLock.acquire(PartitionWait)) {
        qWarning() << "Image partition not available:" << m_partitionLock.errorString();
        return false;
    }
    if (!mountImagePartition(ImagePartitionUser::RootProxy, m_partitionLock))
        return false;

    QByteArray content;
    if (!readStoreFile(&content))
        return false;

    auto workDir = std::make_unique<QTemporaryDir>();
    QFile work(workDir->path() + WorkFileName);
    if (!workDir->isValid() || !work.open(QIODevice::WriteOnly) || work.write(content) != content.size()) {
        qWarning() << "Failed to copy settings file:" << workDir->errorString() << work.errorString();
        return false;
    }
    work.close();

    m_workDir = std::move(workDir);
    m_store = std::make_unique<QSettings>(work.fileName(), QSettings::IniFormat);
    return true;
}

bool Settings::saveStoreOrFail()
{
    m_store->sync();
    QFile work(m_store->fileName());
    QString error;
    if (m_store->status() == QSettings::AccessError) {
        error = QStringLiteral("the working copy cannot be written");
    } else if (!work.open(QIODevice::ReadOnly)) {
        error = work.errorString();
    } else {
        const QByteArray content = work.readAll();
        // Synced to a new file and renamed over the old one: on a full or
        // failing partition the old file stays whole.
        if (work.error() != QFileDevice::NoError)
            error = work.errorString();
        else if (AtomicFile::write(StorePath, content, &error, gid_t(-1), 0600))
            return true;
    }

    qWarning() << "Failed to write settings file:" << error;
    failCall(QStringLiteral("Could not write the settings file"));
    return false;
}

void Settings::failCall(const QString &message)
{
    m_callError = QDBusError(QDBusError::Failed, message);
}

void Settings::finishCall()
{
    closeStore();
    if (m_callError.isValid()) {
        sendErrorReply(m_callError.name(), m_callError.message());
        m_callError = QDBusError();
    }
}

void Settings::closeStore()
{
    m_store.reset();
    m_workDir.reset();
    if (m_partitionLock.isHeld()) {
        unmountImagePartition();
        m_partitionLock.release();
    }
}
