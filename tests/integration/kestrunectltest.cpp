#include "daemonprocess.h"
#include "filehash.h"
#include "hostcommand.h"
#include "kestrunebus.h"
#include "packagefixture.h"
#include "releaseserver.h"
#include "ssuconfig.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QtTest>

#include <csignal>

// kestrunectl as installed, run as a process of its own against the daemon
// on the device's bus.
class KestrunectlTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void statusShowsEveryProperty();
    void checkWithoutUpdate();
    void checkOffersMethods();
    void daemonErrors_data();
    void daemonErrors();
    void checkFailsOnTheServer();
    void busyWhileCheckingWithoutWait();
    void cancelWithoutDownload();
    void usageErrorSendsNothing();
    void accessDeniedAsGuest_data();
    void accessDeniedAsGuest();
    void interruptLeavesTheDaemonWorking();
    void daemonGoneWhileWaiting();
    void monitorPrintsSignals();
    void downloadPrintsProgressLines();
    void interruptCancelsTheDownload();
    void vendorDataWithoutProgress();
    void packageDownloadEndsFull();

private:
    static CommandResult ctl(const QStringList &arguments);
    static QJsonObject json(const CommandResult &result);
    static QString fixture(const char *name);
    static void startCtl(QProcess &process, const QStringList &arguments);
    void hangingCheck(QProcess &process);
    // A release server offering only a reset update of the archive, served
    // with byte ranges and the given misbehaviour.
    void offerResetUpdate(const QJsonObject &misbehaviour = {});
    static QString makeArchive();

    ReleaseServer m_server;
    PackageFixture m_device;
    std::unique_ptr<DaemonProcess> m_daemon;
};

static const QString Binary = QStringLiteral(KESTRUNECTL_BINARY);
static const QString V2 = QStringLiteral("/metav2/");
static const QString Archive = QStringLiteral("/tmp/kestrunectl-image.tar.gz");
static const QString DownloadedArchive = QStringLiteral("/home/.system-updates/images/tablet-5.0.0.20.tar.gz");
static const QString ImagePath = QStringLiteral("/images/5.0.0.20/kovra-one/tablet/image.tar.gz");

CommandResult KestrunectlTest::ctl(const QStringList &arguments)
{
    return HostCommand::run(Binary, arguments);
}

QJsonObject KestrunectlTest::json(const CommandResult &result)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(result.output.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        qWarning().noquote() << "not a JSON object:" << result.output << error.errorString();
    return document.object();
}

QString KestrunectlTest::fixture(const char *name)
{
    return qEnvironmentVariable("TESTDATA") + QStringLiteral("/metadata/") + QLatin1String(name);
}

void KestrunectlTest::startCtl(QProcess &process, const QStringList &arguments)
{
    process.start(Binary, arguments);
    QVERIFY(process.waitForStarted());
}

void KestrunectlTest::offerResetUpdate(const QJsonObject &misbehaviour)
{
    QJsonObject options = misbehaviour;
    options.insert(QStringLiteral("ranges"), QStringLiteral("bytes"));
    m_server.reset({{V2, ReleaseServer::file(qEnvironmentVariable("TESTDATA") + QStringLiteral("/reset-update/metav2.json"))},
                    {ImagePath, ReleaseServer::file(Archive, options)}});
}

void KestrunectlTest::initTestCase()
{
    QVERIFY(m_server.start());
    QVERIFY(m_device.start());
    // Large enough for a few dozen progress lines, small enough to be quick.
    QVERIFY(HostCommand::shell(QStringLiteral("rm -rf /tmp/kestrunectl-image && mkdir /tmp/kestrunectl-image && "
                                              "cd /tmp/kestrunectl-image && head -c 6000000 /dev/urandom >root.img.001 && "
                                              "tar -czf %1 root.img.001")
                                   .arg(Archive)));
}

void KestrunectlTest::init()
{
    SsuConfig::clear();
    SsuConfig::setDevice(QStringLiteral("kovra-one"), QStringLiteral("4.5.0.19"), ReleaseServer::releaseHost());
    SsuConfig::addFeature(QStringLiteral("tablet.ini"), QStringLiteral("tablet"));
    QVERIFY(QDir(QStringLiteral("/home/.system-updates")).removeRecursively());
    m_server.reset();
    m_daemon = KestruneBus::start();
    QVERIFY(m_daemon);
}

void KestrunectlTest::cleanup()
{
    m_daemon.reset();
    QVERIFY(waitForNameGone(KestruneBus::service(), 10000));
}

