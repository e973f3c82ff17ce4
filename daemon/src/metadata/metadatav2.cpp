/*
 * Reads a version 2 metadata document into devices, each with its latest release and releases that
 * list the update methods able to reach them, and picks for each method the newest release this
 * device can install. A method may carry a stop release: a device below it must first reach that
 * release. The result holds one version per usable method and leaves out methods with none, so an
 * empty result means no update.
 */
#include "metadatav2.h"
#include "metadatafields.h"

#include <QVariantMap>

namespace Kestrune {

using namespace MetadataFields;

namespace {

// Method names are matched exactly; anything else is not a method this
// daemon can use.
Enums::Method methodFromName(const QString &name)
{
    // Only these two exact names are recognised; any other spelling or case maps to Unknown.
    if (name == QLatin1String("Package"))
        return Enums::Method::PackageUpdate;
    if (name == QLatin1String("Reset"))
        return Enums::Method::ResetUpdate;
    return Enums::Method::Unknown;
}

} // namespace

// A release whose methods were all unknown ends up with none and is invalid, which makes its
// device and so the whole document invalid.
bool MetadataV2::Release::isValid() const
{
    return !version.isNull() && !updateMethods.isEmpty();
}

bool MetadataV2::Device::isValid() const
{
    return !device.isEmpty() && !latestRelease.isNull() && allValid(releases);
}

MetadataV2::MetadataV2(const QJsonObject &document)
{
    m_devices = objects<Device>(document.toVariantMap(), QStringLiteral("devices"), [](const QVariantMap &deviceEntry) {
        Device device;
        device.device = text(deviceEntry, QStringLiteral("device"));
        device.latestRelease = version(deviceEntry, QStringLiteral("latestRelease"));
        device.releases = objects<Release>(deviceEntry, QStringLiteral("releases"), [](const QVariantMap &releaseEntry) {
            Release release;
            release.version = version(releaseEntry, QStringLiteral("version"));
            const QVariantList methods = list(releaseEntry, QStringLiteral("updateMethods"));
            for (const QVariant &value : methods) {
                const QVariantMap methodEntry = object(value);
                const Enums::Method method = methodFromName(text(methodEntry, QStringLiteral("method")));
                if (method == Enums::Method::Unknown)
                    continue;
                // A later element for the same method replaces an earlier one.
                release.updateMethods.insert(method, version(methodEntry, QStringLiteral("latestStopRelease")));
            }
            return release;
        });
        return device;
    });
}

MetadataV2::~MetadataV2() = default;

bool MetadataV2::isValid() const
{
    return allValid(m_devices);
}

Versions MetadataV2::availableVersions(const QString &deviceModel, const QString &release,
                                       const QString &version) const
{
    // No valid device has an empty name, so this only returns early.
    if (deviceModel.isEmpty())
        return {};
    const QVersionNumber current = QVersionNumber::fromString(release);
    if (current.isNull())
        return {};
    const Device *device = validDevice(m_devices, &Device::device, deviceModel);
    if (!device)
        return {};

    const QVersionNumber target = MetadataFields::target(version, device->latestRelease);
    QHash<Enums::Method, QVersionNumber> best;
    for (const Release &candidate : device->releases) {
        // Unlike the version 1 reader, no list of source releases is checked; a candidate need
        // only be newer than the current release and not past the target.
        if (candidate.version <= current || candidate.version > target)
            continue;
        for (auto it = candidate.updateMethods.cbegin(); it != candidate.updateMethods.cend(); ++it) {
            // For current 4.5.0 and target 4.6.0, a 4.6.0 release with Package stop 4.5.0 and
            // Reset stop 4.5.5 offers Package 4.6.0 but not Reset, since 4.5.0 is below 4.5.5.
            const QVersionNumber &stop = it.value();
            // Below its stop release a device must first update to the stop
            // release itself; reaching it exactly is enough.
            if (!stop.isNull() && current < stop)
                continue;
            // A method not yet seen reads as the null version, which every candidate beats;
            // keeping the maximum makes the order of releases in the document irrelevant.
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
