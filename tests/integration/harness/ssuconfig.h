#ifndef SSUCONFIG_H
#define SSUCONFIG_H

#include <QString>
#include <QVariant>

// Writes the device's repository configuration under /etc/ssu the way an
// integrator would (files and keys as in the README). Only for use inside
// the device sandbox.
namespace SsuConfig {

// Removes the whole configuration.
bool clear();

// key may name a group, as in "credentials-store/username".
void setSsu(const QString &key, const QVariant &value);
void setBoard(const QString &key, const QVariant &value);
void setDomain(const QString &domain, const QString &key, const QVariant &value);
// A feature file in features.d; an empty name leaves the name key out.
void addFeature(const QString &fileName, const QString &name);

// The usual device: model at release, in the domain "kovra" whose release
// server is releaseHost (none when empty).
void setDevice(const QString &model, const QString &release, const QString &releaseHost);

} // namespace SsuConfig

#endif // SSUCONFIG_H