void KestrunectlTest::statusShowsEveryProperty()
{
    const CommandResult text = ctl({QStringLiteral("status")});
    QVERIFY2(text.ok(), qPrintable(text.errors));
    QVERIFY2(text.output.contains(QRegularExpression(QStringLiteral("^status +Idle$"),
                                                     QRegularExpression::MultilineOption)),
             qPrintable(text.output));
    QVERIFY(text.output.contains(QRegularExpression(QStringLiteral("^method +Unknown$"), QRegularExpression::MultilineOption)));
    QVERIFY(text.output.contains(QRegularExpression(QStringLiteral("^size +unknown$"), QRegularExpression::MultilineOption)));
    QCOMPARE(text.output.count(QLatin1Char('\n')), 15);

    const CommandResult result = ctl({QStringLiteral("status"), QStringLiteral("--json")});
    QVERIFY2(result.ok(), qPrintable(result.errors));
    const QJsonObject status = json(result);
    QCOMPARE(status.size(), 15);
    QCOMPARE(status.value(QStringLiteral("status")).toString(), QStringLiteral("Idle"));
    QCOMPARE(status.value(QStringLiteral("method")).toString(), QStringLiteral("Unknown"));
    QCOMPARE(status.value(QStringLiteral("size")).toDouble(), -1.0);
    QCOMPARE(status.value(QStringLiteral("isDownloaded")), QJsonValue(false));
    QCOMPARE(status.value(QStringLiteral("supportedMethods")).toArray(), QJsonArray());
    QVERIFY(QDateTime::fromString(status.value(QStringLiteral("lastChecked")).toString(), Qt::ISODateWithMs).isValid());
}

void KestrunectlTest::checkWithoutUpdate()
{
    // The release server knows no release for this model.
    SsuConfig::setDevice(QStringLiteral("kovra-nine"), QStringLiteral("4.5.0.19"), ReleaseServer::releaseHost());
    m_server.reset({{V2, ReleaseServer::file(fixture("v2-reset-newer-than-package.json"))}});

    const CommandResult result = ctl({QStringLiteral("check"), QStringLiteral("--json")});
    QVERIFY2(result.ok(), qPrintable(result.errors));
    const QJsonObject status = json(result);
    QCOMPARE(status.value(QStringLiteral("supportedMethods")).toArray(), QJsonArray());
    QCOMPARE(status.value(QStringLiteral("status")).toString(), QStringLiteral("Idle"));
    QVERIFY(!status.contains(QStringLiteral("error")));
    QCOMPARE(m_server.requests(), QStringList{QStringLiteral("GET https://%1/metav2/").arg(ReleaseServer::releaseHost())});

    // Asked again, the daemon asks the server again.
    const CommandResult text = ctl({QStringLiteral("check"), QStringLiteral("5.0")});
    QVERIFY2(text.ok(), qPrintable(text.errors));
    QCOMPARE(text.output, QStringLiteral("No update available.\n"));
    QCOMPARE(m_server.requests().size(), 2);
}

void KestrunectlTest::checkOffersMethods()
{
    // The check waits for the method it chose to be prepared.
    offerResetUpdate();
    const CommandResult result = ctl({QStringLiteral("check"), QStringLiteral("--json")});
    QVERIFY2(result.ok(), qPrintable(result.errors));
    const QJsonObject status = json(result);
    QCOMPARE(status.value(QStringLiteral("supportedMethods")).toArray(), QJsonArray{QStringLiteral("ResetUpdate")});
    QCOMPARE(status.value(QStringLiteral("method")).toString(), QStringLiteral("ResetUpdate"));
    QCOMPARE(status.value(QStringLiteral("version")).toString(), QStringLiteral("5.0.0.20"));
    QCOMPARE(status.value(QStringLiteral("size")).toDouble(), double(QFileInfo(Archive).size()));
    QCOMPARE(status.value(QStringLiteral("status")).toString(), QStringLiteral("Idle"));
    QVERIFY(!status.contains(QStringLiteral("error")));
    QVERIFY(m_server.requests().contains(QStringLiteral("HEAD https://%1%2").arg(ReleaseServer::releaseHost(), ImagePath)));

    // Both methods offered: the check lists both, whichever it prepares.
    m_server.reset({{V2, ReleaseServer::file(fixture("v2-reset-newer-than-package.json"))}});
    const QJsonObject offered = json(ctl({QStringLiteral("check"), QStringLiteral("--json")}));
    const QJsonArray methods = offered.value(QStringLiteral("supportedMethods")).toArray();
    QCOMPARE(methods.size(), 2);
    QVERIFY(methods.contains(QStringLiteral("PackageUpdate")));
    QVERIFY(methods.contains(QStringLiteral("ResetUpdate")));
}

