#include "hostcommand.h"
#include "metadata/metadatamanager.h"
#include "service.h"
#include "testupdatemanager.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <sys/stat.h>

using namespace Kestrune;
using Method = Enums::Method;
using Status = Enums::Status;
using UpdateError = Enums::UpdateError;

namespace {

const QString CacheFile = QStringLiteral("/home/.system-updates/os-info.json");

// Records the names of all signals of an object, in emission order.
class SignalRecorder : public QObject
{
    Q_OBJECT

public:
    explicit SignalRecorder(QObject *object)
    {
        const QMetaObject *meta = object->metaObject();
        const int slot = metaObject()->indexOfSlot("record()");
        for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
            if (meta->method(i).methodType() == QMetaMethod::Signal)
                QMetaObject::connect(object, i, this, slot);
        }
    }

    QStringList names;

public Q_SLOTS:
    void record()
    {
        names << QString::fromLatin1(sender()->metaObject()->method(senderSignalIndex()).name());
    }
};

} // namespace

Q_DECLARE_METATYPE(Kestrune::Enums::UpdateError)

// The Service's requests and its handling of the update method's answers,
// driven in-process with a scripted update method. The Service keeps its
// cache under /home, so this runs inside the device sandbox.
class ServiceRequestsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void checkOffersAndPrepares();
    void methodSelectionSignalsInOrder();
    void checkWithRecordsDoesNothing();
    void forcedCheckFetchesAgain();
    void recheck_data();
    void recheck();
    void vanishedMethodLosesRecord();
    void emptyOfferClearsEverything();
    void setMethod_data();
    void setMethod();
    void setMethodWithoutClass();
    void busyRefusals_data();
    void busyRefusals();
    void refusalsWithoutMethod_data();
    void refusalsWithoutMethod();
    void cancelOnlyWhileDownloading_data();
    void cancelOnlyWhileDownloading();
    void downloadRoundTrip();
    void vendorDataRoundTrip();
    void installRefusedBeforeDownload();
    void installFinishedDropsCacheKeepsRecord();
    void errorInsidePrepare();
    void packagesToRemoveWhileIdle();
    void writeWithoutRecordIsLost();
    void restartResumesCachedMethod();
    void cacheWriteIsAtomic();

private:
    std::unique_ptr<Service> makeService();
    void offer(const Versions &versions);
    // Offers the package method and lets its preparation finish.
    void preparePackage(const QString &version = QStringLiteral("4.1"), qint64 size = 1000, qint64 installSize = 0);
    static QJsonObject cachedRecord(Method method);
    void sendRequest(const QString &request);

    TestManagerFactory m_factory;
    std::unique_ptr<Service> m_service;
    std::unique_ptr<QSignalSpy> m_errors;
};

void ServiceRequestsTest::initTestCase()
{
    Enums::registerTypes();
    // A charged battery, so that installs are not refused for the host's.
    QVERIFY(HostCommand::shell(QStringLiteral(
        "mount -t tmpfs power /sys/class/power_supply && mkdir /sys/class/power_supply/battery && "
        "echo Battery > /sys/class/power_supply/battery/type && "
        "echo 80 > /sys/class/power_supply/battery/capacity")));
}

void ServiceRequestsTest::init()
{
    QFile::remove(CacheFile);
    m_factory = TestManagerFactory();
    m_service = makeService();
    m_errors = std::make_unique<QSignalSpy>(m_service.get(), &Service::Error);
}

void ServiceRequestsTest::cleanup()
{
    m_errors.reset();
    m_service.reset();
    QFile::remove(CacheFile);
}

std::unique_ptr<Service> ServiceRequestsTest::makeService()
{
    return std::make_unique<Service>(false, false, nullptr,
                                     [this](Method method, bool insecure, qint64 size, QObject *parent) {
                                         return m_factory.create(method, insecure, size, parent);
                                     });
}

void ServiceRequestsTest::offer(const Versions &versions)
{
    auto *metadata = m_service->findChild<MetadataManager *>();
    QVERIFY(metadata);
    emit metadata->finished(versions);
}

void ServiceRequestsTest::preparePackage(const QString &version, qint64 size, qint64 installSize)
{
    offer({{Method::PackageUpdate, version}});
    QVERIFY(m_factory.last());
    emit m_factory.last()->prepareFinished(size, installSize);
    QCOMPARE(m_service->status(), Status::Idle);
}

