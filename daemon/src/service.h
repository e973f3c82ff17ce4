/*
 * Declares Service, the daemon object that the bus talks to. It keeps one OsInfo record per update
 * method in m_records and serves the record of the selected method through read-only properties,
 * each with its own change signal. Client requests arrive through the capitalised public slots.
 * Results come back through the private on… slots; onPrepareFinished and onDownloadProgress, for
 * example, share their parameter lists with the UpdateManager signals prepareFinished and
 * downloadProgress. Managers are made through the UpdateManagerFactory given to the constructor,
 * so a caller can pass its own factory in place of createUpdateManager.
 */
#ifndef KESTRUNE_SERVICE_H
#define KESTRUNE_SERVICE_H

#include "enums.h"
#include "updatemanagerfactory.h"

#include <QDBusContext>
#include <QDateTime>
#include <QHash>
#include <QMutex>
#include <QObject>
#include <QStringList>
#include <QTimer>

class BatteryStatus;

namespace Sailfish {
class AccessPolicy;
}

namespace Kestrune {

class Failure;
class MetadataManager;
class UpdateManager;

// The update daemon's bus object at "/kovra/Kestrune". It is registered with
// all of its contents, so its public slots, signals and properties are the
// "kovra.Kestrune" interface; everything else stays private.
class Service : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "kovra.Kestrune")

    Q_PROPERTY(Kestrune::Enums::Status status READ status NOTIFY statusChanged)
    Q_PROPERTY(Kestrune::Enums::Method method READ method NOTIFY methodChanged)
    Q_PROPERTY(QString version READ version NOTIFY versionChanged)
    Q_PROPERTY(MethodList supportedMethods READ supportedMethods NOTIFY supportedMethodsChanged)
    Q_PROPERTY(QString codeName READ codeName NOTIFY codeNameChanged)
    Q_PROPERTY(QString cover READ cover NOTIFY coverChanged)
    Q_PROPERTY(QString summary READ summary NOTIFY summaryChanged)
    Q_PROPERTY(QString website READ website NOTIFY websiteChanged)
    Q_PROPERTY(QStringList packagesToRemove READ packagesToRemove NOTIFY packagesToRemoveChanged)
    Q_PROPERTY(qint64 size READ size NOTIFY sizeChanged)
    Q_PROPERTY(qint64 downloadedSize READ downloadedSize NOTIFY downloadedSizeChanged)
    Q_PROPERTY(bool isDownloaded READ isDownloaded NOTIFY isDownloadedChanged)
    Q_PROPERTY(QString vendorDataUrl READ vendorDataUrl NOTIFY vendorDataUrlChanged)
    Q_PROPERTY(bool isVendorDataDownloaded READ isVendorDataDownloaded NOTIFY isVendorDataDownloadedChanged)
    Q_PROPERTY(qint64 lastChecked READ lastChecked NOTIFY lastCheckedChanged)

public:
    // What the daemon knows about the release offered by one update method.
    struct OsInfo {
        QString version;
        QString codeName;
        QString summary;
        QString cover;
        QString website;
        // Each record is stamped with the time it is constructed, so a record never starts with a
        // null time.
        QDateTime lastChecked = QDateTime::currentDateTime();
        // The sizes start at -1 rather than 0, so a fresh record can be told apart from a
        // zero-byte download.
        qint64 size = -1;
        qint64 downloadedSize = -1;
        // installSize has no property of its own; setInstallSize writes it, but the bus never
        // reads it directly.
        qint64 installSize = -1;
        bool isDownloaded = false;
        QString vendorDataUrl;
        bool isVendorDataDownloaded = false;
        QStringList packagesToRemove;
    };

    // managerFactory defaults to createUpdateManager. Any factory passed here is kept in
    // m_managerFactory.
    Service(bool insecure, bool autoShutdown, QObject *parent = nullptr,
            UpdateManagerFactory managerFactory = createUpdateManager);
    ~Service() override;

    Enums::Status status() const;
    Enums::Method method() const;
    QString version() const;
    MethodList supportedMethods() const;
    QString codeName() const;
    QString cover() const;
    QString summary() const;
    QString website() const;
    QStringList packagesToRemove() const;
    qint64 size() const;
    qint64 downloadedSize() const;
    bool isDownloaded() const;
    QString vendorDataUrl() const;
    bool isVendorDataDownloaded() const;
    // The bus sees lastChecked as a qint64 while the record keeps a QDateTime, so this getter
    // converts it.
    qint64 lastChecked() const;