void KestrunectlTest::daemonErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error");

    QTest::newRow("method without records") << QStringList{QStringLiteral("method"), QStringLiteral("package")}
                                            << "kestrunectl: InternalError: Method is not supported\n";
    QTest::newRow("download without method") << QStringList{QStringLiteral("download")}
                                             << "kestrunectl: InternalError: Update method is not set\n";
    QTest::newRow("vendor data without method")
        << QStringList{QStringLiteral("vendor-data"), QStringLiteral("https://releases.kovra.test/vendor.tar.gz")}
        << "kestrunectl: InternalError: Update method is not set\n";
    QTest::newRow("install without method") << QStringList{QStringLiteral("install"), QStringLiteral("--no-reboot")}
                                            << "kestrunectl: InternalError: Update method is not set\n";
    // Refusals are known when the call returns, so even --no-wait reports them.
    QTest::newRow("download without method, no wait")
        << QStringList{QStringLiteral("download"), QStringLiteral("--no-wait")}
        << "kestrunectl: InternalError: Update method is not set\n";
}

void KestrunectlTest::daemonErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);

    const CommandResult result = ctl(arguments);
    QCOMPARE(result.exitCode, 1);
    QCOMPARE(result.errors, error);
    QCOMPARE(result.output, QString());
    QCOMPARE(KestruneBus::readEnum(KestruneBus::propertyValue(QStringLiteral("status"))), 0);
}

void KestrunectlTest::checkFailsOnTheServer()
{
    // Both documents missing: the error comes after the call returned, on
    // the daemon's way back to idle.
    const CommandResult result = ctl({QStringLiteral("check")});
    QCOMPARE(result.exitCode, 1);
    QVERIFY2(result.errors.startsWith(QLatin1String("kestrunectl: NetworkError: ")), qPrintable(result.errors));
    QVERIFY2(result.errors.contains(QLatin1String("Not Found")), qPrintable(result.errors));
    QCOMPARE(m_server.requests().size(), 2);
}

void KestrunectlTest::hangingCheck(QProcess &process)
{
    m_server.reset({{V2, ReleaseServer::hang()}});
    startCtl(process, {QStringLiteral("check")});
    QTRY_COMPARE(KestruneBus::readEnum(KestruneBus::propertyValue(QStringLiteral("status"))), 1);
}

void KestrunectlTest::busyWhileCheckingWithoutWait()
{
    m_server.reset({{V2, ReleaseServer::hang()}});
    const CommandResult started = ctl({QStringLiteral("check"), QStringLiteral("--no-wait")});
    QVERIFY2(started.ok(), qPrintable(started.errors));
    QCOMPARE(started.output, QString());
    QCOMPARE(KestruneBus::readEnum(KestruneBus::propertyValue(QStringLiteral("status"))), 1);

    const CommandResult busy = ctl({QStringLiteral("download")});
    QCOMPARE(busy.exitCode, 1);
    QCOMPARE(busy.errors, QStringLiteral("kestrunectl: BusyError: Kestrune is busy\n"));
    // The refusal leaves the running check alone.
    QCOMPARE(KestruneBus::readEnum(KestruneBus::propertyValue(QStringLiteral("status"))), 1);
}

void KestrunectlTest::cancelWithoutDownload()
{
    const CommandResult result = ctl({QStringLiteral("cancel")});
    QVERIFY2(result.ok(), qPrintable(result.errors));
    QCOMPARE(result.output, QStringLiteral("No download was running.\n"));
}

void KestrunectlTest::usageErrorSendsNothing()
{
    const CommandResult result = ctl({QStringLiteral("method"), QStringLiteral("any")});
    QCOMPARE(result.exitCode, 2);
    QVERIFY(result.errors.contains(QLatin1String("Unknown method 'any'")));
    QVERIFY(result.errors.contains(QLatin1String("kestrunectl --help")));
    QVERIFY(!m_daemon->log().contains(QLatin1String("SetMethod")));
}

void KestrunectlTest::accessDeniedAsGuest_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("check") << QStringList{QStringLiteral("check")};
    QTest::newRow("method") << QStringList{QStringLiteral("method"), QStringLiteral("reset")};
    QTest::newRow("download") << QStringList{QStringLiteral("download")};
    QTest::newRow("cancel") << QStringList{QStringLiteral("cancel")};
    QTest::newRow("install") << QStringList{QStringLiteral("install"), QStringLiteral("--no-wait")};
}

