#include "metadatav2.h"
#include "metadatafields.h"

#include <QVariantMap>

#include <algorithm>

namespace Kestrune {

using namespace MetadataFields;

namespace {

// Method names are matched exactly; anything else is not a method this
// daemon can use.
Enums::Method methodFromName(const QString &name)
{
    if (name == QLatin1String("Package"))
        return Enums::Method::PackageUpdate;
    if (name == QLatin1String("Reset"))
        return Enums::Method::ResetUpdate;
    return Enums::Method::Unknown;
}

} // namespace

bool MetadataV2::Release::isValid() const
{
    return !version.isNull() && !updateMethods.isEmpty();
}

bool MetadataV2::Device::isValid() const
{
    return !device.isEmpty() && !latestRelease.isNull()
        && std::all_of(releases.cbegin(), releases.cend(), [](const Release &r) { return r.isValid(); });
}

MetadataV2::MetadataV2(const QJsonObject &document)
{
    const QVariantMap top = document.toVariantMap();
    const QVariantList devices = list(top, QStringLiteral("devices"));
    for (const QVariant &deviceValue : devices) {
        const QVariantMap deviceObject = object(deviceValue);
        Device device;
        device.device = text(deviceObject, QStringLiteral("device"));
        device.latestRelease = version(deviceObject, QStringLiteral("latestRelease"));
        const QVariantList releases = list(deviceObject, QStringLiteral("releases"));
        for (const QVariant &releaseValue : releases) {
            const QVariantMap releaseObject = object(releaseValue);
            Release release;
            release.version = version(releaseObject, QStringLiteral("version"));
            const QVariantList methods = list(releaseObject, QStringLiteral("updateMethods"));
            for (const QVariant &methodValue : methods) {
                const QVariantMap methodObject = object(methodValue);
                const Enums::Method method = methodFromName(text(methodObject, QStringLiteral("method")));
                if (method == Enums::Method::Unknown)
                    continue;
                // A later element for the same method replaces an earlier one.
                release.updateMethods.insert(method, version(methodObject, QStringLiteral("latestStopRelease")));
            }
            device.releases.append(release);
        }
        m_devices.append(device);
    }
}

MetadataV2::~MetadataV2() = default;

bool MetadataV2::isValid() const
{
    return std::all_of(m_devices.cbegin(), m_devices.cend(), [](const Device &d) { return d.isValid(); });
}

Versions MetadataV2::availableVersions(const QString &deviceModel, const QString &release,
                                       const QString &version) const
{
    if (deviceModel.isEmpty())
        return {};
    const QVersionNumber current = QVersionNumber::fromString(release);
    if (current.isNull())
        return {};

    const auto device = std::find_if(m_devices.cbegin(), m_devices.cend(),
                                     [&deviceModel](const Device &d) { return d.device == deviceModel; });
    if (device == m_devices.cend() || !device->isValid())
        return {};

    const QVersionNumber target = MetadataFields::target(version, device->latestRelease);
    QHash<Enums::Method, QVersionNumber> best;
    for (const Release &candidate : device->releases) {
        if (candidate.version <= current || candidate.version > target)
            continue;
        for (auto it = candidate.updateMethods.cbegin(); it != candidate.updateMethods.cend(); ++it) {
            const QVersionNumber &stop = it.value();
            // Below its stop release a device must first update to the stop
            // release itself; reaching it exactly is enough.
            if (!stop.isNull() && current < stop)
                continue;
            if (candidate.version > best.value(it.key()))
                best.insert(it.key(), candidate.version);
        }
    }

    Versions versions;
    for (auto it = best.cbegin(); it != best.cend(); ++it)
        versions.insert(it.key(), it.value().toString());
    return versions;
}

} // namespace Kestrune
