#ifndef KESTRUNE_PACKAGEUPDATES_RELEASEMARKER_H
#define KESTRUNE_PACKAGEUPDATES_RELEASEMARKER_H

#include <QString>
#include <QStringList>

namespace Kestrune {
namespace PackageUpdates {

// What a repository transaction has changed, kept on disk while it runs, so
// that a daemon stopped in the middle can put it back at its next start:
// "ssu-version" in the cache directory holds the release in force before
// (UTF-8, no line end), and "ssu-disabled-repositories" beside it the
// user's repositories switched off meanwhile, one per line. Both files are
// replaced in one rename, so a power cut leaves the old or the new content.
class ReleaseMarker
{
public:
    ReleaseMarker();

    // Starts a new record: the release before the change, no repositories.
    void begin(const QString &release);
    void addDisabled(const QString &repoId);
    // Everything is back as it was.
    void clear();

    bool hasRelease() const;
    // The recorded release; empty when the file is missing, unreadable or
    // empty. open tells whether the file could be read.
    QString release(bool *open = nullptr) const;
    void clearRelease();
    QStringList disabled() const;
    void clearDisabled();

private:
    const QString m_releasePath;
    const QString m_disabledPath;
    QStringList m_disabled;
};

} // namespace PackageUpdates
} // namespace Kestrune

#endif // KESTRUNE_PACKAGEUPDATES_RELEASEMARKER_H