void KestrunectlTest::accessDeniedAsGuest()
{
    QFETCH(QStringList, arguments);

    const CommandResult result = HostCommand::runAs(QStringLiteral("guest"), QString(), Binary, arguments);
    QCOMPARE(result.exitCode, 3);
    QVERIFY2(QRegularExpression(QStringLiteral("^kestrunectl: access denied: PID \\d+ is not in privileged group\\n$"))
                 .match(result.errors)
                 .hasMatch(),
             qPrintable(result.errors));
    QCOMPARE(m_server.requests(), QStringList());

    // Reading is open to everybody.
    const CommandResult status = HostCommand::runAs(QStringLiteral("guest"), QString(), Binary, {QStringLiteral("status")});
    QVERIFY2(status.ok(), qPrintable(status.errors));
}

void KestrunectlTest::interruptLeavesTheDaemonWorking()
{
    QProcess process;
    hangingCheck(process);
    QVERIFY(process.state() == QProcess::Running);

    ::kill(process.processId(), SIGINT);
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 130);
    QVERIFY(process.readAllStandardError().contains("interrupted"));
    QCOMPARE(KestruneBus::readEnum(KestruneBus::propertyValue(QStringLiteral("status"))), 1);
}

void KestrunectlTest::daemonGoneWhileWaiting()
{
    QProcess process;
    hangingCheck(process);

    m_daemon.reset();
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitCode(), 1);
    QVERIFY(process.readAllStandardError().contains("the update daemon left the bus"));
}

void KestrunectlTest::monitorPrintsSignals()
{
    QProcess monitor;
    startCtl(monitor, {QStringLiteral("monitor"), QStringLiteral("--json")});
    QByteArray banner;
    QTRY_VERIFY2((banner += monitor.readAllStandardError()).contains("Monitoring kovra.Kestrune"), banner.constData());

    // A check that stays running, so that the status read for the change
    // signal is still the one it announced; then a refused request.
    m_server.reset({{V2, ReleaseServer::hang()}});
    QCOMPARE(ctl({QStringLiteral("check"), QStringLiteral("--no-wait")}).exitCode, 0);
    QCOMPARE(ctl({QStringLiteral("download")}).exitCode, 1);

    QList<QJsonObject> lines;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            while (monitor.canReadLine())
                lines.append(QJsonDocument::fromJson(monitor.readLine()).object());
            monitor.waitForReadyRead(100);
            return lines.size() >= 2;
        }(),
        10000);
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines.at(0).value(QStringLiteral("signal")).toString(), QStringLiteral("statusChanged"));
    QCOMPARE(lines.at(0).value(QStringLiteral("property")).toString(), QStringLiteral("status"));
    QCOMPARE(lines.at(0).value(QStringLiteral("value")).toString(), QStringLiteral("Checking"));
    QCOMPARE(lines.at(1).value(QStringLiteral("signal")).toString(), QStringLiteral("Error"));
    QCOMPARE(lines.at(1).value(QStringLiteral("error")).toString(), QStringLiteral("BusyError"));
    QCOMPARE(lines.at(1).value(QStringLiteral("code")).toInt(), 9);
    QCOMPARE(lines.at(1).value(QStringLiteral("details")).toString(), QStringLiteral("Kestrune is busy"));
    for (const QJsonObject &line : qAsConst(lines))
        QVERIFY(QDateTime::fromString(line.value(QStringLiteral("time")).toString(), Qt::ISODateWithMs).isValid());

    // Interrupting is how monitoring ends; it is not a failure.
    ::kill(monitor.processId(), SIGINT);
    QVERIFY(monitor.waitForFinished(10000));
    QCOMPARE(monitor.exitStatus(), QProcess::NormalExit);
    QCOMPARE(monitor.exitCode(), 0);
}

void KestrunectlTest::downloadPrintsProgressLines()
{
    // About a second, as a fast network would take.
    offerResetUpdate({{QStringLiteral("rate"), 6000000}});
    QVERIFY(ctl({QStringLiteral("check")}).ok());

    const CommandResult result = ctl({QStringLiteral("download")});
    QVERIFY2(result.ok(), qPrintable(result.errors));
    QStringList lines = result.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY2(lines.size() > 3, qPrintable(result.output));
    QCOMPARE(lines.takeLast(), QStringLiteral("Download finished: 5.7 MiB."));
    // Plain lines, one per step, never a redrawn bar.
    QVERIFY(!result.output.contains(QLatin1Char('\r')));
    const QRegularExpression line(QStringLiteral("^Downloading: (\\d+)% \\((.+ of )?5\\.7 MiB, .+, .+ left\\)$"));
    int last = -1;
    for (const QString &text : qAsConst(lines)) {
        const QRegularExpressionMatch match = line.match(text);
        QVERIFY2(match.hasMatch(), qPrintable(text));
        const int percent = match.captured(1).toInt();
        QVERIFY2(percent > last, qPrintable(result.output));
        last = percent;
    }
    QCOMPARE(last, 100);
    QCOMPARE(fileSha256(DownloadedArchive), fileSha256(Archive));
}

