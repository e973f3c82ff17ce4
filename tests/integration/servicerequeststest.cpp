/*
 * Drives the Service's requests in this process, with scripted managers from the fixture's factory
 * standing behind each update method. Tests emit the managers' signals themselves, so a step that
 * would wait on a manager happens at the emit, and the Service's state can be compared right after
 * it. SignalRecorder captures the names of the Service's own signals in order, which pins down
 * what a step announces. Results are read from the Service's properties, the Error spy, the calls
 * each manager recorded and the JSON cache file. initTestCase mounts a charged battery so that no
 * Install is refused over the host's charge.
 */
#include "hostcommand.h"
#include "servicefixture.h"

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

// Records the names of all signals of an object, in emission order.
class SignalRecorder : public QObject
{
    Q_OBJECT

public:
    // Connects every method of the object's own class that is a signal, counting from
    // methodOffset. Signals of base classes, such as QObject's destroyed, are left out. record()
    // takes no arguments, so any signal can connect to it.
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
        // senderSignalIndex identifies the signal that fired; only its name is kept, not its
        // arguments.
        names << QString::fromLatin1(sender()->metaObject()->method(senderSignalIndex()).name());
    }
};

} // namespace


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
    void packageUpdateComesFirst_data();
    void packageUpdateComesFirst();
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
    Service *service() const { return m_fixture->service(); }
    QSignalSpy &errors() const { return m_fixture->errors(); }
    void offer(const Versions &versions) { m_fixture->offer(versions); }
    void preparePackage(const QString &version = QStringLiteral("4.1"), qint64 size = 1000, qint64 installSize = 0)
    {
        m_fixture->preparePackage(version, size, installSize);
    }
    void sendRequest(const QString &request);

    std::unique_ptr<ServiceFixture> m_fixture;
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
    m_fixture = std::make_unique<ServiceFixture>();
}

void ServiceRequestsTest::cleanup()
{
    m_fixture.reset();
}

void ServiceRequestsTest::sendRequest(const QString &request)
{
    // Maps a row name to a request with set arguments: Check is forced to latest, and Install asks
    // for a reboot.
    if (request == QLatin1String("Check"))
        service()->Check(QStringLiteral("latest"), true);
    else if (request == QLatin1String("SetMethod"))
        service()->SetMethod(Method::PackageUpdate);
    else if (request == QLatin1String("Download"))
        service()->Download();
    else if (request == QLatin1String("DownloadVendorData"))
        service()->DownloadVendorData(QStringLiteral("https://example.com/vd"));
    else if (request == QLatin1String("Install"))
        service()->Install(true);
    else
        QFAIL("unknown request");
}

void ServiceRequestsTest::checkOffersAndPrepares()
{
    offer({{Method::PackageUpdate, QStringLiteral("4.1")}});

    QCOMPARE(service()->supportedMethods(), MethodList{Method::PackageUpdate});
    QCOMPARE(service()->method(), Method::PackageUpdate);
    QCOMPARE(service()->status(), Status::Preparing);
    QCOMPARE(service()->version(), QStringLiteral("4.1"));
    // Offering a method creates a manager at once, and that manager prepares the offered version.
    QCOMPARE(m_fixture->factory.last()->calls(), QStringList{QStringLiteral("prepare 4.1")});
    // A new reset method learns its size from its own preparation.
    QCOMPARE(m_fixture->factory.lastDownloadSize, qint64(-1));

    emit m_fixture->factory.last()->prepareFinished(1000, 2000);
    QCOMPARE(service()->status(), Status::Idle);
    QCOMPARE(service()->size(), qint64(1000));
    const QJsonObject cached = ServiceFixture::cachedRecord(Method::PackageUpdate);
    QCOMPARE(cached.value(QStringLiteral("version")).toString(), QStringLiteral("4.1"));
    // JSON numbers come back as double, so they are compared as 1000.0 and so on.
    QCOMPARE(cached.value(QStringLiteral("size")).toDouble(), 1000.0);
    QCOMPARE(cached.value(QStringLiteral("installSize")).toDouble(), 2000.0);
    // downloadedSize stays -1 until a download reports progress.
    QCOMPARE(cached.value(QStringLiteral("downloadedSize")).toDouble(), -1.0);
    QVERIFY(errors().isEmpty());
}

void ServiceRequestsTest::methodSelectionSignalsInOrder()
{
    SignalRecorder recorder(service());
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
    // One offer announces the method list and the selection first, then each field of the record,
    // and the status last.
    QCOMPARE(recorder.names, expected);
}

