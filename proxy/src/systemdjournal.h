#ifndef SYSTEMDJOURNAL_H
#define SYSTEMDJOURNAL_H

#include <QDBusContext>
#include <QDBusInterface>
#include <QObject>
#include <QVariantMap>

#include <memory>

typedef struct _GKeyFile GKeyFile;

// Reads and changes a fixed set of options of the journal daemon's
// configuration, and restarts the journal daemon so that a change takes
// effect. A change that cannot be written or applied is rolled back.
class SystemdJournal : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.sailfishos.grellon.systemdjournal")

public:
    explicit SystemdJournal(QObject *parent = nullptr);
    ~SystemdJournal() override;

    Q_INVOKABLE void disableOption(const QString &option);
    Q_INVOKABLE QString getOption(const QString &option);
    Q_INVOKABLE QVariantMap getOptions();
    Q_INVOKABLE void setOption(const QString &option, const QString &value);
    Q_INVOKABLE void setOptions(const QVariantMap &options);

private:
    struct KeyFileDeleter {
        void operator()(GKeyFile *keyFile) const;
    };
    struct TextDeleter {
        void operator()(char *text) const;
    };
    using KeyFile = std::unique_ptr<GKeyFile, KeyFileDeleter>;

    bool refuseWhenInvalid();
    bool hasOption(const QString &option) const;
    // Replies as the option's setter would when the value may not be set.
    bool refuseValue(const QString &option, const QString &value);
    void setValue(const QString &option, const QString &value);
    void backupOptions();
    void restoreOptions();
    bool saveConfig();
    bool restartJournald();
    bool applyChanges();

    QDBusInterface m_systemdManager;
    KeyFile m_config;
    std::unique_ptr<char, TextDeleter> m_backup;
    std::size_t m_backupLength = 0;
};

#endif // SYSTEMDJOURNAL_H
