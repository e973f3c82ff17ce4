#include "repositorygate.h"

#include <QList>
#include <QMetaObject>

namespace Kestrune {
namespace PackageUpdates {
namespace RepositoryGate {

namespace {

struct Waiting {
    QObject *job;
    std::function<void()> begin;
    QMetaObject::Connection destroyed;
};

QList<Waiting> &queue()
{
    static QList<Waiting> jobs;
    return jobs;
}

} // namespace

void enter(QObject *job, const std::function<void()> &begin)
{
    const QMetaObject::Connection destroyed = QObject::connect(job, &QObject::destroyed, [job] { leave(job); });
    queue().append({job, begin, destroyed});
    if (queue().size() == 1)
        begin();
}

void leave(QObject *job)
{
    QList<Waiting> &jobs = queue();
    for (int i = 0; i < jobs.size(); ++i) {
        if (jobs.at(i).job != job)
            continue;
        QObject::disconnect(jobs.at(i).destroyed);
        jobs.removeAt(i);
        if (i == 0 && !jobs.isEmpty()) {
            // From the event loop: the leaving job is still in the middle of
            // its last signals.
            const Waiting next = jobs.constFirst();
            QMetaObject::invokeMethod(next.job, next.begin, Qt::QueuedConnection);
        }
        return;
    }
}

} // namespace RepositoryGate
} // namespace PackageUpdates
} // namespace Kestrune