QJsonObject ServiceRequestsTest::cachedRecord(Method method)
{
    QFile file(CacheFile);
    if (!file.open(QIODevice::ReadOnly))
        return QJsonObject();
    const QJsonArray methods = QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("methods")).toArray();
    for (const QJsonValue &entry : methods) {
        if (entry.toObject().value(QStringLiteral("method")).toInt() == int(method))
            return entry.toObject().value(QStringLiteral("info")).toObject();
    }
    return QJsonObject();
}

void ServiceRequestsTest::sendRequest(const QString &request)
{
    if (request == QLatin1String("Check"))
        m_service->Check(QStringLiteral("latest"), true);
    else if (request == QLatin1String("SetMethod"))
        m_service->SetMethod(Method::PackageUpdate);
    else if (request == QLatin1String("Download"))
        m_service->Download();
    else if (request == QLatin1String("DownloadVendorData"))
        m_service->DownloadVendorData(QStringLiteral("https://example.com/vd"));
    else if (request == QLatin1String("Install"))
        m_service->Install(true);
    else
        QFAIL("unknown request");
}

void ServiceRequestsTest::checkOffersAndPrepares()
{
    offer({{Method::PackageUpdate, QStringLiteral("4.1")}});

    QCOMPARE(m_service->supportedMethods(), MethodList{Method::PackageUpdate});
    QCOMPARE(m_service->method(), Method::PackageUpdate);
    QCOMPARE(m_service->status(), Status::Preparing);
    QCOMPARE(m_service->version(), QStringLiteral("4.1"));
    QCOMPARE(m_factory.last()->calls(), QStringList{QStringLiteral("prepare 4.1")});
    // A new reset method learns its size from its own preparation.
    QCOMPARE(m_factory.lastDownloadSize, qint64(-1));

    emit m_factory.last()->prepareFinished(1000, 2000);
    QCOMPARE(m_service->status(), Status::Idle);
    QCOMPARE(m_service->size(), qint64(1000));
    const QJsonObject cached = cachedRecord(Method::PackageUpdate);
    QCOMPARE(cached.value(QStringLiteral("version")).toString(), QStringLiteral("4.1"));
    QCOMPARE(cached.value(QStringLiteral("size")).toDouble(), 1000.0);
    QCOMPARE(cached.value(QStringLiteral("installSize")).toDouble(), 2000.0);
    QCOMPARE(cached.value(QStringLiteral("downloadedSize")).toDouble(), -1.0);
    QVERIFY(m_errors->isEmpty());
}

void ServiceRequestsTest::methodSelectionSignalsInOrder()
{
    SignalRecorder recorder(m_service.get());
    offer({{Method::PackageUpdate, QStringLiteral("4.1")}});

    const QStringList expected{
        QStringLiteral("supportedMethodsChanged"), QStringLiteral("methodChanged"),
        QStringLiteral("versionChanged"), QStringLiteral("codeNameChanged"),
        QStringLiteral("coverChanged"), QStringLiteral("summaryChanged"),
        QStringLiteral("websiteChanged"), QStringLiteral("packagesToRemoveChanged"),
        QStringLiteral("sizeChanged"), QStringLiteral("downloadedSizeChanged"),
        QStringLiteral("isDownloadedChanged"), QStringLiteral("vendorDataUrlChanged"),
        QStringLiteral("isVendorDataDownloadedChanged"), QStringLiteral("lastCheckedChanged"),
        QStringLiteral("statusChanged"),
    };
    QCOMPARE(recorder.names, expected);
}

void ServiceRequestsTest::checkWithRecordsDoesNothing()
{
    preparePackage();
    SignalRecorder recorder(m_service.get());
    m_service->Check(QString(), false);
    QCOMPARE(recorder.names, QStringList());
    QCOMPARE(m_service->status(), Status::Idle);
}

void ServiceRequestsTest::forcedCheckFetchesAgain()
{
    preparePackage();
    QList<Status> seen;
    connect(m_service.get(), &Service::statusChanged, this, [&] { seen << m_service->status(); });
    m_service->Check(QStringLiteral("latest"), true);
    QVERIFY(!seen.isEmpty());
    QCOMPARE(seen.first(), Status::Checking);
}

void ServiceRequestsTest::recheck_data()
{
    QTest::addColumn<QString>("newVersion");
    QTest::addColumn<bool>("keepsState");
    QTest::newRow("same version") << QStringLiteral("4.1") << true;
    QTest::newRow("other version") << QStringLiteral("4.2") << false;
}

