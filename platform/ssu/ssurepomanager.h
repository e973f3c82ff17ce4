#ifndef SSUREPOMANAGER_H
#define SSUREPOMANAGER_H

#include <QObject>
#include <QStringList>

// The repositories of the device: the board's own ones from
// /etc/ssu/board.ini, less those the user disabled in /etc/ssu/ssu.ini.
class SsuRepoManager : public QObject
{
    Q_OBJECT

public:
    enum RepoFilter {
        NoFilter = 0,    // the board's repositories without the disabled ones
        BoardFilter = 2, // the board's repositories, whatever the user disabled
    };
    Q_ENUM(RepoFilter)

    explicit SsuRepoManager(QObject *parent = nullptr);
    ~SsuRepoManager() override;

    // Repository names in the order the board lists them.
    QStringList repos(bool rnd, int filter = NoFilter) const;
};

#endif // SSUREPOMANAGER_H
