/*
 * Implements the bus service that checks for OS updates, downloads and installs them through one
 * update manager at a time, and keeps a record per method of what is known about the offered
 * version. A check asks the metadata manager for a version per method. onCheckFinished then
 * rebuilds the records, and setMethod(Any) picks the first supported method, creates its manager
 * through the factory and lets it prepare. Download, DownloadVendorData and Install pass the
 * caller, busy and manager checks before handing work to the manager, whose signals update the
 * current record and return the status to Idle. Records persist in a cache file that is reread at
 * start-up only when root or the privileged group owns it.
 */
#include "service.h"

#include "accesspolicy.h"
#include "atomicfile.h"
#include "batterystatus.h"
#include "callercredentials.h"
#include "failure.h"
#include "metadata/metadatamanager.h"
#include "osinfocache.h"
#include "sailfishaccesscontrol.h"
#include "serviceadaptor.h"
#include "updatemanager.h"
#include "util.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QStorageInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>


namespace Kestrune {

namespace {

// These are milliseconds of Idle status after which the process quits when auto-shutdown is on;
// each return to Idle restarts the count.
const int IdleTimeout = 60000;
// This is a percentage. A reading below it refuses Install, while an unknown, negative reading
// lets the install go ahead.
const int MinimumBatteryCharge = 30;

QString cacheFilePath()
{
    return cacheDir().absoluteFilePath(QStringLiteral("os-info.json"));
}

// Prints a list as (a, b, c) in one log entry; the state saver restores the stream's spacing flags
// afterwards.
QDebug operator<<(QDebug debug, const QStringList &list)
{
    const QDebugStateSaver saver(debug);
    debug.nospace() << '(' << list.join(QStringLiteral(", ")) << ')';
    return debug;
}

// Lets updateRecord log a field of any type; for a QDateTime the non-template overload below is
// the better match, so timestamps print as ISO 8601.
template<typename T>
const T &loggable(const T &value)
{
    return value;
}

QString loggable(const QDateTime &time)
{
    return time.toString(Qt::ISODate);
}

} // namespace

Service::Service(bool insecure, bool autoShutdown, QObject *parent, UpdateManagerFactory managerFactory)
    : QObject(parent)
    , m_metadataManager(new MetadataManager(insecure, this))
    , m_status(Enums::Status::Idle)
    , m_accessPolicy(new Sailfish::AccessPolicy(this))
    , m_insecure(insecure)
    , m_batteryStatus(new BatteryStatus(this))
    , m_managerFactory(std::move(managerFactory))
{
    new ServiceAdaptor(this);

    m_idleTimer.setSingleShot(true);
    m_idleTimer.setInterval(IdleTimeout);
    if (autoShutdown)
        connect(&m_idleTimer, &QTimer::timeout, qApp, &QCoreApplication::quit);
    // Started here so that a daemon nobody calls quits after IdleTimeout when autoShutdown is set;
    // from then on setStatus restarts or stops it.
    m_idleTimer.start();

    connect(m_metadataManager, &MetadataManager::finished, this, &Service::onCheckFinished);
    connect(m_metadataManager, &MetadataManager::error, this, &Service::onError);

    // Read after the metadata signals are connected. A cache with records calls setMethod(Any), so
    // a manager is created and the status becomes Preparing while still in the constructor.
    readCache();

    qDebug() << "Service is created";
}

Service::~Service()
{
    // False keeps the cache file on disk, so the next start reads the same records back.
    clearData(false);
    qDebug() << "Service is destroyed";
}

// --- Properties ------------------------------------------------------------

Service::OsInfo Service::currentInfo() const
{
    // value() gives a default-constructed OsInfo when the method has no record, as with no manager
    // set, so every property getter then reads defaults.
    return m_records.value(method());
}

Service::OsInfo &Service::data()
{
    const auto it = m_records.find(method());
    if (it != m_records.end())
        return it.value();
    qWarning() << "Writing to non-existent OsInfo!";
    // Nothing ever reads this record: writes without a current record are lost.
    static OsInfo scratch;
    return scratch;
}

Enums::Status Service::status() const
{
    return m_status;
}

Enums::Method Service::method() const
{
    // Reads Unknown whenever no manager is set, whatever m_managerMethod holds.
    return m_manager ? m_managerMethod : Enums::Method::Unknown;
}

QString Service::version() const
{
    return currentInfo().version;
}

MethodList Service::supportedMethods() const
{
    // The records' hash order changes from one process to the next, and
    // setMethod(Any) takes the first method: in enumeration order the
    // package update always comes before the reset that erases the device.
    MethodList methods = m_records.keys();
    std::sort(methods.begin(), methods.end());
    return methods;
}

QString Service::codeName() const
{
    return currentInfo().codeName;
}

QString Service::cover() const
{
    return currentInfo().cover;
}

QString Service::summary() const
{
    return currentInfo().summary;
}

QString Service::website() const
{
    return currentInfo().website;
}

QStringList Service::packagesToRemove() const
{
    return currentInfo().packagesToRemove;
}

qint64 Service::size() const
{
    return currentInfo().size;
}

qint64 Service::downloadedSize() const
{
    return currentInfo().downloadedSize;
}

bool Service::isDownloaded() const
{
    return currentInfo().isDownloaded;
}

QString Service::vendorDataUrl() const
{
    return currentInfo().vendorDataUrl;
}

bool Service::isVendorDataDownloaded() const
{
    return currentInfo().isVendorDataDownloaded;
}

qint64 Service::lastChecked() const
{
    return currentInfo().lastChecked.toMSecsSinceEpoch();
}

// --- Setters ---------------------------------------------------------------

template<typename T>
void Service::updateRecord(T OsInfo::*field, const T &value, const char *logText, void (Service::*changed)())
{
    // A null logText skips the log line and a null changed skips the signal. The value goes into
    // the current method's record through data(), so without a record it is lost.
    if (logText)
        qDebug() << logText << loggable(value);
    data().*field = value;
    if (changed)
        emit(this->*changed)();
}

void Service::setCodeName(const QString &codeName)
{
    updateRecord(&OsInfo::codeName, codeName, "New code name:", &Service::codeNameChanged);
}

void Service::setCover(const QString &cover)
{
    updateRecord(&OsInfo::cover, cover, "New cover:", &Service::coverChanged);
}

void Service::setSummary(const QString &summary)
{
    updateRecord(&OsInfo::summary, summary, "New summary:", &Service::summaryChanged);
}

void Service::setWebsite(const QString &website)
{
    updateRecord(&OsInfo::website, website, "New website:", &Service::websiteChanged);
}

void Service::setPackagesToRemove(const QStringList &packages)
{
    updateRecord(&OsInfo::packagesToRemove, packages, "New packages to remove:", &Service::packagesToRemoveChanged);
}

void Service::setSize(qint64 size)
{
    updateRecord(&OsInfo::size, size, "New download size:", &Service::sizeChanged);
}

void Service::setInstallSize(qint64 installSize)
{
    // Not a property: nothing to signal.
    updateRecord(&OsInfo::installSize, installSize, "New install size:", nullptr);
}

void Service::setDownloadedSize(qint64 downloadedSize)
{
    updateRecord(&OsInfo::downloadedSize, downloadedSize, "New downloaded size:", &Service::downloadedSizeChanged);
}

void Service::setIsDownloaded(bool isDownloaded)
{
    updateRecord(&OsInfo::isDownloaded, isDownloaded, "Update is downloaded:", &Service::isDownloadedChanged);
}

void Service::setVendorDataUrl(const QString &url)
{
    updateRecord(&OsInfo::vendorDataUrl, url, "New vendor-data URL:", &Service::vendorDataUrlChanged);
}

void Service::setIsVendorDataDownloaded(bool isDownloaded)
{
    updateRecord(&OsInfo::isVendorDataDownloaded, isDownloaded, "Vendor-data is downloaded:",
                 &Service::isVendorDataDownloadedChanged);
}

void Service::setLastChecked(const QDateTime &lastChecked)
{
    updateRecord(&OsInfo::lastChecked, lastChecked, "New last checked timestamp:", &Service::lastCheckedChanged);
}

void Service::setStatus(Enums::Status status)
{
    // Status changes serialise on this mutex. Idle restarts the full idle timeout, and any other
    // status stops the timer, so auto-shutdown cannot end the process in the middle of a download
    // or install.
    QMutexLocker locker(&m_statusMutex);
    qDebug() << "New status:" << status;
    if (status == Enums::Status::Idle)
        m_idleTimer.start();
    else
        m_idleTimer.stop();
    m_status = status;
    emit statusChanged();
}

void Service::clearData(bool writeToCache)
{
    qDebug() << "Clearing internal data...";
    m_records.clear();
    if (m_manager) {
        // m_manager is held as an UpdateManager; the cast reaches the QObject that setMethod
        // created it from. deleteLater keeps the object alive until control returns to the event
        // loop.
        dynamic_cast<QObject *>(m_manager)->deleteLater();
        m_manager = nullptr;
        m_managerMethod = Enums::Method::Unknown;
        emit methodChanged();
    }
    if (writeToCache)
        resetCache();

    // Every property is announced, since each one now reads defaults.
    emit versionChanged();
    emit supportedMethodsChanged();
    emit codeNameChanged();
    emit coverChanged();
    emit summaryChanged();
    emit websiteChanged();
    emit packagesToRemoveChanged();
    emit sizeChanged();
    emit downloadedSizeChanged();
    emit isDownloadedChanged();
    emit vendorDataUrlChanged();
    emit isVendorDataDownloadedChanged();
    emit lastCheckedChanged();
}

// --- Caller authorisation --------------------------------------------------

bool Service::isPrivileged()
{
    qDebug() << "Checking privileges...";
    // Calls that do not arrive over the bus, such as those made within the daemon, pass without
    // checks.
    if (!calledFromDBus())
        return true;

    // The user is the one the bus recorded at connection time. The owner of
    // /proc/PID is not enough: a process may connect, queue calls and then
    // exec a set-uid program, after which /proc shows root.
    const CallerCredentials caller = CallerCredentials::of(connection(), message().service());
    const QString user = caller.userName();
    // root and sailfish-mdm pass before the MDM switch is consulted, so the switch never blocks
    // them.
    if (user == QLatin1String("root") || user == QLatin1String("sailfish-mdm"))
        return true;

    if (!m_accessPolicy->osUpdatesEnabled()) {
        qWarning() << "Disabled by MDM";
        sendErrorReply(QDBusError::AccessDenied, QStringLiteral("Disabled by MDM"));
        return false;
    }

    // The process must run in the privileged group now, still as the user
    // it connected as, and must have held the group when it connected.
    const uint pid = caller.pid();
    const QFileInfo process(QStringLiteral("/proc/%1").arg(pid));
    // Any one of these refuses the call: the /proc entry's group is not privileged, the bus
    // credentials are invalid, the process now runs as another user than the one it connected as,
    // or it lacked the group when it connected. A process that has exited leaves an empty group
    // and is refused.
    if (process.group() != QLatin1String("privileged") || !caller.isValid() || process.ownerId() != caller.uid()
        || !caller.hadGroup(QStringLiteral("privileged"))) {
        qWarning() << "Not privileged group";
        sendErrorReply(QDBusError::AccessDenied, QStringLiteral("PID %1 is not in privileged group").arg(pid));
        return false;
    }

    // The uid checked is the one the bus recorded for the connection, not the process's current
    // owner.
    if (!sailfish_access_control_hasgroup(caller.uid(), "sailfish-system")) {
        qWarning() << "Not sailfish-system group";
        sendErrorReply(QDBusError::AccessDenied,
                       QStringLiteral("UID %1 is not in sailfish-system group").arg(uint(caller.uid())));
        return false;
    }

    return true;
}

// --- Requests --------------------------------------------------------------

void Service::refuse(const Failure &failure)
{
    qDebug() << "Request refused:" << failure;
    emit Error(failure.code(), failure.details());
}

bool Service::refuseWhenBusy()
{
    // Returns true after reporting BusyError whenever the status is not Idle; every request
    // returns at once on true.
    if (m_status == Enums::Status::Idle)
        return false;
    refuse(Failure(Enums::UpdateError::BusyError, QStringLiteral("Kestrune is busy")));
    return true;
}

bool Service::refuseWithoutManager()
{
    if (m_manager)
        return false;
    refuse(Failure(Enums::UpdateError::InternalError, QStringLiteral("Update method is not set")));
    return true;
}

// Free space below path against what a request needs; a failure names both.
Failure Service::checkFreeSpace(const QString &path, qint64 needed, const QString &text)
{
    // An invalid storage counts as -1 bytes available. Example: 500 needed with 300 available
    // fails as "500 bytes needed, 300 available"; a need of zero or less passes on any valid
    // storage.
    const QStorageInfo storage(path);
    const qint64 available = storage.isValid() ? storage.bytesAvailable() : -1;
    if (available >= needed)
        return Failure();
    if (available < 0)
        return Failure(Enums::UpdateError::LowDisk, text, QStringLiteral("free space of %1 unknown").arg(path));
    return Failure(Enums::UpdateError::LowDisk, text,
                   QStringLiteral("%1 bytes needed, %2 available").arg(needed).arg(available));
}

void Service::checkRecordAgainstFiles()
{
    // Only the current method's record is reconciled, and only with what the manager reports it
    // knows for that version.
    if (!m_manager || !m_records.contains(method()))
        return;
    const OsInfo info = currentInfo();
    const UpdateManager::DownloadedFiles files = m_manager->downloadedFiles(info.version);

    bool corrected = false;
    // Downloaded means the whole file is there: as large as the size
    // announced, where one was.
    const bool complete = files.updateSize >= 0 && (info.size < 0 || files.updateSize == info.size);
    // Example: with an announced size of 1000, a file of 600 bytes is incomplete and isDownloaded
    // becomes false; an announced size of -1 accepts a file of any size.
    if (files.updateKnown && info.isDownloaded && !complete) {
        qWarning() << "Update file is missing or incomplete:" << files.updateSize << "bytes of" << info.size;
        setIsDownloaded(false);
        corrected = true;
    }
    // The downloaded size follows the file. Two different negative values both mean nothing is
    // there, so they are left as they are.
    if (files.updateKnown && info.downloadedSize != files.updateSize
        && (info.downloadedSize >= 0 || files.updateSize >= 0)) {
        setDownloadedSize(files.updateSize);
        corrected = true;
    }
    // The install writes whatever vendor data is in place, so the record
    // follows the file both ways.
    if (files.vendorDataKnown && info.isVendorDataDownloaded != files.vendorData) {
        qWarning() << "Vendor-data record corrected:" << files.vendorData;
        setIsVendorDataDownloaded(files.vendorData);
        corrected = true;
    }
    // The cache is rewritten only when something was corrected.
    if (corrected)
        writeCache();
}

void Service::Check(const QString &version, bool forceRefresh)
{
    qDebug() << Q_FUNC_INFO << "is called. Args:" << forceRefresh;
    if (!isPrivileged() || refuseWhenBusy())
        return;

    // Records are reconciled even when nothing is fetched; the metadata is fetched only when there
    // are no records or the caller forces it.
    checkRecordAgainstFiles();
    if (m_records.isEmpty() || forceRefresh) {
        setStatus(Enums::Status::Checking);
        // The status stays Checking until onCheckFinished or onError runs.
        m_metadataManager->getMetadata(version);
    }
}

void Service::SetMethod(Enums::Method method)
{
    qDebug() << Q_FUNC_INFO << "is called. Args:" << method;
    if (!isPrivileged() || refuseWhenBusy())
        return;
    setMethod(method);
}

void Service::Download()
{
    qDebug() << Q_FUNC_INFO << "is called.";
    if (!isPrivileged() || refuseWhenBusy() || refuseWithoutManager())
        return;

    const OsInfo info = currentInfo();
    // Only the part still to fetch has to fit: a size of 1000 with 400 downloaded needs 600 bytes
    // free under /home.
    const Failure noSpace = checkFreeSpace(QStringLiteral("/home"), info.size - info.downloadedSize,
                                           QStringLiteral("Not enough disk space to dowload OS update"));
    if (noSpace.isFailure()) {
        refuse(noSpace);
        return;
    }

    setStatus(Enums::Status::Downloading);
    // Since -1 is not a percentage, the first progress report of this download gets its own log
    // line.
    m_loggedProgress = -1;
    m_manager->download(info.version);
}

void Service::DownloadVendorData(const QString &url)
{
    qDebug() << Q_FUNC_INFO << "is called. Args:" << url;
    if (!isPrivileged() || refuseWhenBusy() || refuseWithoutManager())
        return;

    setStatus(Enums::Status::Downloading);
    setVendorDataUrl(url);
    // The request replaces what an earlier one brought, whether or not it
    // succeeds, so the vendor data in place is gone from now on.
    if (currentInfo().isVendorDataDownloaded) {
        setIsVendorDataDownloaded(false);
        writeCache();
    }
    m_manager->downloadVendorData(url);
}

void Service::CancelDownload()
{
    qDebug() << Q_FUNC_INFO << "is called.";
    // A call while no download runs is ignored without an Error signal, unlike the other requests.
    if (!isPrivileged() || m_status != Enums::Status::Downloading || refuseWithoutManager())
        return;
    m_manager->cancelDownload();
}

void Service::Install(bool reboot)
{
    qDebug() << Q_FUNC_INFO << "is called. Args:" << reboot;
    if (!isPrivileged() || refuseWhenBusy() || refuseWithoutManager())
        return;

    const OsInfo info = currentInfo();
    // The download is checked first, so a missing download is reported before any space or battery
    // problem.
    if (!info.isDownloaded) {
        refuse(Failure(Enums::UpdateError::InternalError, QStringLiteral("OS update is not downloaded")));
        return;
    }

    // installSize is the value that the manager's prepare step reported through onPrepareFinished.
    const Failure noSpace = checkFreeSpace(QStringLiteral("/"), info.installSize,
                                           QStringLiteral("Not enough disk space to install OS update"));
    if (noSpace.isFailure()) {
        refuse(noSpace);
        return;
    }

    const int charge = m_batteryStatus->chargePercentage();
    // A negative charge means unknown; the install goes ahead with a warning rather than being
    // refused.
    if (charge < 0) {
        qWarning() << "Battery charge status is not available";
    } else if (charge < MinimumBatteryCharge) {
        refuse(Failure(Enums::UpdateError::LowBattery, QStringLiteral("Battery charge is too low for OS update")));
        return;
    }

    setStatus(Enums::Status::Installing);
    m_manager->install(info.version, reboot);
}

void Service::setMethod(Enums::Method method)
{
    qDebug() << "New method:" << method;
    const MethodList methods = supportedMethods();

    // Validation failures go through onError, which emits Error and also sets the status back to
    // Idle.
    if (method != Enums::Method::Any && !methods.contains(method)) {
        onError(Enums::UpdateError::InternalError, QStringLiteral("Method is not supported"));
        return;
    }
    if (method == Enums::Method::Any && methods.isEmpty()) {
        onError(Enums::UpdateError::InternalError, QStringLiteral("There are no supported methods, currenlty"));
        return;
    }

    if (m_manager) {
        dynamic_cast<QObject *>(m_manager)->deleteLater();
        m_manager = nullptr;
        m_managerMethod = Enums::Method::Unknown;
    }

    // Any takes the lowest method in enumeration order, since supportedMethods sorts them.
    if (method == Enums::Method::Any)
        method = methods.first();

    // Read while no manager is set, so a new reset manager starts from the
    // fresh value and learns the real size from its own preparation.
    QObject *object = m_managerFactory(method, m_insecure, size(), this);
    UpdateManager *manager = qobject_cast<UpdateManager *>(object);
    // A null result from the factory, or an object that is not an UpdateManager, is deleted and
    // reported like an unsupported method.
    if (!manager) {
        delete object;
        onError(Enums::UpdateError::InternalError, QStringLiteral("Method is not supported"));
        return;
    }
    m_manager = manager;
    m_managerMethod = method;

    // The manager is reached only as a QObject, so these are string-based connections; a signal it
    // lacks fails at run time with a warning rather than at compile time.
    connect(object, SIGNAL(downloadProgress(int, qint64)), this, SLOT(onDownloadProgress(int, qint64)));
    connect(object, SIGNAL(prepareFinished(qint64, qint64)), this, SLOT(onPrepareFinished(qint64, qint64)));
    connect(object, SIGNAL(downloadFinished()), this, SLOT(onDownloadFinished()));
    connect(object, SIGNAL(downloadCancelled()), this, SLOT(onDownloadCancelled()));
    connect(object, SIGNAL(downloadVendorDataFinished()), this, SLOT(onDownloadVendorDataFinished()));
    connect(object, SIGNAL(downloadVendorDataCancelled()), this, SLOT(onDownloadVendorDataCancelled()));
    connect(object, SIGNAL(installFinished()), this, SLOT(onInstallFinished()));
    connect(object, SIGNAL(packagesToRemove(QStringList)), this, SLOT(setPackagesToRemove(QStringList)));
    connect(object, SIGNAL(error(Kestrune::Enums::UpdateError, QString)),
            this, SLOT(onError(Kestrune::Enums::UpdateError, QString)));
    // Only a method that checks its download before installing it can find
    // it unfit after the fact.
    if (object->metaObject()->indexOfSignal("downloadDiscarded()") >= 0)
        connect(object, SIGNAL(downloadDiscarded()), this, SLOT(onDownloadDiscarded()));

    // Every property is announced, since each one now reads the new method's record.
    emit methodChanged();
    emit versionChanged();
    emit codeNameChanged();
    emit coverChanged();
    emit summaryChanged();
    emit websiteChanged();
    emit packagesToRemoveChanged();
    emit sizeChanged();
    emit downloadedSizeChanged();
    emit isDownloadedChanged();
    emit vendorDataUrlChanged();
    emit isVendorDataDownloadedChanged();
    emit lastCheckedChanged();

    // This is the first point where reconciliation has a manager to ask; before it, the call
    // returns at once.
    checkRecordAgainstFiles();

    qDebug() << "Checking for additional OS update info...";
    setStatus(Enums::Status::Preparing);
    // The status stays Preparing until onPrepareFinished or onError runs.
    m_manager->prepare(currentInfo().version);
}

// --- Results ---------------------------------------------------------------

void Service::onCheckFinished(const QHash<Enums::Method, QString> &versions)
{
    qDebug() << "Initial check is finished successfully";

    // Drops the records of methods the server no longer offers.
    for (auto it = m_records.begin(); it != m_records.end();) {
        if (!versions.contains(it.key())) {
            qDebug() << "Method" << it.key() << "is no longer available";
            it = m_records.erase(it);
        } else {
            ++it;
        }
    }

    for (auto it = versions.cbegin(); it != versions.cend(); ++it) {
        qDebug() << "Method:" << it.key() << "version:" << it.value();
        const auto existing = m_records.constFind(it.key());
        // A record keeps its download state only while the version is unchanged; a new version
        // starts a blank record.
        if (existing == m_records.cend() || existing->version != it.value()) {
            OsInfo info;
            info.version = it.value();
            m_records.insert(it.key(), info);
        }
    }

    emit supportedMethodsChanged();

    // With no methods left, the data and cache file are cleared and the status returns to Idle;
    // otherwise setMethod keeps the service busy through Preparing.
    if (!m_records.isEmpty()) {
        setMethod(Enums::Method::Any);
    } else {
        clearData(true);
        setStatus(Enums::Status::Idle);
    }
}

void Service::onPrepareFinished(qint64 downloadSize, qint64 installSize)
{
    qDebug() << "Check() is finished successfully:" << downloadSize << installSize;
    setSize(downloadSize);
    setInstallSize(installSize);
    setStatus(Enums::Status::Idle);
    writeCache();
}

void Service::onDownloadProgress(int progress, qint64 bytes)
{
    // A method may report several times per percent; one line per percent
    // keeps the log of a large download readable, and the line already
    // names the bytes, so the size is stored without a line of its own.
    if (progress != m_loggedProgress) {
        qDebug() << "Download progress:" << progress << "bytes:" << bytes;
        m_loggedProgress = progress;
    }
    updateRecord(&OsInfo::downloadedSize, bytes, nullptr, &Service::downloadedSizeChanged);
    emit DownloadProgress(progress);
}

void Service::onDownloadFinished()
{
    qDebug() << "Download() is finished successfully";
    // The downloaded size becomes the announced size rather than the bytes of the last progress
    // report.
    setDownloadedSize(size());
    setIsDownloaded(true);
    setStatus(Enums::Status::Idle);
    writeCache();
}

void Service::onDownloadCancelled()
{
    qDebug() << "Download() is cancelled";
    setIsDownloaded(false);
    setStatus(Enums::Status::Idle);
    writeCache();
}

// Unlike the other result handlers, this leaves the status as it is.
void Service::onDownloadDiscarded()
{
    qDebug() << "The download was discarded";
    setIsDownloaded(false);
    setDownloadedSize(0);
    writeCache();
}

void Service::onDownloadVendorDataFinished()
{
    qDebug() << "DownloadVendorData() is finished successfully";
    setIsVendorDataDownloaded(true);
    setStatus(Enums::Status::Idle);
    writeCache();
}

void Service::onDownloadVendorDataCancelled()
{
    qDebug() << "DownloadVendorData() is cancelled";
    setIsVendorDataDownloaded(false);
    setStatus(Enums::Status::Idle);
    writeCache();
}

void Service::onInstallFinished()
{
    qDebug() << "Install() is finished successfully";
    // Only the cache file is removed; the in-memory records stay until the next check or restart.
    resetCache();
    setStatus(Enums::Status::Idle);
}

void Service::onError(Enums::UpdateError error, const QString &details)
{
    qDebug() << "Error occurred:" << error << "message:" << details;
    emit Error(error, details);
    // Error is emitted before the status returns to Idle.
    setStatus(Enums::Status::Idle);
}

// --- Cache -----------------------------------------------------------------

void Service::readCache()
{
    qDebug() << "Reading cache...";
    const QString path = cacheFilePath();

    // Neither blocks nor follows a link: a FIFO put in place of the cache
    // would stall start-up before the bus name is taken, and a link would
    // lend the trust of whatever file it points to.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    // A missing file is the normal first start and is passed over quietly. Any other failure,
    // including a link refused by O_NOFOLLOW, removes the path.
    if (fd < 0) {
        if (errno != ENOENT) {
            qWarning() << "Can't open cache file:" << QString::fromLocal8Bit(std::strerror(errno));
            QFile::remove(path);
        }
        return;
    }
    QFile file;
    // QFile takes over the descriptor and closes it on close() or destruction.
    file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
    struct stat status;
    // fstat on the open descriptor checks the very file that will be read, not whatever the path
    // names later.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        qWarning() << "Can't open cache file:" << QStringLiteral("Not a regular file");
        file.close();
        QFile::remove(path);
        return;
    }

