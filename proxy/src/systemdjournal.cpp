/*
 * Serves reads and changes of the Journal group of journald.conf over the bus, keeping the file
 * parsed in a GKeyFile from construction on. A change first snapshots the key file as text, edits
 * it in memory, then applyChanges writes the file and asks systemd's manager to restart the
 * journal service; when either step fails the snapshot is parsed back in. A config file that
 * exists but cannot be loaded leaves the key file null, and every call then answers with an error.
 * Errors go out as bus error replies, with an empty return value beside them.
 */
#include "systemdjournal.h"

#include "atomicfile.h"
#include "journaloptions.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDebug>
#include <QStringList>

#include <glib.h>

#include <sys/stat.h>

namespace {

const char ConfigPath[] = "/etc/systemd/journald.conf";
const char Group[] = "Journal";

QString errorText(const GError *error)
{
    return QStringLiteral("%1 (%2)").arg(QString::fromUtf8(error->message)).arg(error->code);
}

} // namespace

void SystemdJournal::KeyFileDeleter::operator()(GKeyFile *keyFile) const
{
    g_key_file_free(keyFile);
}

void SystemdJournal::TextDeleter::operator()(char *text) const
{
    g_free(text);
}

SystemdJournal::SystemdJournal(QObject *parent)
    : QObject(parent)
    , m_systemdManager(QStringLiteral("org.freedesktop.systemd1"), QStringLiteral("/org/freedesktop/systemd1"),
                       QStringLiteral("org.freedesktop.systemd1.Manager"), QDBusConnection::systemBus())
    , m_config(g_key_file_new())
{
    GError *error = nullptr;
    // Comments are kept: they document the options for whoever reads the
    // file next.
    if (!g_key_file_load_from_file(m_config.get(), ConfigPath, G_KEY_FILE_KEEP_COMMENTS, &error)) {
        qWarning().noquote() << QStringLiteral("Error while loading config file: ") + errorText(error);
        // A missing file is an empty configuration. One that cannot be read
        // is not: the next write would replace what it holds.
        if (!g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT)) {
            qWarning() << "Leaving the config file as it is";
            // A null key file makes refuseWhenInvalid turn down every later call, so nothing is
            // ever written over the file that could not be read.
            m_config.reset();
        }
        g_error_free(error);
    }
}

SystemdJournal::~SystemdJournal() = default;

void SystemdJournal::disableOption(const QString &option)
{
    if (refuseWhenInvalid())
        return;
    // Only keys already in the Journal group can be disabled; the name is not checked against
    // JournalOptions, so any key there can be removed.
    if (!hasOption(option)) {
        sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("No %1 option in the config file").arg(option));
        return;
    }

    backupOptions();
    // The snapshot taken just before puts the in-memory file back as it was when the key could not
    // be removed.
    if (!g_key_file_remove_key(m_config.get(), Group, option.toLocal8Bit().constData(), nullptr)) {
        restoreOptions();
        sendErrorReply(QDBusError::Failed, QStringLiteral("Can't disable option"));
        return;
    }
    if (!applyChanges())
        sendErrorReply(QDBusError::Failed, QStringLiteral("Can't apply changes"));
}

QString SystemdJournal::getOption(const QString &option)
{
    if (refuseWhenInvalid())
        return QString();
    if (!hasOption(option)) {
        sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("No %1 option in the config file").arg(option));
        return QString();
    }

    std::unique_ptr<char, TextDeleter> value(
        g_key_file_get_string(m_config.get(), Group, option.toLocal8Bit().constData(), nullptr));
    return QString::fromUtf8(value.get());
}

QVariantMap SystemdJournal::getOptions()
{
    if (refuseWhenInvalid())
        return QVariantMap();

    gsize count = 0;
    // NULL when the group is missing, so a missing config file, loaded as an empty key file,
    // answers with an error rather than an empty map.
    gchar **keys = g_key_file_get_keys(m_config.get(), Group, &count, nullptr);
    if (!keys) {
        sendErrorReply(QDBusError::Failed, QStringLiteral("Can not get keys from the config file"));
        return QVariantMap();
    }

    QVariantMap options;
    for (gsize i = 0; i < count; ++i) {
        std::unique_ptr<char, TextDeleter> value(g_key_file_get_string(m_config.get(), Group, keys[i], nullptr));
        options.insert(QString::fromUtf8(keys[i]), QString::fromUtf8(value.get()));
    }
    // The loop reads the names from this array, so it is freed only after the loop.
    g_strfreev(keys);
    return options;
}

void SystemdJournal::setOption(const QString &option, const QString &value)
{
    // Each refuse helper sends its own error reply, so the short-circuit order lets at most one
    // reply go out.
    if (refuseWhenInvalid() || refuseValue(option, value))
        return;

    // Snapshot first, so that applyChanges can roll the edit back.
    backupOptions();
    setValue(option, value);
    if (!applyChanges())
        sendErrorReply(QDBusError::Failed, QStringLiteral("Can't apply changes"));
}