void ServiceRequestsTest::recheck()
{
    QFETCH(QString, newVersion);
    QFETCH(bool, keepsState);

    preparePackage(QStringLiteral("4.1"), 1000);
    m_service->Download();
    emit m_factory.last()->downloadFinished();
    QVERIFY(m_service->isDownloaded());

    offer({{Method::PackageUpdate, newVersion}});
    QCOMPARE(m_service->version(), newVersion);
    QCOMPARE(m_service->isDownloaded(), keepsState);
    QCOMPARE(m_service->downloadedSize(), keepsState ? qint64(1000) : qint64(-1));
    QCOMPARE(m_service->size(), keepsState ? qint64(1000) : qint64(-1));
    QCOMPARE(m_factory.last()->calls(), QStringList{QStringLiteral("prepare ") + newVersion});
}

void ServiceRequestsTest::vanishedMethodLosesRecord()
{
    offer({{Method::PackageUpdate, QStringLiteral("4.1")}, {Method::ResetUpdate, QStringLiteral("4.2")}});
    emit m_factory.last()->prepareFinished(10, 0);
    QCOMPARE(m_service->supportedMethods().size(), 2);

    offer({{Method::ResetUpdate, QStringLiteral("4.2")}});
    QCOMPARE(m_service->supportedMethods(), MethodList{Method::ResetUpdate});
    QCOMPARE(m_service->method(), Method::ResetUpdate);
}

void ServiceRequestsTest::emptyOfferClearsEverything()
{
    preparePackage();
    QVERIFY(QFile::exists(CacheFile));

    offer({});
    QCOMPARE(m_service->supportedMethods(), MethodList());
    QCOMPARE(m_service->method(), Method::Unknown);
    QCOMPARE(m_service->status(), Status::Idle);
    QVERIFY(!QFile::exists(CacheFile));
    QVERIFY(m_errors->isEmpty());
}

void ServiceRequestsTest::setMethod_data()
{
    QTest::addColumn<int>("requested");
    QTest::addColumn<QString>("refusal"); // empty when the method is (re)prepared

    QTest::newRow("same method again") << int(Method::PackageUpdate) << QString();
    QTest::newRow("any") << int(Method::Any) << QString();
    QTest::newRow("method without record") << int(Method::ResetUpdate) << QStringLiteral("Method is not supported");
    QTest::newRow("unknown") << int(Method::Unknown) << QStringLiteral("Method is not supported");
    QTest::newRow("no such value") << 7 << QStringLiteral("Method is not supported");
}

void ServiceRequestsTest::setMethod()
{
    QFETCH(int, requested);
    QFETCH(QString, refusal);

    preparePackage();
    QPointer<TestUpdateManager> before = m_factory.last();
    m_service->SetMethod(static_cast<Method>(requested));

    if (refusal.isEmpty()) {
        QVERIFY(m_factory.last() != before);
        QCOMPARE(m_factory.last()->calls(), QStringList{QStringLiteral("prepare 4.1")});
        QCOMPARE(m_service->status(), Status::Preparing);
        QTRY_VERIFY(!before); // the old manager is deleted later
    } else {
        QCOMPARE(m_errors->size(), 1);
        QCOMPARE(m_errors->at(0).at(0).value<UpdateError>(), UpdateError::InternalError);
        QCOMPARE(m_errors->at(0).at(1).toString(), refusal);
        QCOMPARE(m_factory.last(), before.data());
        QCOMPARE(m_service->method(), Method::PackageUpdate);
        QCOMPARE(m_service->status(), Status::Idle);
    }
}

void ServiceRequestsTest::setMethodWithoutClass()
{
    m_factory.missing << Method::ResetUpdate;
    offer({{Method::ResetUpdate, QStringLiteral("4.2")}});
    QCOMPARE(m_errors->size(), 1);
    QCOMPARE(m_errors->at(0).at(1).toString(), QStringLiteral("Method is not supported"));
    QCOMPARE(m_service->method(), Method::Unknown);
    QCOMPARE(m_service->supportedMethods(), MethodList{Method::ResetUpdate});
    QCOMPARE(m_service->status(), Status::Idle);
}

void ServiceRequestsTest::busyRefusals_data()
{
    QTest::addColumn<QString>("request");
    QTest::newRow("Check") << QStringLiteral("Check");
    QTest::newRow("SetMethod") << QStringLiteral("SetMethod");
    QTest::newRow("Download") << QStringLiteral("Download");
    QTest::newRow("DownloadVendorData") << QStringLiteral("DownloadVendorData");
    QTest::newRow("Install") << QStringLiteral("Install");
}