void ServiceRequestsTest::checkWithRecordsDoesNothing()
{
    preparePackage();
    SignalRecorder recorder(service());
    // An unforced check with a record already in place changes nothing and emits no signal.
    service()->Check(QString(), false);
    QCOMPARE(recorder.names, QStringList());
    QCOMPARE(service()->status(), Status::Idle);
}

void ServiceRequestsTest::forcedCheckFetchesAgain()
{
    preparePackage();
    QList<Status> seen;
    connect(service(), &Service::statusChanged, this, [&] { seen << service()->status(); });
    service()->Check(QStringLiteral("latest"), true);
    QVERIFY(!seen.isEmpty());
    // A forced check passes through Checking even when a record is in place.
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
    service()->Download();
    emit m_fixture->factory.last()->downloadFinished();
    QVERIFY(service()->isDownloaded());

    // Offering again builds a fresh manager: its calls hold only the new prepare, not the earlier
    // download.
    offer({{Method::PackageUpdate, newVersion}});
    QCOMPARE(service()->version(), newVersion);
    // Only the same version keeps the download. With 4.2, size and downloadedSize go back to -1
    // and isDownloaded to false.
    QCOMPARE(service()->isDownloaded(), keepsState);
    QCOMPARE(service()->downloadedSize(), keepsState ? qint64(1000) : qint64(-1));
    QCOMPARE(service()->size(), keepsState ? qint64(1000) : qint64(-1));
    QCOMPARE(m_fixture->factory.last()->calls(), QStringList{QStringLiteral("prepare ") + newVersion});
}

void ServiceRequestsTest::vanishedMethodLosesRecord()
{
    offer({{Method::PackageUpdate, QStringLiteral("4.1")}, {Method::ResetUpdate, QStringLiteral("4.2")}});
    // Only the last manager, the one being prepared, finishes; both methods stay listed.
    emit m_fixture->factory.last()->prepareFinished(10, 0);
    QCOMPARE(service()->supportedMethods().size(), 2);

    // An offer without the package method drops its record, and the remaining method becomes the
    // selected one.
    offer({{Method::ResetUpdate, QStringLiteral("4.2")}});
    QCOMPARE(service()->supportedMethods(), MethodList{Method::ResetUpdate});
    QCOMPARE(service()->method(), Method::ResetUpdate);
}

void ServiceRequestsTest::packageUpdateComesFirst_data()
{
    QTest::addColumn<bool>("fromCache");

    QTest::newRow("check") << false;
    QTest::newRow("restart from the cache") << true;
}

void ServiceRequestsTest::packageUpdateComesFirst()
{
    QFETCH(bool, fromCache);
    if (qEnvironmentVariableIsSet("QT_HASH_SEED"))
        QSKIP("QT_HASH_SEED fixes the hash order of the whole process");

    // Each round stands for a daemon start: a new hash seed, so a hash
    // table of the two methods lists them in either order.
    QSet<Method> firstInHash;
    for (int round = 0; round < 24; ++round) {
        // Picks a new random seed, so the hash built below, and any hash the Service builds, may
        // iterate in the other order.
        qSetGlobalQHashSeed(-1);
        const Versions both{{Method::ResetUpdate, QStringLiteral("5.0")},
                            {Method::PackageUpdate, QStringLiteral("4.1")}};
        // Records which method this round's hash yields first.
        firstInHash << both.cbegin().key();
        // Without this removal, the restart would read the previous round's cache.
        QFile::remove(ServiceFixture::cacheFile());
        m_fixture->restart();
        offer(both);
        if (fromCache) {
            // Finishing preparation writes the cache. A new seed and a restart then select the
            // method from the file rather than from an offer.
            emit m_fixture->factory.last()->prepareFinished(10, 0);
            QVERIFY(QFile::exists(ServiceFixture::cacheFile()));
            qSetGlobalQHashSeed(-1);
            m_fixture->restart();
        }

        // Whatever the hash order, the package method is listed first and is the one selected and
        // prepared.
        QCOMPARE(service()->supportedMethods(), (MethodList{Method::PackageUpdate, Method::ResetUpdate}));
        QCOMPARE(service()->method(), Method::PackageUpdate);
        QCOMPARE(m_fixture->factory.last()->calls(), QStringList{QStringLiteral("prepare 4.1")});
    }
    // Otherwise the rounds proved nothing.
    QCOMPARE(firstInHash.size(), 2);
    QVERIFY(errors().isEmpty());
}

