/*
 * Reads a version 1 metadata document into devices, each with its latest release and releases that
 * name the releases they can be reached from. Reading never fails; isValid() then rejects a device
 * without a model or latest release, and any release without a version or with a source that does
 * not parse. availableVersions() offers at most one version, always as a package update.
 */
#include "metadata.h"
#include "metadatafields.h"

#include <QVariantMap>

namespace Kestrune {

using namespace MetadataFields;

bool Metadata::Release::isValid() const
{
    // A source that does not parse becomes the null version and spoils the release; an empty
    // source list is allowed.
    return !version.isNull() && !from.contains(QVersionNumber());
}

bool Metadata::Device::isValid() const
{
    return !deviceModel.isEmpty() && !latest.isNull() && allValid(versions);
}

Metadata::Metadata(const QJsonObject &document)
{
    m_devices = objects<Device>(document.toVariantMap(), QStringLiteral("releases"), [](const QVariantMap &deviceEntry) {
        Device device;
        device.deviceModel = text(deviceEntry, QStringLiteral("deviceModel"));
        device.latest = version(deviceEntry, QStringLiteral("latest"));
        device.versions = objects<Release>(deviceEntry, QStringLiteral("versions"), [](const QVariantMap &releaseEntry) {
            Release release;
            release.version = version(releaseEntry, QStringLiteral("version"));
            const QVariantList from = list(releaseEntry, QStringLiteral("from"));
            for (const QVariant &value : from)
                release.from.append(version(value));
            return release;
        });
        return device;
    });
}

Metadata::~Metadata() = default;

bool Metadata::isValid() const
{
    return allValid(m_devices);
}

Versions Metadata::availableVersions(const QString &deviceModel, const QString &release,
                                     const QString &version) const
{
    const QVersionNumber current = QVersionNumber::fromString(release);
    if (current.isNull())
        return {};
    // Only the first device with this model is looked at; if it is invalid, a later valid entry
    // for the same model is not used.
    const Device *device = validDevice(m_devices, &Device::deviceModel, deviceModel);
    if (!device)
        return {};

    // A requested version that does not parse gives a null target, which every release is above,
    // so nothing is offered.
    const QVersionNumber target = MetadataFields::target(version, device->latest);
    QVersionNumber best;
    // For current 4.5.0 and target 4.6.0, releases 4.5.1 from [4.5.0] and 4.6.0 from [4.5.1] give
    // 4.5.1, because 4.6.0 cannot be reached in one step.
    for (const Release &candidate : device->versions) {
        // Only a release that names the current one exactly can be reached:
        // 4.5 and 4.5.0 are different releases.
        if (candidate.version > current && candidate.version <= target && candidate.from.contains(current)
            && candidate.version > best) {
            best = candidate.version;
        }
    }
    if (best.isNull())
        return {};
    return {{Enums::Method::PackageUpdate, best.toString()}};
}

} // namespace Kestrune