void ServiceRequestsTest::busyRefusals()
{
    QFETCH(QString, request);

    offer({{Method::PackageUpdate, QStringLiteral("4.1")}});
    QCOMPARE(m_service->status(), Status::Preparing);

    sendRequest(request);

    QCOMPARE(m_errors->size(), 1);
    QCOMPARE(m_errors->at(0).at(0).value<UpdateError>(), UpdateError::BusyError);
    QCOMPARE(m_errors->at(0).at(1).toString(), QStringLiteral("Kestrune is busy"));
    QCOMPARE(m_service->status(), Status::Preparing);
    QCOMPARE(m_factory.last()->calls(), QStringList{QStringLiteral("prepare 4.1")});
}

void ServiceRequestsTest::refusalsWithoutMethod_data()
{
    QTest::addColumn<QString>("request");
    QTest::newRow("Download") << QStringLiteral("Download");
    QTest::newRow("DownloadVendorData") << QStringLiteral("DownloadVendorData");
    QTest::newRow("Install") << QStringLiteral("Install");
}

void ServiceRequestsTest::refusalsWithoutMethod()
{
    QFETCH(QString, request);
    sendRequest(request);

    QCOMPARE(m_errors->size(), 1);
    QCOMPARE(m_errors->at(0).at(0).value<UpdateError>(), UpdateError::InternalError);
    QCOMPARE(m_errors->at(0).at(1).toString(), QStringLiteral("Update method is not set"));
    QCOMPARE(m_service->status(), Status::Idle);
}

void ServiceRequestsTest::cancelOnlyWhileDownloading_data()
{
    QTest::addColumn<int>("status");
    QTest::newRow("idle") << int(Status::Idle);
    QTest::newRow("preparing") << int(Status::Preparing);
    QTest::newRow("downloading") << int(Status::Downloading);
}

void ServiceRequestsTest::cancelOnlyWhileDownloading()
{
    QFETCH(int, status);

    offer({{Method::PackageUpdate, QStringLiteral("4.1")}});
    if (status != int(Status::Preparing))
        emit m_factory.last()->prepareFinished(1000, 0);
    if (status == int(Status::Downloading))
        m_service->Download();
    QCOMPARE(int(m_service->status()), status);

    SignalRecorder recorder(m_service.get());
    m_service->CancelDownload();
    const bool cancels = status == int(Status::Downloading);
    QCOMPARE(m_factory.last()->calls().contains(QStringLiteral("cancelDownload")), cancels);
    QCOMPARE(recorder.names, QStringList());

    if (cancels) {
        emit m_factory.last()->downloadCancelled();
        QCOMPARE(m_service->status(), Status::Idle);
        QCOMPARE(m_service->isDownloaded(), false);
        QCOMPARE(cachedRecord(Method::PackageUpdate).value(QStringLiteral("isDownloaded")).toBool(), false);
    }
}

void ServiceRequestsTest::downloadRoundTrip()
{
    preparePackage(QStringLiteral("4.1"), 1000);
    QSignalSpy progress(m_service.get(), &Service::DownloadProgress);

    m_service->Download();
    QCOMPARE(m_service->status(), Status::Downloading);
    QVERIFY(m_factory.last()->calls().contains(QStringLiteral("download 4.1")));

    emit m_factory.last()->downloadProgress(40, 400);
    QCOMPARE(progress.size(), 1);
    QCOMPARE(progress.at(0).at(0).toInt(), 40);
    QCOMPARE(m_service->downloadedSize(), qint64(400));

    emit m_factory.last()->downloadFinished();
    QCOMPARE(m_service->status(), Status::Idle);
    QCOMPARE(m_service->downloadedSize(), qint64(1000));
    QVERIFY(m_service->isDownloaded());
    QCOMPARE(cachedRecord(Method::PackageUpdate).value(QStringLiteral("isDownloaded")).toBool(), true);
}

void ServiceRequestsTest::vendorDataRoundTrip()
{
    preparePackage();
    const QString url = QStringLiteral("https://example.com/vendor.img");
    m_service->DownloadVendorData(url);
    QCOMPARE(m_service->status(), Status::Downloading);
    QCOMPARE(m_service->vendorDataUrl(), url);
    QVERIFY(m_factory.last()->calls().contains(QStringLiteral("downloadVendorData ") + url));

    emit m_factory.last()->downloadVendorDataFinished();
    QCOMPARE(m_service->status(), Status::Idle);
    QVERIFY(m_service->isVendorDataDownloaded());
    const QJsonObject cached = cachedRecord(Method::PackageUpdate);
    QCOMPARE(cached.value(QStringLiteral("vendorDataUrl")).toString(), url);
    QCOMPARE(cached.value(QStringLiteral("isVendorDataDownloaded")).toBool(), true);

    m_service->DownloadVendorData(url);
    emit m_factory.last()->downloadVendorDataCancelled();
    QVERIFY(!m_service->isVendorDataDownloaded());
}

