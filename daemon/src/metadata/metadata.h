#ifndef KESTRUNE_METADATA_H
#define KESTRUNE_METADATA_H

#include "enums.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QVersionNumber>

namespace Kestrune {

// Release metadata document version 1 ("/meta/"): per device model, the
// releases and the releases each can be reached from. It knows package
// updates only.
class Metadata : public QObject
{
    Q_OBJECT

public:
    struct Release {
        QVersionNumber version;
        // Releases from which a device may update straight to this one.
        QList<QVersionNumber> from;

        bool isValid() const;
    };

    struct Device {
        QString deviceModel;
        QVersionNumber latest;
        QList<Release> versions;

        bool isValid() const;
    };

    explicit Metadata(const QJsonObject &document);
    ~Metadata() override;

    // A document without devices is valid; one invalid device spoils it.
    bool isValid() const;
    // The newest release reachable from the current release that does not
    // exceed the requested version ("latest" or a version number), offered
    // as a package update; empty when there is none.
    Versions availableVersions(const QString &deviceModel, const QString &release, const QString &version) const;

private:
    QList<Device> m_devices;
};

} // namespace Kestrune

#endif // KESTRUNE_METADATA_H