void ServiceRequestsTest::emptyOfferClearsEverything()
{
    preparePackage();
    QVERIFY(QFile::exists(ServiceFixture::cacheFile()));

    // An empty offer drops every record, the selection and the cache file, and leaves the Service
    // idle.
    offer({});
    QCOMPARE(service()->supportedMethods(), MethodList());
    QCOMPARE(service()->method(), Method::Unknown);
    QCOMPARE(service()->status(), Status::Idle);
    QVERIFY(!QFile::exists(ServiceFixture::cacheFile()));
    QVERIFY(errors().isEmpty());
}

void ServiceRequestsTest::setMethod_data()
{
    QTest::addColumn<int>("requested");
    QTest::addColumn<QString>("refusal"); // empty when the method is (re)prepared

    // Both rows select the package method again, with a new manager that prepares it once more.
    QTest::newRow("same method again") << int(Method::PackageUpdate) << QString();
    QTest::newRow("any") << int(Method::Any) << QString();
    // These rows are refused: a method with no record, Unknown, and a value outside the
    // enumeration.
    QTest::newRow("method without record") << int(Method::ResetUpdate) << QStringLiteral("Method is not supported");
    QTest::newRow("unknown") << int(Method::Unknown) << QStringLiteral("Method is not supported");
    QTest::newRow("no such value") << 7 << QStringLiteral("Method is not supported");
}

void ServiceRequestsTest::setMethod()
{
    QFETCH(int, requested);
    QFETCH(QString, refusal);

    preparePackage();
    // The QPointer becomes null once the old manager has been deleted.
    QPointer<TestUpdateManager> before = m_fixture->factory.last();
    service()->SetMethod(static_cast<Method>(requested));

    if (refusal.isEmpty()) {
        QVERIFY(m_fixture->factory.last() != before);
        QCOMPARE(m_fixture->factory.last()->calls(), QStringList{QStringLiteral("prepare 4.1")});
        QCOMPARE(service()->status(), Status::Preparing);
        QTRY_VERIFY(!before); // the old manager is deleted later
    } else {
        QCOMPARE(errors().size(), 1);
        QCOMPARE(errors().at(0).at(0).value<UpdateError>(), UpdateError::InternalError);
        QCOMPARE(errors().at(0).at(1).toString(), refusal);
        // A refusal keeps the existing manager, the selection and the idle status.
        QCOMPARE(m_fixture->factory.last(), before.data());
        QCOMPARE(service()->method(), Method::PackageUpdate);
        QCOMPARE(service()->status(), Status::Idle);
    }
}

void ServiceRequestsTest::setMethodWithoutClass()
{
    // From now on the factory builds no manager for ResetUpdate.
    m_fixture->factory.missing << Method::ResetUpdate;
    offer({{Method::ResetUpdate, QStringLiteral("4.2")}});
    QCOMPARE(errors().size(), 1);
    QCOMPARE(errors().at(0).at(1).toString(), QStringLiteral("Method is not supported"));
    QCOMPARE(service()->method(), Method::Unknown);
    // The record stays listed even though no manager could be made for it.
    QCOMPARE(service()->supportedMethods(), MethodList{Method::ResetUpdate});
    QCOMPARE(service()->status(), Status::Idle);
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
    // While preparation runs, every request below is refused as busy.
    QCOMPARE(service()->status(), Status::Preparing);

    sendRequest(request);

    QCOMPARE(errors().size(), 1);
    QCOMPARE(errors().at(0).at(0).value<UpdateError>(), UpdateError::BusyError);
    QCOMPARE(errors().at(0).at(1).toString(), QStringLiteral("Kestrune is busy"));
    QCOMPARE(service()->status(), Status::Preparing);
    // The refused request reached no manager: only the first prepare was recorded.
    QCOMPARE(m_fixture->factory.last()->calls(), QStringList{QStringLiteral("prepare 4.1")});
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
    // No offer has been made, so no method is selected.
    sendRequest(request);

    QCOMPARE(errors().size(), 1);
    QCOMPARE(errors().at(0).at(0).value<UpdateError>(), UpdateError::InternalError);
    QCOMPARE(errors().at(0).at(1).toString(), QStringLiteral("Update method is not set"));
    QCOMPARE(service()->status(), Status::Idle);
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
    // Preparing is the state right after an offer; the other rows finish preparation first.
    if (status != int(Status::Preparing))
        emit m_fixture->factory.last()->prepareFinished(1000, 0);
    if (status == int(Status::Downloading))
        service()->Download();
    QCOMPARE(int(service()->status()), status);

    SignalRecorder recorder(service());
    service()->CancelDownload();
    const bool cancels = status == int(Status::Downloading);
    QCOMPARE(m_fixture->factory.last()->calls().contains(QStringLiteral("cancelDownload")), cancels);
    // CancelDownload emits nothing itself and only forwards the request; the status changes only
    // when the manager reports the cancel.
    QCOMPARE(recorder.names, QStringList());

    if (cancels) {
        emit m_fixture->factory.last()->downloadCancelled();
        QCOMPARE(service()->status(), Status::Idle);
        QCOMPARE(service()->isDownloaded(), false);
        // The cache also records the download as not done.
        QCOMPARE(ServiceFixture::cachedRecord(Method::PackageUpdate).value(QStringLiteral("isDownloaded")).toBool(), false);
    }
}