    // The cache decides what the daemon offers to install, so only a file
    // that the system itself wrote is trusted.
    const struct group *privileged = ::getgrnam("privileged");
    // Trusted only when root owns it or its group is privileged; if that group does not exist,
    // only root ownership passes.
    if (status.st_uid != 0 && (!privileged || status.st_gid != privileged->gr_gid)) {
        qWarning() << "Fake OS info cache detected!";
        file.close();
        QFile::remove(path);
        return;
    }

    m_records = OsInfoCache::parse(file.readAll());

    emit supportedMethodsChanged();

    // Here too setMethod(Any) runs, so a valid cache puts the service into Preparing at start-up.
    if (!m_records.isEmpty())
        setMethod(Enums::Method::Any);
}

void Service::writeCache() const
{
    qDebug() << "Writing cache...";
    const QString path = cacheFilePath();

    // Written to a new file that replaces the old one in a single rename, so
    // a crash or power cut mid-write leaves the previous cache intact instead
    // of a truncated file that would lose the downloaded-update state. The
    // new file belongs to the daemon, which the reader trusts; it keeps the
    // group an integrator may have given the old one.
    const QFileInfo previous(path);
    QString error;
    // The previous file's group is passed on; with no previous file, gid_t(-1) is passed instead.
    if (!AtomicFile::write(path, OsInfoCache::serialize(m_records), &error,
                           previous.exists() ? previous.groupId() : gid_t(-1))) {
        // The old file no longer tells the truth about this state.
        qWarning() << "Can't open cache file:" << path << error;
        QFile::remove(path);
    }
}

void Service::resetCache()
{
    qDebug() << "Resetting cache...";
    QFile file(cacheFilePath());
    // A missing file is not an error; there is simply nothing to remove.
    if (file.exists())
        file.remove();
}

} // namespace Kestrune