void ServiceRequestsTest::installRefusedBeforeDownload()
{
    preparePackage();
    m_service->Install(true);
    QCOMPARE(m_errors->size(), 1);
    QCOMPARE(m_errors->at(0).at(0).value<UpdateError>(), UpdateError::InternalError);
    QCOMPARE(m_errors->at(0).at(1).toString(), QStringLiteral("OS update is not downloaded"));
    QCOMPARE(m_service->status(), Status::Idle);
}

void ServiceRequestsTest::installFinishedDropsCacheKeepsRecord()
{
    preparePackage(QStringLiteral("4.1"), 10);
    m_service->Download();
    emit m_factory.last()->downloadFinished();

    m_service->Install(false);
    QCOMPARE(m_service->status(), Status::Installing);
    QVERIFY(m_factory.last()->calls().contains(QStringLiteral("install 4.1")));

    emit m_factory.last()->installFinished();
    QCOMPARE(m_service->status(), Status::Idle);
    QVERIFY(!QFile::exists(CacheFile));
    QCOMPARE(m_service->version(), QStringLiteral("4.1"));
    QVERIFY(m_service->isDownloaded());
}

void ServiceRequestsTest::errorInsidePrepare()
{
    m_factory.failNextPrepare = QStringLiteral("server went away");
    offer({{Method::PackageUpdate, QStringLiteral("4.1")}});
    QCOMPARE(m_service->status(), Status::Idle);
    QCOMPARE(m_errors->size(), 1);
    QCOMPARE(m_errors->at(0).at(0).value<UpdateError>(), UpdateError::NetworkError);
    QCOMPARE(m_errors->at(0).at(1).toString(), QStringLiteral("server went away"));
    // A failure is not a result: nothing is cached.
    QVERIFY(!QFile::exists(CacheFile));
}

void ServiceRequestsTest::packagesToRemoveWhileIdle()
{
    preparePackage();
    QSignalSpy changed(m_service.get(), &Service::packagesToRemoveChanged);
    const QStringList packages{QStringLiteral("old-app;1.0;armv7hl;installed")};
    emit m_factory.last()->packagesToRemove(packages);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(m_service->packagesToRemove(), packages);
}

void ServiceRequestsTest::writeWithoutRecordIsLost()
{
    QSignalSpy changed(m_service.get(), &Service::sizeChanged);
    QVERIFY(QMetaObject::invokeMethod(m_service.get(), "setSize", Q_ARG(qint64, 77)));
    QCOMPARE(changed.size(), 1);
    QCOMPARE(m_service->size(), qint64(-1));
}

void ServiceRequestsTest::restartResumesCachedMethod()
{
    preparePackage(QStringLiteral("4.1"), 1000, 2000);
    m_service->Download();
    emit m_factory.last()->downloadProgress(50, 500);
    emit m_factory.last()->downloadFinished();
    m_service.reset();

    m_service = makeService();
    QCOMPARE(m_service->supportedMethods(), MethodList{Method::PackageUpdate});
    QCOMPARE(m_service->method(), Method::PackageUpdate);
    QCOMPARE(m_service->status(), Status::Preparing);
    QCOMPARE(m_factory.last()->calls(), QStringList{QStringLiteral("prepare 4.1")});
    QVERIFY(m_service->isDownloaded());
    QCOMPARE(m_service->size(), qint64(1000));
    QCOMPARE(m_service->downloadedSize(), qint64(1000));
}

void ServiceRequestsTest::cacheWriteIsAtomic()
{
    preparePackage(QStringLiteral("4.1"), 1000);
    const QByteArray before = [] {
        QFile file(CacheFile);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    QVERIFY(!before.isEmpty());
    const ino_t inode = [] { struct stat st; ::stat(qPrintable(CacheFile), &st); return st.st_ino; }();

    // A rewrite replaces the file as a whole instead of truncating it in
    // place, and leaves nothing else behind in the cache directory.
    m_service->Download();
    emit m_factory.last()->downloadFinished();
    struct stat after;
    QCOMPARE(::stat(qPrintable(CacheFile), &after), 0);
    QVERIFY(after.st_ino != inode);
    QCOMPARE(QDir(QStringLiteral("/home/.system-updates")).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("os-info.json")});
    QCOMPARE(cachedRecord(Method::PackageUpdate).value(QStringLiteral("isDownloaded")).toBool(), true);
}

QTEST_GUILESS_MAIN(ServiceRequestsTest)
#include "servicerequeststest.moc"