void ServiceRequestsTest::downloadRoundTrip()
{
    preparePackage(QStringLiteral("4.1"), 1000);
    QSignalSpy progress(service(), &Service::DownloadProgress);

    service()->Download();
    QCOMPARE(service()->status(), Status::Downloading);
    QVERIFY(m_fixture->factory.last()->calls().contains(QStringLiteral("download 4.1")));

    emit m_fixture->factory.last()->downloadProgress(40, 400);
    QCOMPARE(progress.size(), 1);
    // DownloadProgress forwards the percentage, while downloadedSize takes the byte count.
    QCOMPARE(progress.at(0).at(0).toInt(), 40);
    QCOMPARE(service()->downloadedSize(), qint64(400));

    emit m_fixture->factory.last()->downloadFinished();
    QCOMPARE(service()->status(), Status::Idle);
    // On finish, downloadedSize becomes the full size of 1000, whatever was reported last.
    QCOMPARE(service()->downloadedSize(), qint64(1000));
    QVERIFY(service()->isDownloaded());
    QCOMPARE(ServiceFixture::cachedRecord(Method::PackageUpdate).value(QStringLiteral("isDownloaded")).toBool(), true);
}

void ServiceRequestsTest::vendorDataRoundTrip()
{
    preparePackage();
    const QString url = QStringLiteral("https://example.com/vendor.img");
    service()->DownloadVendorData(url);
    QCOMPARE(service()->status(), Status::Downloading);
    QCOMPARE(service()->vendorDataUrl(), url);
    QVERIFY(m_fixture->factory.last()->calls().contains(QStringLiteral("downloadVendorData ") + url));

    emit m_fixture->factory.last()->downloadVendorDataFinished();
    QCOMPARE(service()->status(), Status::Idle);
    QVERIFY(service()->isVendorDataDownloaded());
    const QJsonObject cached = ServiceFixture::cachedRecord(Method::PackageUpdate);
    QCOMPARE(cached.value(QStringLiteral("vendorDataUrl")).toString(), url);
    QCOMPARE(cached.value(QStringLiteral("isVendorDataDownloaded")).toBool(), true);

    // A new request replaces what is in place, whatever its outcome: from
    // now on there is no vendor data, also for the next start.
    service()->DownloadVendorData(url);
    // The flag drops as soon as the new request is made, before there is any outcome, and the
    // cache is rewritten with it.
    QVERIFY(!service()->isVendorDataDownloaded());
    QCOMPARE(ServiceFixture::cachedRecord(Method::PackageUpdate).value(QStringLiteral("isVendorDataDownloaded")).toBool(),
             false);
    // A cancel afterwards leaves it unset.
    emit m_fixture->factory.last()->downloadVendorDataCancelled();
    QVERIFY(!service()->isVendorDataDownloaded());
}

void ServiceRequestsTest::installRefusedBeforeDownload()
{
    preparePackage();
    service()->Install(true);
    QCOMPARE(errors().size(), 1);
    QCOMPARE(errors().at(0).at(0).value<UpdateError>(), UpdateError::InternalError);
    QCOMPARE(errors().at(0).at(1).toString(), QStringLiteral("OS update is not downloaded"));
    QCOMPARE(service()->status(), Status::Idle);
}

void ServiceRequestsTest::installFinishedDropsCacheKeepsRecord()
{
    preparePackage(QStringLiteral("4.1"), 10);
    service()->Download();
    emit m_fixture->factory.last()->downloadFinished();

    service()->Install(false);
    QCOMPARE(service()->status(), Status::Installing);
    QVERIFY(m_fixture->factory.last()->calls().contains(QStringLiteral("install 4.1")));

    emit m_fixture->factory.last()->installFinished();
    QCOMPARE(service()->status(), Status::Idle);
    // After the install, the cache file is gone, but the Service still holds the record in memory.
    QVERIFY(!QFile::exists(ServiceFixture::cacheFile()));
    QCOMPARE(service()->version(), QStringLiteral("4.1"));
    QVERIFY(service()->isDownloaded());
}

