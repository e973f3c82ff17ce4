/*
 * Writes INI files under /etc/ssu through QSettings, one value per call, each flushed to disk
 * straight away. The setters differ only in the file (and, for domains, the group). setDevice()
 * combines them for the common case. clear() removes everything, so a test can start from no
 * configuration at all.
 */
#include "ssuconfig.h"

#include <QDir>
#include <QSettings>

namespace SsuConfig {

namespace {

const QString ConfigDir = QStringLiteral("/etc/ssu");

void write(const QString &file, const QString &key, const QVariant &value)
{
    // Each call opens, changes and syncs the file on its own. Values written earlier to the same
    // file are kept, and a failed write stops the run at once.
    QSettings settings(ConfigDir + QLatin1Char('/') + file, QSettings::IniFormat);
    settings.setValue(key, value);
    settings.sync();
    if (settings.status() != QSettings::NoError)
        qFatal("could not write %s", qPrintable(settings.fileName()));
}

} // namespace

bool clear()
{
    QDir dir(ConfigDir);
    // A directory that does not exist counts as cleared.
    return !dir.exists() || dir.removeRecursively();
}

void setSsu(const QString &key, const QVariant &value)
{
    write(QStringLiteral("ssu.ini"), key, value);
}

void setBoard(const QString &key, const QVariant &value)
{
    write(QStringLiteral("board.ini"), key, value);
}

void setDomain(const QString &domain, const QString &key, const QVariant &value)
{
    // For example, setDomain("d", "releaseDomain", h) writes releaseDomain=h in group [d] of
    // domains.ini.
    write(QStringLiteral("domains.ini"), domain + QLatin1Char('/') + key, value);
}

void addFeature(const QString &fileName, const QString &name)
{
    const QString path = QStringLiteral("features.d/") + fileName;
    // mkpath also makes /etc/ssu itself when clear() has removed it.
    QDir(ConfigDir).mkpath(QStringLiteral("features.d"));
    if (name.isEmpty()) {
        // A feature file without a name key.
        write(path, QStringLiteral("version"), QStringLiteral("1"));
        return;
    }
    write(path, QStringLiteral("name"), name);
}

void setDevice(const QString &model, const QString &release, const QString &releaseHost)
{
    setBoard(QStringLiteral("model"), model);
    setSsu(QStringLiteral("release"), release);
    setSsu(QStringLiteral("domain"), QStringLiteral("kovra"));
    // An empty releaseHost leaves domains.ini untouched.
    if (!releaseHost.isEmpty())
        setDomain(QStringLiteral("kovra"), QStringLiteral("releaseDomain"), releaseHost);
}

} // namespace SsuConfig
