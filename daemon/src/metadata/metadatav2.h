#ifndef KESTRUNE_METADATAV2_H
#define KESTRUNE_METADATAV2_H

#include "enums.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QVersionNumber>

namespace Kestrune {

// Release metadata document version 2 ("/metav2/"): per device model, the
// releases with the update methods that can install them and, per method,
// the stop release a device must have reached first. Each method can end up
// with its own version.
class MetadataV2 : public QObject
{
    Q_OBJECT

public:
    struct Release {
        QVersionNumber version;
        // Stop release per method; null when the method has none.
        QHash<Enums::Method, QVersionNumber> updateMethods;

        bool isValid() const;
    };

    struct Device {
        QString device;
        QVersionNumber latestRelease;
        QList<Release> releases;

        bool isValid() const;
    };

    explicit MetadataV2(const QJsonObject &document);
    ~MetadataV2() override;

    // A document without devices is valid; one invalid device spoils it.
    bool isValid() const;
    // Per method, the newest release above the current release that does
    // not exceed the requested version ("latest" or a version number) and
    // whose stop release for that method the device has reached.
    Versions availableVersions(const QString &deviceModel, const QString &release, const QString &version) const;

private:
    QList<Device> m_devices;
};

} // namespace Kestrune

#endif // KESTRUNE_METADATAV2_H