public Q_SLOTS:
    // These six public slots belong to an object registered with all its contents, so they are the
    // interface's methods. The QDBusContext base lets them reach the calling message.
    void Check(const QString &version, bool forceRefresh);
    void SetMethod(Kestrune::Enums::Method method);
    void Download();
    void DownloadVendorData(const QString &url);
    void CancelDownload();
    void Install(bool reboot);

Q_SIGNALS:
    void Error(Kestrune::Enums::UpdateError error, const QString &details);
    void DownloadProgress(int progress);

    void statusChanged();
    void methodChanged();
    void versionChanged();
    void supportedMethodsChanged();
    void codeNameChanged();
    void coverChanged();
    void summaryChanged();
    void websiteChanged();
    void packagesToRemoveChanged();
    void sizeChanged();
    void downloadedSizeChanged();
    void isDownloadedChanged();
    void vendorDataUrlChanged();
    void isVendorDataDownloadedChanged();
    void lastCheckedChanged();

private Q_SLOTS:
    void setCodeName(const QString &codeName);
    void setCover(const QString &cover);
    void setSummary(const QString &summary);
    void setWebsite(const QString &website);
    void setPackagesToRemove(const QStringList &packages);
    void setSize(qint64 size);
    void setInstallSize(qint64 installSize);
    void setDownloadedSize(qint64 downloadedSize);
    void setIsDownloaded(bool isDownloaded);
    void setVendorDataUrl(const QString &url);
    void setIsVendorDataDownloaded(bool isDownloaded);
    void setLastChecked(const QDateTime &lastChecked);
    void setStatus(Kestrune::Enums::Status status);
    void clearData(bool writeToCache);
    void writeCache() const;

    // versions holds one version string per method.
    void onCheckFinished(const QHash<Enums::Method, QString> &versions);
    void onPrepareFinished(qint64 downloadSize, qint64 installSize);
    void onDownloadProgress(int progress, qint64 bytes);
    void onDownloadFinished();
    void onDownloadCancelled();
    void onDownloadDiscarded();
    void onDownloadVendorDataFinished();
    void onDownloadVendorDataCancelled();
    void onInstallFinished();
    void onError(Kestrune::Enums::UpdateError error, const QString &details);

private:
    // currentInfo returns a copy of the current method's record. data() returns a reference,
    // through which that record is changed in place.
    OsInfo currentInfo() const;
    OsInfo &data();
    // Logs (unless logText is null), writes the field of the current record
    // and signals the change.
    template<typename T>
    void updateRecord(T OsInfo::*field, const T &value, const char *logText, void (Service::*changed)());
    // Unlike SetMethod, this is private, so it is not on the bus.
    void setMethod(Enums::Method method);
    bool isPrivileged();
    // Reports a request refused before any status change.
    void refuse(const Failure &failure);
    bool refuseWhenBusy();
    // It is static because it needs no object state. It returns a Failure for the caller to pass
    // on, for example to refuse.
    static Failure checkFreeSpace(const QString &path, qint64 needed, const QString &text);
    // Corrects the current record where the method's files on disk tell
    // otherwise, and writes the cache when it did.
    void checkRecordAgainstFiles();
    bool refuseWithoutManager();
    void readCache();
    void resetCache();

    // The manager pointer starts null and m_managerMethod starts as Unknown until a manager is
    // created.
    UpdateManager *m_manager = nullptr;
    Enums::Method m_managerMethod = Enums::Method::Unknown;
    MetadataManager *m_metadataManager;
    QTimer m_idleTimer;
    QMutex m_statusMutex;
    // m_status, like m_metadataManager, m_accessPolicy, m_insecure and m_batteryStatus, has no
    // initialiser here and needs setting in the constructor.
    Enums::Status m_status;
    // The properties show only one entry of this table at a time, the one for the current method.
    QHash<Enums::Method, OsInfo> m_records;
    Sailfish::AccessPolicy *m_accessPolicy;
    bool m_insecure;
    // The last percentage the download progress was logged at.
    int m_loggedProgress = -1;
    BatteryStatus *m_batteryStatus;
    UpdateManagerFactory m_managerFactory;
};

} // namespace Kestrune

#endif // KESTRUNE_SERVICE_H