void ServiceRequestsTest::errorInsidePrepare()
{
    // The next manager's prepare fails with this text.
    m_fixture->factory.failNextPrepare = QStringLiteral("server went away");
    offer({{Method::PackageUpdate, QStringLiteral("4.1")}});
    QCOMPARE(service()->status(), Status::Idle);
    QCOMPARE(errors().size(), 1);
    // A failed prepare is reported as NetworkError, carrying the manager's text unchanged.
    QCOMPARE(errors().at(0).at(0).value<UpdateError>(), UpdateError::NetworkError);
    QCOMPARE(errors().at(0).at(1).toString(), QStringLiteral("server went away"));
    // A failure is not a result: nothing is cached.
    QVERIFY(!QFile::exists(ServiceFixture::cacheFile()));
}

void ServiceRequestsTest::packagesToRemoveWhileIdle()
{
    preparePackage();
    QSignalSpy changed(service(), &Service::packagesToRemoveChanged);
    const QStringList packages{QStringLiteral("old-app;1.0;armv7hl;installed")};
    // A list emitted while idle is taken over with exactly one change signal.
    emit m_fixture->factory.last()->packagesToRemove(packages);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(service()->packagesToRemove(), packages);
}

void ServiceRequestsTest::writeWithoutRecordIsLost()
{
    QSignalSpy changed(service(), &Service::sizeChanged);
    // setSize is called by name through the meta-object. With no method selected there is no
    // record to store the value in, so the change signal fires once, yet size stays -1.
    QVERIFY(QMetaObject::invokeMethod(service(), "setSize", Q_ARG(qint64, 77)));
    QCOMPARE(changed.size(), 1);
    QCOMPARE(service()->size(), qint64(-1));
}

void ServiceRequestsTest::restartResumesCachedMethod()
{
    preparePackage(QStringLiteral("4.1"), 1000, 2000);
    service()->Download();
    // 50 percent reports 500 bytes, and downloadFinished then raises downloadedSize to the full
    // 1000.
    emit m_fixture->factory.last()->downloadProgress(50, 500);
    emit m_fixture->factory.last()->downloadFinished();
    m_fixture->restart();
    QCOMPARE(service()->supportedMethods(), MethodList{Method::PackageUpdate});
    QCOMPARE(service()->method(), Method::PackageUpdate);
    // After the restart, the cached method is prepared again, so the Service starts in Preparing
    // with the cached size, downloadedSize and isDownloaded.
    QCOMPARE(service()->status(), Status::Preparing);
    QCOMPARE(m_fixture->factory.last()->calls(), QStringList{QStringLiteral("prepare 4.1")});
    QVERIFY(service()->isDownloaded());
    QCOMPARE(service()->size(), qint64(1000));
    QCOMPARE(service()->downloadedSize(), qint64(1000));
}

void ServiceRequestsTest::cacheWriteIsAtomic()
{
    preparePackage(QStringLiteral("4.1"), 1000);
    const QByteArray before = [] {
        QFile file(ServiceFixture::cacheFile());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    QVERIFY(!before.isEmpty());
    // This is the inode of the file written during preparation, kept for comparison after the
    // rewrite.
    const ino_t inode = [] { struct stat st; ::stat(qPrintable(ServiceFixture::cacheFile()), &st); return st.st_ino; }();

    // A rewrite replaces the file as a whole instead of truncating it in
    // place, and leaves nothing else behind in the cache directory.
    service()->Download();
    emit m_fixture->factory.last()->downloadFinished();
    struct stat after;
    QCOMPARE(::stat(qPrintable(ServiceFixture::cacheFile()), &after), 0);
    // A new inode shows that the file was replaced as a whole, as a rename does, and not rewritten
    // in place.
    QVERIFY(after.st_ino != inode);
    // Only the cache file itself remains, with no temporary file beside it.
    QCOMPARE(QDir(QStringLiteral("/home/.system-updates")).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("os-info.json")});
    QCOMPARE(ServiceFixture::cachedRecord(Method::PackageUpdate).value(QStringLiteral("isDownloaded")).toBool(), true);
}

QTEST_GUILESS_MAIN(ServiceRequestsTest)
#include "servicerequeststest.moc"
