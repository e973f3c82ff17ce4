/*
 * Keeps on disk, in two cache files, the release to restore and the repositories a repository
 * transaction switched off, so a daemon restarted in the middle can put them back. begin records
 * the release and drops any old disabled list. Each addDisabled rewrites the whole list from
 * memory, and clear removes both files once the changes are undone.
 */
#include "releasemarker.h"

#include "atomicfile.h"
#include "util.h"

#include <QDebug>
#include <QFile>

namespace Kestrune {
namespace PackageUpdates {

ReleaseMarker::ReleaseMarker()
    : m_releasePath(cacheDir().absoluteFilePath(QStringLiteral("ssu-version")))
    , m_disabledPath(cacheDir().absoluteFilePath(QStringLiteral("ssu-disabled-repositories")))
{
}

void ReleaseMarker::begin(const QString &release)
{
    m_disabled.clear();
    QFile::remove(m_disabledPath);
    QString error;
    if (!AtomicFile::write(m_releasePath, release.toUtf8(), &error))
        qWarning() << "Failed to write release marker" << m_releasePath << error;
}

void ReleaseMarker::addDisabled(const QString &repoId)
{
    m_disabled.append(repoId);
    QString error;
    // The whole list is rewritten on each call, newline-terminated, so two calls leave "a\nb\n".
    if (!AtomicFile::write(m_disabledPath, m_disabled.join(QLatin1Char('\n')).toUtf8() + '\n', &error))
        qWarning() << "Failed to record disabled repositories" << m_disabledPath << error;
}

void ReleaseMarker::clear()
{
    m_disabled.clear();
    clearDisabled();
    clearRelease();
}

bool ReleaseMarker::hasRelease() const
{
    return QFile::exists(m_releasePath);
}

QString ReleaseMarker::release(bool *open) const
{
    QFile file(m_releasePath);
    // open lets a caller tell an unreadable file apart from an empty release, since both return an
    // empty string.
    const bool opened = file.open(QIODevice::ReadOnly);
    if (open)
        *open = opened;
    if (!opened)
        return QString();
    QByteArray line = file.readLine();
    // Only the first line counts, and it is cut at any NUL byte.
    const int nul = line.indexOf('\0');
    if (nul >= 0)
        line.truncate(nul);
    // A line end is not part of the release; handed on, it would end up in
    // the repository configuration.
    return QString::fromUtf8(line).trimmed();
}

void ReleaseMarker::clearRelease()
{
    QFile::remove(m_releasePath);
}

QStringList ReleaseMarker::disabled() const
{
    QFile file(m_disabledPath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList ids;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray &line : lines) {
        // Blank lines and surrounding whitespace are dropped.
        const QString id = QString::fromUtf8(line).trimmed();
        if (!id.isEmpty())
            ids.append(id);
    }
    return ids;
}

void ReleaseMarker::clearDisabled()
{
    QFile::remove(m_disabledPath);
}

} // namespace PackageUpdates
} // namespace Kestrune