void SystemdJournal::setOptions(const QVariantMap &options)
{
    if (refuseWhenInvalid())
        return;
    // A refused entry refuses the whole request, so every entry is looked at
    // before the configuration changes at all.
    for (auto it = options.cbegin(); it != options.cend(); ++it) {
        // Values go through QVariant::toString: an integer 10 becomes "10", and a value with no
        // text form becomes empty, which no option accepts.
        if (refuseValue(it.key(), it.value().toString()))
            return;
    }

    backupOptions();
    for (auto it = options.cbegin(); it != options.cend(); ++it)
        setValue(it.key(), it.value().toString());
    if (!applyChanges())
        sendErrorReply(QDBusError::Failed, QStringLiteral("Can't apply changes"));
}

bool SystemdJournal::refuseWhenInvalid()
{
    if (m_config)
        return false;
    sendErrorReply(QDBusError::Failed, QStringLiteral("SystemdJournal module in invalid state"));
    return true;
}

bool SystemdJournal::hasOption(const QString &option) const
{
    return g_key_file_has_key(m_config.get(), Group, option.toLocal8Bit().constData(), nullptr);
}

bool SystemdJournal::refuseValue(const QString &option, const QString &value)
{
    if (!JournalOptions::isModifiable(option)) {
        sendErrorReply(QDBusError::Failed, QStringLiteral("%1 is not modifiable").arg(option));
        return true;
    }
    if (!JournalOptions::isValidValue(option, value)) {
        sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("Value %1 is invalid").arg(value));
        return true;
    }
    return false;
}

void SystemdJournal::setValue(const QString &option, const QString &value)
{
    g_key_file_set_string(m_config.get(), Group, option.toLocal8Bit().constData(), value.toLocal8Bit().constData());
}

void SystemdJournal::backupOptions()
{
    gsize length = 0;
    // The snapshot is the key file serialized to text with its length; restoreOptions parses it
    // into a fresh key file.
    m_backup.reset(g_key_file_to_data(m_config.get(), &length, nullptr));
    m_backupLength = length;
}

void SystemdJournal::restoreOptions()
{
    m_config.reset(g_key_file_new());
    if (!g_key_file_load_from_data(m_config.get(), m_backup.get(), m_backupLength, G_KEY_FILE_KEEP_COMMENTS, nullptr))
        qWarning() << "Can't restore options";
    // The snapshot is dropped after each restore, so every change must take its own backup first.
    m_backup.reset();
    m_backupLength = 0;
}

bool SystemdJournal::saveConfig()
{
    gsize length = 0;
    const std::unique_ptr<char, TextDeleter> text(g_key_file_to_data(m_config.get(), &length, nullptr));
    // The file keeps the mode and group it has: a configuration readable
    // only to a group stays so.
    struct stat status;
    // Masking with 07777 keeps the permission and special bits without the file-type bits: a 0640
    // file of some group is written back 0640 in that group, while a missing file is given 0644
    // and no group.
    const bool exists = ::stat(ConfigPath, &status) == 0;
    QString error;
    if (AtomicFile::write(QLatin1String(ConfigPath), QByteArray(text.get(), int(length)), &error,
                          exists ? status.st_gid : gid_t(-1), exists ? status.st_mode & 07777 : 0644))
        return true;
    qWarning().noquote() << QStringLiteral("Error while saving config file: ") + error;
    return false;
}

bool SystemdJournal::restartJournald()
{
    // RestartUnit with mode "replace" asks systemd to restart the service; the call blocks until
    // systemd answers, and only an error reply counts as failure.
    const QDBusMessage reply = m_systemdManager.call(QStringLiteral("RestartUnit"),
                                                     QStringLiteral("systemd-journald.service"),
                                                     QStringLiteral("replace"));
    if (reply.type() != QDBusMessage::ErrorMessage)
        return true;
    qWarning() << "Can not reload systemd-journald service:" << reply.errorMessage();
    return false;
}

bool SystemdJournal::applyChanges()
{
    // A failed write puts the in-memory file back at its snapshot, matching what the call started
    // with.
    if (!saveConfig()) {
        restoreOptions();
        return false;
    }
    if (restartJournald())
        return true;

    // journald did not take the new configuration: put the old one back on
    // disk so that its next start does not pick up what failed now.
    restoreOptions();
    // Returns false whatever happens. When the old text is saved no restart is tried; only when
    // that save fails is journald restarted, and the critical line is logged only if both fail.
    if (saveConfig() || restartJournald())
        return false;
    qCritical() << "Can't apply new configuration";
    return false;
}