void KestrunectlTest::interruptCancelsTheDownload()
{
    offerResetUpdate({{QStringLiteral("stallAfter"), 2000000}});
    QVERIFY(ctl({QStringLiteral("check")}).ok());

    QProcess download;
    startCtl(download, {QStringLiteral("download")});
    QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(DownloadedArchive).size(), qint64(2000000), 15000);
    ::kill(download.processId(), SIGINT);
    QVERIFY(download.waitForFinished(10000));
    QCOMPARE(download.exitStatus(), QProcess::NormalExit);
    QCOMPARE(download.exitCode(), 130);
    const QByteArray errors = download.readAllStandardError();
    QVERIFY2(errors.contains("Download cancelled; run the command again to resume it."), errors.constData());

    // The daemon stopped the transfer and kept what it had.
    QCOMPARE(KestruneBus::readEnum(KestruneBus::propertyValue(QStringLiteral("status"))), 0);
    QCOMPARE(KestruneBus::propertyValue(QStringLiteral("isDownloaded")).toBool(), false);
    QCOMPARE(QFileInfo(DownloadedArchive).size(), qint64(2000000));

    offerResetUpdate();
    const CommandResult resumed = ctl({QStringLiteral("download")});
    QVERIFY2(resumed.ok(), qPrintable(resumed.errors));
    QCOMPARE(fileSha256(DownloadedArchive), fileSha256(Archive));
    // Only the missing part was asked for.
    const QStringList ranges = [&] {
        QStringList ranges;
        for (const ReleaseServer::Request &request : m_server.requestDetails()) {
            if (request.method == QLatin1String("GET"))
                ranges << request.headers.value(QStringLiteral("range"));
        }
        return ranges;
    }();
    QCOMPARE(ranges.value(0), QStringLiteral("bytes=2000000-%1").arg(QFileInfo(Archive).size()));
}

void KestrunectlTest::vendorDataWithoutProgress()
{
    m_server.reset({{V2, ReleaseServer::file(qEnvironmentVariable("TESTDATA") + QStringLiteral("/reset-update/metav2.json"))},
                    {ImagePath, ReleaseServer::file(Archive, {{QStringLiteral("ranges"), QStringLiteral("bytes")}})},
                    {QStringLiteral("/vendor/data.img"), ReleaseServer::file(Archive)}});
    QVERIFY(ctl({QStringLiteral("check")}).ok());

    // The daemon reports no progress of vendor data, and the update's
    // figures belong to another file.
    const CommandResult result =
        ctl({QStringLiteral("vendor-data"), QStringLiteral("https://%1/vendor/data.img").arg(ReleaseServer::releaseHost())});
    QVERIFY2(result.ok(), qPrintable(result.errors));
    QCOMPARE(result.output, QStringLiteral("Vendor data download finished.\n"));
}

void KestrunectlTest::packageDownloadEndsFull()
{
    m_device.reset();
    SsuConfig::setDomain(QStringLiteral("kovra"), QStringLiteral("releaseDomain"), ReleaseServer::releaseHost());
    m_server.reset({{V2, ReleaseServer::file(qEnvironmentVariable("TESTDATA") + QStringLiteral("/package-update/metav2.json"))}});
    // PackageKit's last report of the download comes short of 100.
    FakePackageKit::Upgrade upgrade;
    upgrade.downloadSize = 2097152;
    upgrade.installSize = 3000;
    upgrade.percentages = {0, 50, 90};
    m_device.packageKit.setUpgrade(upgrade);
    QVERIFY(ctl({QStringLiteral("check")}).ok());

    const CommandResult result = ctl({QStringLiteral("download")});
    QVERIFY2(result.ok(), qPrintable(result.errors));
    QVERIFY2(QRegularExpression(QStringLiteral("\\nDownloading: 100% \\(2\\.0 MiB of 2\\.0 MiB, [^)]+\\)\\n"
                                               "Download finished: 2\\.0 MiB\\.\\n$"))
                 .match(result.output)
                 .hasMatch(),
             qPrintable(result.output));
}

QTEST_GUILESS_MAIN(KestrunectlTest)
#include "kestrunectltest.moc"
