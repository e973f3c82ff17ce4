#ifndef KESTRUNE_UPDATEMANAGER_H
#define KESTRUNE_UPDATEMANAGER_H

#include "enums.h"

#include <QString>
#include <QStringList>
#include <QtPlugin>

namespace Kestrune {

// One update method. Implementations derive from QObject first and from this
// class second, and declare the nine signals below as their own signals, in
// this order, so that the Service can connect them by signature.
class UpdateManager
{
public:
    virtual ~UpdateManager() = default;

    virtual void prepare(const QString &version) = 0;
    virtual void download(const QString &version) = 0;
    virtual void downloadVendorData(const QString &url) = 0;
    virtual void cancelDownload() = 0;
    virtual void install(const QString &version, bool reboot) = 0;

    // What lies on disk for a version, so that the Service can hold its
    // records against it: a file may be removed or cut short behind the
    // daemon's back.
    struct DownloadedFiles {
        // False for a method whose downloads are kept by someone else, and
        // while the update's file is something that cannot be measured.
        bool updateKnown = false;
        // Bytes of the update's download file; -1 when there is none.
        qint64 updateSize = -1;
        bool vendorDataKnown = false;
        // Complete vendor data is in place, ready for the install.
        bool vendorData = false;
    };
    virtual DownloadedFiles downloadedFiles(const QString &version) const
    {
        Q_UNUSED(version)
        return {};
    }

    // signals
    virtual void prepareFinished(qint64 downloadSize, qint64 installSize) = 0;
    virtual void downloadProgress(int progress, qint64 bytes) = 0;
    virtual void downloadFinished() = 0;
    virtual void downloadCancelled() = 0;
    virtual void downloadVendorDataFinished() = 0;
    virtual void downloadVendorDataCancelled() = 0;
    virtual void installFinished() = 0;
    virtual void packagesToRemove(QStringList packages) = 0;
    virtual void error(Kestrune::Enums::UpdateError error, QString details) = 0;
};

} // namespace Kestrune

Q_DECLARE_INTERFACE(Kestrune::UpdateManager, "kovra.Kestrune.UpdateManager")

#endif // KESTRUNE_UPDATEMANAGER_H
