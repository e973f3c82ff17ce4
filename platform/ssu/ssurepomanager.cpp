/*
 * Repositories come from the repositories or rndRepositories list in board.ini, minus every name
 * in the disabledRepositories list of ssu.ini unless the filter is BoardFilter.
 */
#include "ssurepomanager.h"
#include "ssusettings.h"

#include <QSettings>

SsuRepoManager::SsuRepoManager(QObject *parent)
    : QObject(parent)
{
}

SsuRepoManager::~SsuRepoManager() = default;

QStringList SsuRepoManager::repos(bool rnd, int filter) const
{
    const QSettings board(SsuSettings::boardFile(), QSettings::IniFormat);
    QStringList names = board.value(rnd ? QStringLiteral("rndRepositories") : QStringLiteral("repositories"))
                            .toStringList();
    // Any filter value other than BoardFilter, not only NoFilter, removes the disabled names.
    if (filter == BoardFilter)
        return names;

    const QSettings ssu(SsuSettings::ssuFile(), QSettings::IniFormat);
    const QStringList disabled = ssu.value(QStringLiteral("disabledRepositories")).toStringList();
    for (const QString &name : disabled)
        names.removeAll(name);
    return names;
}
