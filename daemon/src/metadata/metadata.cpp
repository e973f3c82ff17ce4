#include "metadata.h"
#include "metadatafields.h"

#include <QVariantMap>

#include <algorithm>

namespace Kestrune {

using namespace MetadataFields;

bool Metadata::Release::isValid() const
{
    return !version.isNull()
        && std::none_of(from.cbegin(), from.cend(), [](const QVersionNumber &v) { return v.isNull(); });
}

bool Metadata::Device::isValid() const
{
    return !deviceModel.isEmpty() && !latest.isNull()
        && std::all_of(versions.cbegin(), versions.cend(), [](const Release &r) { return r.isValid(); });
}

Metadata::Metadata(const QJsonObject &document)
{
    const QVariantMap top = document.toVariantMap();
    const QVariantList devices = list(top, QStringLiteral("releases"));
    for (const QVariant &deviceValue : devices) {
        const QVariantMap deviceObject = object(deviceValue);
        Device device;
        device.deviceModel = text(deviceObject, QStringLiteral("deviceModel"));
        device.latest = version(deviceObject, QStringLiteral("latest"));
        const QVariantList releases = list(deviceObject, QStringLiteral("versions"));
        for (const QVariant &releaseValue : releases) {
            const QVariantMap releaseObject = object(releaseValue);
            Release release;
            release.version = version(releaseObject, QStringLiteral("version"));
            const QVariantList from = list(releaseObject, QStringLiteral("from"));
            for (const QVariant &fromValue : from)
                release.from.append(version(fromValue));
            device.versions.append(release);
        }
        m_devices.append(device);
    }
}

Metadata::~Metadata() = default;

bool Metadata::isValid() const
{
    return std::all_of(m_devices.cbegin(), m_devices.cend(), [](const Device &d) { return d.isValid(); });
}

Versions Metadata::availableVersions(const QString &deviceModel, const QString &release,
                                     const QString &version) const
{
    const QVersionNumber current = QVersionNumber::fromString(release);
    if (current.isNull())
        return {};

    const auto device = std::find_if(m_devices.cbegin(), m_devices.cend(),
                                     [&deviceModel](const Device &d) { return d.deviceModel == deviceModel; });
    if (device == m_devices.cend() || !device->isValid())
        return {};

    const QVersionNumber target = MetadataFields::target(version, device->latest);
    QVersionNumber best;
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
