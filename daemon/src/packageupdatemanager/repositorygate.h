#ifndef KESTRUNE_PACKAGEUPDATES_REPOSITORYGATE_H
#define KESTRUNE_PACKAGEUPDATES_REPOSITORYGATE_H

#include <QObject>

#include <functional>

namespace Kestrune {
namespace PackageUpdates {

// Lets one job that changes the repository setup run at a time. A job
// that lists the repositories while an earlier one still has them isolated
// would take the isolation for the user's own choice and never undo it.
namespace RepositoryGate {

// Runs begin at once when no other job holds the gate, otherwise from the
// event loop once every earlier job has left. A job that is destroyed
// leaves on its own.
void enter(QObject *job, const std::function<void()> &begin);
// Leaving twice, or without having entered, does nothing.
void leave(QObject *job);

} // namespace RepositoryGate

} // namespace PackageUpdates
} // namespace Kestrune

#endif // KESTRUNE_PACKAGEUPDATES_REPOSITORYGATE_H
