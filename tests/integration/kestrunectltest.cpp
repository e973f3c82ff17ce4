/*
 * Runs the installed kestrunectl binary as a separate process against a freshly started daemon on
 * the system bus. It checks the exit codes, standard output, standard error and JSON, along with
 * what the daemon logged and what the release server was asked. initTestCase starts the
 * ReleaseServer and the PackageFixture device once and builds a random archive at Archive. init
 * resets the device configuration, deletes the daemon's /home/.system-updates directory, empties
 * the server and starts a new daemon; cleanup stops it and waits for its bus name to go. Short
 * commands run to completion through ctl, while commands that must be interrupted, watched or
 * answered run through startCtl as a QProcess or as a TerminalProcess.
 */
#include "daemonprocess.h"
#include "filehash.h"
#include "hostcommand.h"
#include "kestrunebus.h"
#include "packagefixture.h"
#include "releaseserver.h"
#include "ssuconfig.h"
#include "terminalprocess.h"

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
    void busyWhileDownloading();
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
    void statusToAFullDevice();
    void interruptBeforeTheDownloadReply();
    void installAsksOnATerminal();
    void installWithoutATerminal();
    void installBeforeDownloadSaysWhatToDo();
    void terminalDownload();
    void waitsForThePreparationAfterAStart();
    void networkErrorNamesTheHost();
    void jsonAnswers_data();
    void jsonAnswers();
    void downloadJsonLines();
    void verbosePrintsSignals();
    void progressLoggedOncePerPercent();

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
    // A reset update checked, downloaded in full and ready to install.
    void downloadedResetUpdate();
    static int daemonStatus();

    ReleaseServer m_server;
    PackageFixture m_device;
    std::unique_ptr<DaemonProcess> m_daemon;
};

// Path of the binary under test, set at build time through KESTRUNECTL_BINARY.
static const QString Binary = QStringLiteral(KESTRUNECTL_BINARY);
static const QString V2 = QStringLiteral("/metav2/");
// Built once in initTestCase and served at ImagePath. Download tests compare DownloadedArchive,
// the daemon's copy, with it by SHA-256.
static const QString Archive = QStringLiteral("/tmp/kestrunectl-image.tar.gz");
static const QString DownloadedArchive = QStringLiteral("/home/.system-updates/images/tablet-5.0.0.20.tar.gz");
// The image path that the reset-update metadata leads the daemon to, as the HEAD request expected
// in checkOffersMethods shows.
static const QString ImagePath = QStringLiteral("/images/5.0.0.20/kovra-one/tablet/image.tar.gz");

CommandResult KestrunectlTest::ctl(const QStringList &arguments)
{
    // Runs to the end and returns the exit code, standard output and standard error together.
    return HostCommand::run(Binary, arguments);
}

QJsonObject KestrunectlTest::json(const CommandResult &result)
{
    // On bad or non-object output it only warns and returns the empty object that
    // document.object() gives, so the caller's comparisons fail instead of the parse.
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
    // Does not wait for the process to end; the caller drives it and reads its output.
    process.start(Binary, arguments);
    QVERIFY(process.waitForStarted());
}

void KestrunectlTest::offerResetUpdate(const QJsonObject &misbehaviour)
{
    // Byte ranges are always switched on, overriding any "ranges" in the given options. The other
    // keys tests pass (stallAfter, rate, cutAfter, delay) go through unchanged.
    QJsonObject options = misbehaviour;
    options.insert(QStringLiteral("ranges"), QStringLiteral("bytes"));
    // Replacing the server's files also empties its request log.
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
    // Cleared first because some tests change the model or the domain, and those settings must not
    // carry over.
    SsuConfig::clear();
    SsuConfig::setDevice(QStringLiteral("kovra-one"), QStringLiteral("4.5.0.19"), ReleaseServer::releaseHost());
    SsuConfig::addFeature(QStringLiteral("tablet.ini"), QStringLiteral("tablet"));
    // removeRecursively also succeeds when the directory is already gone, so the first test passes
    // this check too.
    QVERIFY(QDir(QStringLiteral("/home/.system-updates")).removeRecursively());
    m_server.reset();
    // The daemon starts only after the configuration and disk are reset, so it reads the fresh
    // state.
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
    // The text form has one line per property, 15 in all, matching the 15 members of the JSON form
    // below.
    QCOMPARE(text.output.count(QLatin1Char('\n')), 15);

    const CommandResult result = ctl({QStringLiteral("status"), QStringLiteral("--json")});
    QVERIFY2(result.ok(), qPrintable(result.errors));
    const QJsonObject status = json(result);
    QCOMPARE(status.size(), 15);
    QCOMPARE(status.value(QStringLiteral("status")).toString(), QStringLiteral("Idle"));
    QCOMPARE(status.value(QStringLiteral("method")).toString(), QStringLiteral("Unknown"));
    // An unknown size is -1 in JSON and "unknown" in text.
    QCOMPARE(status.value(QStringLiteral("size")).toDouble(), -1.0);
    QCOMPARE(status.value(QStringLiteral("isDownloaded")), QJsonValue(false));
    QCOMPARE(status.value(QStringLiteral("supportedMethods")).toArray(), QJsonArray());
    // lastChecked parses as an ISO date with milliseconds even before any check ran.
    QVERIFY(QDateTime::fromString(status.value(QStringLiteral("lastChecked")).toString(), Qt::ISODateWithMs).isValid());
}

void KestrunectlTest::checkWithoutUpdate()
{
    // The release server knows no release for this model.
    SsuConfig::setDevice(QStringLiteral("kovra-nine"), QStringLiteral("4.5.0.19"), ReleaseServer::releaseHost());
    m_server.reset({{V2, ReleaseServer::file(fixture("v2-reset-newer-than-package.json"))}});

    // No update is an answer of its own, not success and not failure.
    const CommandResult result = ctl({QStringLiteral("check"), QStringLiteral("--json")});
    // Exit code 4 with empty standard error: no update is neither success (0) nor failure (1).
    QCOMPARE(result.exitCode, 4);
    QCOMPARE(result.errors, QString());
    const QJsonObject status = json(result);
    QCOMPARE(status.value(QStringLiteral("supportedMethods")).toArray(), QJsonArray());
    QCOMPARE(status.value(QStringLiteral("status")).toString(), QStringLiteral("Idle"));
    QVERIFY(!status.contains(QStringLiteral("error")));
    QCOMPARE(m_server.requests(), QStringList{QStringLiteral("GET https://%1/metav2/").arg(ReleaseServer::releaseHost())});

    // Asked again, the daemon asks the server again.
    const CommandResult text = ctl({QStringLiteral("check"), QStringLiteral("5.0")});
    QCOMPARE(text.exitCode, 4);
    QCOMPARE(text.output, QStringLiteral("No update available.\n"));
    // The "no update" answer is not cached: the second check raises the server's request count
    // from 1 to 2.
    QCOMPARE(m_server.requests().size(), 2);
}

void KestrunectlTest::checkOffersMethods()
{
    // The check waits for the method it chose to be prepared.
    offerResetUpdate();
    // The command returns only after the chosen method is prepared; the HEAD request checked below
    // is the one preparation sent for the image.
    const CommandResult result = ctl({QStringLiteral("check"), QStringLiteral("--json")});
    QVERIFY2(result.ok(), qPrintable(result.errors));
    const QJsonObject status = json(result);
    QCOMPARE(status.value(QStringLiteral("supportedMethods")).toArray(), QJsonArray{QStringLiteral("ResetUpdate")});
    QCOMPARE(status.value(QStringLiteral("method")).toString(), QStringLiteral("ResetUpdate"));
    QCOMPARE(status.value(QStringLiteral("version")).toString(), QStringLiteral("5.0.0.20"));
    // The reported size is the archive's byte size, the figure the server gives for ImagePath.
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

    // Each refusal says what to do next.
    const QString checkFirst = QStringLiteral("kestrunectl: hint: run 'kestrunectl check' first\n");
    QTest::newRow("method without records")
        << QStringList{QStringLiteral("method"), QStringLiteral("package")}
        << QStringLiteral("kestrunectl: InternalError: Method is not supported\n"
                          "kestrunectl: hint: run 'kestrunectl check' to see which methods are offered\n");
    QTest::newRow("download without method") << QStringList{QStringLiteral("download")}
                                             << QString(QStringLiteral("kestrunectl: InternalError: Update method is not set\n") + checkFirst);
    QTest::newRow("vendor data without method")
        << QStringList{QStringLiteral("vendor-data"), QStringLiteral("https://releases.kovra.test/vendor.tar.gz")}
        << QString(QStringLiteral("kestrunectl: InternalError: Update method is not set\n") + checkFirst);
    QTest::newRow("install without method") << QStringList{QStringLiteral("install"), QStringLiteral("--no-reboot")}
                                            << QString(QStringLiteral("kestrunectl: InternalError: Update method is not set\n") + checkFirst);
    // Refusals are known when the call returns, so even --no-wait reports them.
    QTest::newRow("download without method, no wait")
        << QStringList{QStringLiteral("download"), QStringLiteral("--no-wait")}
        << QString(QStringLiteral("kestrunectl: InternalError: Update method is not set\n") + checkFirst);
}

void KestrunectlTest::daemonErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);

    const CommandResult result = ctl(arguments);
    // Every refusal exits with 1, prints exactly the expected two lines on standard error and
    // nothing on standard output, and leaves the daemon at status 0.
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
    // Two requests: the v2 path and then the fallback path, as in the bus-level check test.
    QCOMPARE(m_server.requests().size(), 2);
}

// Leaves process waiting on a check that never ends, and returns once the daemon reports status 1.
void KestrunectlTest::hangingCheck(QProcess &process)
{
    m_server.reset({{V2, ReleaseServer::hang()}});
    startCtl(process, {QStringLiteral("check")});
    QTRY_COMPARE(KestruneBus::readEnum(KestruneBus::propertyValue(QStringLiteral("status"))), 1);
}

void KestrunectlTest::busyWhileCheckingWithoutWait()
{
    m_server.reset({{V2, ReleaseServer::hang()}});
    // With --no-wait the command returns at once with code 0 and no output, while the daemon stays
    // at status 1.
    const CommandResult started = ctl({QStringLiteral("check"), QStringLiteral("--no-wait")});
    QVERIFY2(started.ok(), qPrintable(started.errors));
    QCOMPARE(started.output, QString());
    QCOMPARE(KestruneBus::readEnum(KestruneBus::propertyValue(QStringLiteral("status"))), 1);
}

void KestrunectlTest::busyWhileDownloading()
{
    // Somebody else's download is not waited for: the daemon's refusal, and
    // what to do about it, at once.
    offerResetUpdate({{QStringLiteral("stallAfter"), 1000000}});
    QVERIFY(ctl({QStringLiteral("check")}).ok());
    QVERIFY(ctl({QStringLiteral("download"), QStringLiteral("--no-wait")}).ok());
    QCOMPARE(daemonStatus(), 3);

    const CommandResult busy = ctl({QStringLiteral("check")});
    QCOMPARE(busy.exitCode, 1);
    QCOMPARE(busy.errors, QStringLiteral("kestrunectl: BusyError: Kestrune is busy\n"
                                         "kestrunectl: hint: the daemon is busy with another request: 'kestrunectl "
                                         "status' shows which, 'kestrunectl monitor' follows it, 'kestrunectl cancel' "
                                         "stops a download\n"));
    // The refusal leaves the running download alone.
    QCOMPARE(daemonStatus(), 3);
    // Ends the stalled download before cleanup stops the daemon.
    QVERIFY(ctl({QStringLiteral("cancel")}).ok());
}

void KestrunectlTest::cancelWithoutDownload()
{
    const CommandResult result = ctl({QStringLiteral("cancel")});
    QVERIFY2(result.ok(), qPrintable(result.errors));
    QCOMPARE(result.output, QStringLiteral("No download was running.\n"));
}

void KestrunectlTest::usageErrorSendsNothing()
{
    // The unknown method name is rejected by kestrunectl itself with exit code 2, so the daemon's
    // log never shows a SetMethod call.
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

    // Run as the guest user with no group given.
    const CommandResult result = HostCommand::runAs(QStringLiteral("guest"), QString(), Binary, arguments);
    // Exit code 3 marks a refused permission, apart from usage errors (2) and daemon errors (1).
    QCOMPARE(result.exitCode, 3);
    // The user and the group, not a process id.
    QVERIFY2(result.errors.startsWith(QLatin1String("kestrunectl: access denied: user guest runs with the group guest, "
                                                    "not with the group privileged\nkestrunectl: hint: ")),
             qPrintable(result.errors));
    QVERIFY2(result.errors.contains(QLatin1String("sailfish-system")), qPrintable(result.errors));
    QVERIFY2(!result.errors.contains(QLatin1String("PID")), qPrintable(result.errors));
    // No refused command reached the release server.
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

    // Stopping the daemon under a waiting client: the client notices the name leave the bus and
    // exits with 1.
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
    // Standard error is accumulated, since the banner may arrive in several reads.
    QTRY_VERIFY2((banner += monitor.readAllStandardError()).contains("Monitoring kovra.Kestrune"), banner.constData());

    // A check that stays running, so that the status read for the change
    // signal is still the one it announced; then a refused request, sent
    // straight (kestrunectl would wait for the check).
    m_server.reset({{V2, ReleaseServer::hang()}});
    QCOMPARE(ctl({QStringLiteral("check"), QStringLiteral("--no-wait")}).exitCode, 0);
    // Sent with gdbus straight to the daemon, so the Download call meets the running check and is
    // refused with a busy error.
    QVERIFY(HostCommand::shell(QStringLiteral("gdbus call --system --dest kovra.Kestrune --object-path /kovra/Kestrune "
                                              "--method kovra.Kestrune.Download >/dev/null")));

    QList<QJsonObject> lines;
    // The lambda runs again on each QTRY round: it reads whole lines as they come and waits up to
    // 100 ms for more, for at most 10000 ms in all.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            while (monitor.canReadLine())
                lines.append(QJsonDocument::fromJson(monitor.readLine()).object());
            monitor.waitForReadyRead(100);
            return lines.size() >= 2;
        }(),
        10000);
    // Exactly two lines: nothing else is printed between the status change and the refusal.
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

    // Interrupting is how monitoring ends, with the status of any command
    // ended by Ctrl-C.
    ::kill(monitor.processId(), SIGINT);
    QVERIFY(monitor.waitForFinished(10000));
    QCOMPARE(monitor.exitStatus(), QProcess::NormalExit);
    QCOMPARE(monitor.exitCode(), 130);
}

void KestrunectlTest::downloadPrintsProgressLines()
{
    // About a second, as a fast network would take.
    offerResetUpdate({{QStringLiteral("rate"), 6000000}});
    QVERIFY(ctl({QStringLiteral("check")}).ok());

    const CommandResult result = ctl({QStringLiteral("download")});
    QVERIFY2(result.ok(), qPrintable(result.errors));
    // Splitting on newlines and skipping empty parts leaves only printed lines, with the summary
    // last.
    QStringList lines = result.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY2(lines.size() > 3, qPrintable(result.output));
    QCOMPARE(lines.takeLast(), QStringLiteral("Download finished: 5.7 MiB."));
    // Plain lines, one per step, never a redrawn bar.
    QVERIFY(!result.output.contains(QLatin1Char('\r')));
    // Matches the percent, an optional "done of", the 5.7 MiB total, a rate and the time left.
    const QRegularExpression line(QStringLiteral("^Downloading: (\\d+)% \\((.+ of )?5\\.7 MiB, .+, .+ left\\)$"));
    int last = -1;
    for (const QString &text : qAsConst(lines)) {
        const QRegularExpressionMatch match = line.match(text);
        QVERIFY2(match.hasMatch(), qPrintable(text));
        const int percent = match.captured(1).toInt();
        // Strictly rising, so no percentage is printed twice.
        QVERIFY2(percent > last, qPrintable(result.output));
        last = percent;
    }
    QCOMPARE(last, 100);
    // The downloaded file must equal the archive byte for byte.
    QCOMPARE(fileSha256(DownloadedArchive), fileSha256(Archive));
}

void KestrunectlTest::interruptCancelsTheDownload()
{
    offerResetUpdate({{QStringLiteral("stallAfter"), 2000000}});
    QVERIFY(ctl({QStringLiteral("check")}).ok());

    QProcess download;
    startCtl(download, {QStringLiteral("download")});
    // Waits up to 15 s until the partial file holds exactly the 2,000,000 bytes sent before the
    // stall, then interrupts.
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

    // Served again without the stall. The reset also empties the request log, so only the resumed
    // download's requests are read below.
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
    // The same archive is also served as vendor data, at a path without byte ranges.
    m_server.reset({{V2, ReleaseServer::file(qEnvironmentVariable("TESTDATA") + QStringLiteral("/reset-update/metav2.json"))},
                    {ImagePath, ReleaseServer::file(Archive, {{QStringLiteral("ranges"), QStringLiteral("bytes")}})},
                    {QStringLiteral("/vendor/data.img"), ReleaseServer::file(Archive)}});
    QVERIFY(ctl({QStringLiteral("check")}).ok());

    // The daemon reports no progress of vendor data, and the update's
    // figures belong to another file.
    const CommandResult result =
        ctl({QStringLiteral("vendor-data"), QStringLiteral("https://%1/vendor/data.img").arg(ReleaseServer::releaseHost())});
    QVERIFY2(result.ok(), qPrintable(result.errors));
    // Exactly one line: no progress lines are printed for vendor data.
    QCOMPARE(result.output, QStringLiteral("Vendor data download finished.\n"));
}

void KestrunectlTest::packageDownloadEndsFull()
{
    // The device is reset, and the release domain is pointed at the test server for the package
    // update path.
    m_device.reset();
    SsuConfig::setDomain(QStringLiteral("kovra"), QStringLiteral("releaseDomain"), ReleaseServer::releaseHost());
    m_server.reset({{V2, ReleaseServer::file(qEnvironmentVariable("TESTDATA") + QStringLiteral("/package-update/metav2.json"))}});
    // PackageKit's last report of the download comes short of 100.
    FakePackageKit::Upgrade upgrade;
    // 2097152 bytes is exactly 2.0 MiB, the total the final progress line must show.
    upgrade.downloadSize = 2097152;
    upgrade.installSize = 3000;
    // Quick steps, as a fast mirror gives: the rate still shows.
    upgrade.percentages = {0, 5, 10, 15, 20, 25, 30, 35, 40, 45, 50, 55, 60, 65, 70, 75, 80, 85, 90};
    m_device.packageKit.setUpgrade(upgrade);
    QVERIFY(ctl({QStringLiteral("check")}).ok());

    const CommandResult result = ctl({QStringLiteral("download")});
    QVERIFY2(result.ok(), qPrintable(result.errors));
    // The output must end with the 100% line, showing a rate, followed by the summary line.
    QVERIFY2(QRegularExpression(QStringLiteral("\\nDownloading: 100% \\(2\\.0 MiB of 2\\.0 MiB, \\d[^)]*/s, [^)]+\\)\\n"
                                               "Download finished: 2\\.0 MiB\\.\\n$"))
                 .match(result.output)
                 .hasMatch(),
             qPrintable(result.output));
}

int KestrunectlTest::daemonStatus()
{
    return KestruneBus::readEnum(KestruneBus::propertyValue(QStringLiteral("status")));
}

void KestrunectlTest::downloadedResetUpdate()
{
    offerResetUpdate();
    QVERIFY(ctl({QStringLiteral("check")}).ok());
    const CommandResult download = ctl({QStringLiteral("download")});
    QVERIFY2(download.ok(), qPrintable(download.errors));
}

void KestrunectlTest::statusToAFullDevice()
{
    // An answer that did not reach its file is no answer.
    for (const QStringList &arguments : {QStringList{QStringLiteral("status")},
                                         QStringList{QStringLiteral("status"), QStringLiteral("--json")}}) {
        QProcess status;
        // Every write to /dev/full fails with "No space left on device", so both forms must exit
        // with 1 and name that error.
        status.setStandardOutputFile(QStringLiteral("/dev/full"));
        startCtl(status, arguments);
        QVERIFY(status.waitForFinished(30000));
        QCOMPARE(status.exitCode(), 1);
        const QByteArray errors = status.readAllStandardError();
        QVERIFY2(errors.contains("kestrunectl: cannot write the output: No space left on device"), errors.constData());
    }
}

void KestrunectlTest::interruptBeforeTheDownloadReply()
{
    offerResetUpdate({{QStringLiteral("stallAfter"), 2000000}});
    QVERIFY(ctl({QStringLiteral("check")}).ok());

    // Every request that passes the bus on its way to the daemon.
    QProcess bus;
    // Prints every method call to the daemon's interface on the system bus, so the test sees a
    // request before the daemon handles it.
    bus.start(QStringLiteral("dbus-monitor"),
              {QStringLiteral("--system"), QStringLiteral("type='method_call',interface='kovra.Kestrune'")});
    QVERIFY(bus.waitForStarted());
    QByteArray seen;
    // Reads the monitor's output into seen until "member=<name>" ends a line, or until timeoutMs
    // passes. seen keeps what earlier calls read until it is cleared.
    const auto saw = [&](const QByteArray &member, int timeoutMs) {
        QElapsedTimer clock;
        clock.start();
        while (!seen.contains("member=" + member + '\n')) {
            if (clock.hasExpired(timeoutMs))
                return false;
            bus.waitForReadyRead(10);
            seen += bus.readAllStandardOutput();
        }
        return true;
    };
    // Once a cancel shows, the monitor is in place.
    QTRY_VERIFY_WITH_TIMEOUT((ctl({QStringLiteral("cancel")}), saw("CancelDownload", 1000)), 60000);

    // The daemon is stopped as soon as the Download request is on its way,
    // which is mostly before it has read it, so that the interrupt comes
    // before the reply; a run where the daemon was quicker is tried again.
    bool beforeReply = false;
    // Up to 8 tries. The daemon is frozen with SIGSTOP as soon as the Download call is seen on the
    // bus. beforeReply is true when the daemon's log has no new "Download() is called" line,
    // meaning it had not yet handled the call.
    for (int attempt = 0; attempt < 8 && !beforeReply; ++attempt) {
        seen.clear();
        const QString called = QStringLiteral("Service::Download() is called");
        const int callsBefore = m_daemon->log().count(called);
        QProcess download;
        startCtl(download, {QStringLiteral("download")});
        QVERIFY(saw("Download", 30000));
        ::kill(pid_t(m_daemon->pid()), SIGSTOP);
        beforeReply = m_daemon->log().count(called) == callsBefore;
        ::kill(pid_t(download.processId()), SIGINT);
        QByteArray errors;
        QTRY_VERIFY2((errors += download.readAllStandardError()).contains("cancelling the download"), errors.constData());
        // It cannot end before the daemon has stopped the download.
        QCOMPARE(download.state(), QProcess::Running);
        ::kill(pid_t(m_daemon->pid()), SIGCONT);

        QVERIFY(download.waitForFinished(30000));
        QCOMPARE(download.exitStatus(), QProcess::NormalExit);
        QCOMPARE(download.exitCode(), 130);
        QVERIFY2(saw("CancelDownload", 30000), seen.constData());
        QTRY_COMPARE_WITH_TIMEOUT(daemonStatus(), 0, 30000);
        QCOMPARE(KestruneBus::propertyValue(QStringLiteral("isDownloaded")).toBool(), false);
    }
    bus.kill();
    bus.waitForFinished();
    // Skipped, not failed, when the daemon handled every Download call before it could be frozen.
    if (!beforeReply)
        QSKIP("the daemon took every Download request before it could be stopped");
}

void KestrunectlTest::installAsksOnATerminal()
{
    // The first run passes --no-reboot, and the question says so. The reply "y" is not "yes", so
    // the command exits with 1 and the daemon's Install is never called.
    downloadedResetUpdate();
    const QString called = QStringLiteral("Service::Install(bool) is called");
    {
        TerminalProcess install;
        QVERIFY(install.start(Binary, {QStringLiteral("install"), QStringLiteral("--no-reboot")}));
        QVERIFY2(install.waitForOutput("Type yes to install: "), install.output().constData());
        const QByteArray question = install.output();
        QVERIFY2(question.contains("This installs the reset update to 5.0.0.20 (method ResetUpdate)."), question.constData());
        QVERIFY2(question.contains("all data on this device will be erased"), question.constData());
        QVERIFY2(question.contains("not rebooted now"), question.constData());
        install.type("y\n");
        QVERIFY(install.waitForFinished());
        QCOMPARE(install.exitCode(), 1);
        QVERIFY2(install.output().contains("kestrunectl: nothing installed"), install.output().constData());
        QVERIFY(!m_daemon->log().contains(called));
    }

    TerminalProcess install;
    QVERIFY(install.start(Binary, {QStringLiteral("install")}));
    QVERIFY2(install.waitForOutput("Type yes to install: "), install.output().constData());
    QVERIFY2(install.output().contains("The device reboots when the images are written"), install.output().constData());
    // Without --no-reboot the Install argument is true. installWithoutATerminal expects false with
    // --no-reboot.
    install.type("yes\n");
    // The device has no image partition here, so the install itself fails;
    // what counts is that the request went, and as asked.
    QVERIFY(install.waitForFinished());
    QVERIFY2(m_daemon->log().contains(called + QStringLiteral(". Args: true")), qPrintable(m_daemon->log()));
}

void KestrunectlTest::installWithoutATerminal()
{
    downloadedResetUpdate();
    const CommandResult refused = ctl({QStringLiteral("install"), QStringLiteral("--no-reboot")});
    // Without a terminal the command does not ask. It refuses with exit code 2, warns of the erase
    // and points to --yes.
    QCOMPARE(refused.exitCode, 2);
    QVERIFY2(refused.errors.contains(QLatin1String("all data on this device will be erased")), qPrintable(refused.errors));
    QVERIFY2(refused.errors.contains(QLatin1String("--yes")), qPrintable(refused.errors));
    QVERIFY(!m_daemon->log().contains(QLatin1String("Service::Install(bool) is called")));

    // Only the argument the daemon received is checked, not the outcome.
    ctl({QStringLiteral("install"), QStringLiteral("--yes"), QStringLiteral("--no-reboot")});
    QVERIFY(m_daemon->log().contains(QLatin1String("Service::Install(bool) is called. Args: false")));
}

void KestrunectlTest::installBeforeDownloadSaysWhatToDo()
{
    offerResetUpdate();
    QVERIFY(ctl({QStringLiteral("check")}).ok());
    // Nothing to erase yet, so nothing to ask: the daemon's refusal, and
    // what to do about it.
    const CommandResult result = ctl({QStringLiteral("install"), QStringLiteral("--no-reboot")});
    QCOMPARE(result.exitCode, 1);
    QCOMPARE(result.errors, QStringLiteral("kestrunectl: InternalError: OS update is not downloaded\n"
                                           "kestrunectl: hint: run 'kestrunectl download' first\n"));
}

void KestrunectlTest::terminalDownload()
{
    // Slow enough to resize the window while it runs, and never done.
    offerResetUpdate({{QStringLiteral("rate"), 1000000}, {QStringLiteral("stallAfter"), 5000000}});
    QVERIFY(ctl({QStringLiteral("check")}).ok());

    // A 100-column, 24-row terminal, so a progress bar with "% [" is drawn.
    TerminalProcess download(100, 24);
    QVERIFY(download.start(Binary, {QStringLiteral("download")}));
    QVERIFY2(download.waitForOutput("% ["), download.output().constData());
    const QByteArray wide = download.output();
    // Each redraw ends with the clear-to-end-of-line sequence.
    QVERIFY2(wide.contains(" left\x1b[K"), wide.constData());

    download.resize(40, 24);
    // Only output after this mark, the size at the moment of the resize, is examined below.
    const int mark = download.output().size();
    const QRegularExpression barLine(QStringLiteral("^ *\\d+%"));
    // Each redraw starts at a carriage return. Every segment has its clear codes and echoed "^C"
    // removed and is cut at any newline; it is kept if it starts with a percentage.
    const auto barsSinceResize = [&] {
        QStringList bars;
        for (QByteArray segment : download.output().mid(mark).split('\r')) {
            // Drawing codes, and the terminal's echo of a typed Ctrl-C.
            segment.replace("\x1b[K", "").replace("^C", "");
            if (segment.contains('\n'))
                segment.truncate(segment.indexOf('\n'));
            const QString line = QString::fromUtf8(segment);
            if (barLine.match(line).hasMatch())
                bars.append(line);
        }
        return bars;
    };
    QTRY_VERIFY_WITH_TIMEOUT(barsSinceResize().size() >= 4, 30000);

    // Ctrl-C, typed: the download is cancelled on the daemon.
    download.type("\x03");
    QVERIFY(download.waitForFinished());
    QCOMPARE(download.exitCode(), 130);
    QVERIFY2(download.output().contains("Download cancelled; run the command again to resume it."),
             download.output().constData());
    QCOMPARE(daemonStatus(), 0);

    // Each redraw after the one under way when the size changed fits the
    // narrower window, so none of them wraps onto a line of its own.
    const QStringList bars = barsSinceResize();
    // Starts at the second bar, since the first may have been drawn at the old width. 39
    // characters stay within 40 columns without wrapping.
    for (int i = 1; i < bars.size(); ++i)
        QVERIFY2(bars.at(i).size() <= 39, qPrintable(bars.join(QLatin1Char('|'))));
}

void KestrunectlTest::waitsForThePreparationAfterAStart()
{
    offerResetUpdate();
    QVERIFY(ctl({QStringLiteral("check")}).ok());

    // Started again (as after its idle exit), the daemon restores the cached
    // method and prepares it, which here takes the server a while (long
    // enough for a client started on a loaded machine to find it so).
    offerResetUpdate({{QStringLiteral("delay"), 10}});
    m_daemon.reset();
    QVERIFY(waitForNameGone(KestruneBus::service(), 10000));
    m_daemon = KestruneBus::start();
    QVERIFY(m_daemon);
    // Status 2 is expected right after the start, while the restored method is being prepared.
    QCOMPARE(daemonStatus(), 2);

    TerminalProcess method;
    QVERIFY(method.start(Binary, {QStringLiteral("method"), QStringLiteral("reset")}));
    // Instead of failing with BusyError, kestrunectl prints that it is waiting and sends its
    // request after preparation ends.
    QVERIFY2(method.waitForOutput("kestrunectl: waiting for the update daemon to finish preparing the update method..."),
             method.output().constData());
    QVERIFY(method.waitForFinished(60000));
    QVERIFY2(!method.output().contains("BusyError"), method.output().constData());
    QVERIFY2(method.output().contains("Method ResetUpdate prepared: version 5.0.0.20"), method.output().constData());
    QCOMPARE(method.exitCode(), 0);
    // Sent once the restored method was prepared, not before.
    const QString log = m_daemon->log();
    const int prepared = log.indexOf(QLatin1String("Check() is finished successfully"));
    // In the daemon's log the finished check comes before the SetMethod call, so the request did
    // not overtake preparation.
    QVERIFY2(prepared >= 0 && prepared < log.indexOf(QLatin1String("SetMethod")), qPrintable(log));
}

void KestrunectlTest::networkErrorNamesTheHost()
{
    // The server cuts the connection after 1,000,000 bytes, so the download fails.
    offerResetUpdate({{QStringLiteral("cutAfter"), 1000000}});
    QVERIFY(ctl({QStringLiteral("check")}).ok());

    const CommandResult result = ctl({QStringLiteral("download")});
    QCOMPARE(result.exitCode, 1);
    const QStringList lines = result.errors.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Exactly two lines: the network error ending with the host in parentheses, and a hint that
    // the download resumes.
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines.at(0).startsWith(QLatin1String("kestrunectl: NetworkError: ")), qPrintable(result.errors));
    QVERIFY2(lines.at(0).endsWith(QStringLiteral("(%1)").arg(ReleaseServer::releaseHost())), qPrintable(result.errors));
    QVERIFY2(lines.at(1).contains(QLatin1String("resumes where it stopped")), qPrintable(result.errors));
}

void KestrunectlTest::jsonAnswers_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("member");  // "error.details" reads a member of a member
    QTest::addColumn<QVariant>("value");

    // Splits a command line on single spaces; for example "cancel --json" gives two arguments.
    const auto args = [](const char *line) { return QString::fromLatin1(line).split(QLatin1Char(' ')); };
    QTest::newRow("method") << args("method reset --json") << 0 << "method" << QVariant(QStringLiteral("ResetUpdate"));
    // Cancelling with no download running answers false in JSON too.
    QTest::newRow("cancel") << args("cancel --json") << 0 << "cancelled" << QVariant(false);
    QTest::newRow("install refused") << args("install --json --no-reboot") << 1 << "error.details"
                                     << QVariant(QStringLiteral("OS update is not downloaded"));
    QTest::newRow("install refused, hint") << args("install --json --no-reboot") << 1 << "error.hint"
                                           << QVariant(QStringLiteral("run 'kestrunectl download' first"));
    QTest::newRow("vendor data") << QStringList{QStringLiteral("vendor-data"), QStringLiteral("--json"),
                                                QStringLiteral("https://%1/vendor/data.img").arg(ReleaseServer::releaseHost())}
                                 << 0 << "isVendorDataDownloaded" << QVariant(true);
    // With --no-wait the answer still carries the method the check chose.
    QTest::newRow("download without waiting") << args("download --json --no-wait") << 0 << "method"
                                              << QVariant(QStringLiteral("ResetUpdate"));
}

void KestrunectlTest::jsonAnswers()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, member);
    QFETCH(QVariant, value);

    // The same server as in vendorDataWithoutProgress, so every row's command can succeed after
    // the check.
    m_server.reset({{V2, ReleaseServer::file(qEnvironmentVariable("TESTDATA") + QStringLiteral("/reset-update/metav2.json"))},
                    {ImagePath, ReleaseServer::file(Archive, {{QStringLiteral("ranges"), QStringLiteral("bytes")}})},
                    {QStringLiteral("/vendor/data.img"), ReleaseServer::file(Archive)}});
    QVERIFY(ctl({QStringLiteral("check")}).ok());

    const CommandResult result = ctl(arguments);
    QCOMPARE(result.exitCode, exitCode);
    // One object, whatever the outcome.
    QJsonObject object = json(result);
    QVERIFY2(!object.isEmpty(), qPrintable(result.output));
    QVERIFY(object.contains(QStringLiteral("status")));
    // Walks a dotted path: "error.details" takes the "error" object and then reads "details". A
    // missing member gives an empty object, so the comparison fails cleanly.
    QStringList path = member.split(QLatin1Char('.'));
    while (path.size() > 1)
        object = object.value(path.takeFirst()).toObject();
    QCOMPARE(object.value(path.constFirst()).toVariant(), value);
}

void KestrunectlTest::downloadJsonLines()
{
    offerResetUpdate({{QStringLiteral("rate"), 6000000}});
    QVERIFY(ctl({QStringLiteral("check")}).ok());

    const CommandResult result = ctl({QStringLiteral("download"), QStringLiteral("--json")});
    QVERIFY2(result.ok(), qPrintable(result.errors));
    QList<QJsonObject> lines;
    // Each line must be a JSON object of its own.
    for (const QString &line : result.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(line.toUtf8(), &error);
        QVERIFY2(error.error == QJsonParseError::NoError && document.isObject(), qPrintable(line));
        lines.append(document.object());
    }
    QVERIFY2(lines.size() > 2, qPrintable(result.output));
    // The last line is the final answer: downloaded and not cancelled.
    const QJsonObject last = lines.takeLast();
    QCOMPARE(last.value(QStringLiteral("isDownloaded")), QJsonValue(true));
    QCOMPARE(last.value(QStringLiteral("cancelled")), QJsonValue(false));
    int previous = -1;
    // The lines before it are progress reports, strictly rising to 100 and each carrying the
    // archive's size.
    for (const QJsonObject &line : qAsConst(lines)) {
        const int progress = line.value(QStringLiteral("progress")).toInt(-1);
        QVERIFY2(progress > previous, qPrintable(result.output));
        previous = progress;
        QCOMPARE(line.value(QStringLiteral("size")).toDouble(), double(QFileInfo(Archive).size()));
    }
    QCOMPARE(previous, 100);
}

void KestrunectlTest::verbosePrintsSignals()
{
    offerResetUpdate();
    QVERIFY(ctl({QStringLiteral("check")}).ok());

    // -v keeps the command's answer on standard output and prints the signals on standard error,
    // each with an hh:mm:ss.zzz time.
    const CommandResult result = ctl({QStringLiteral("method"), QStringLiteral("reset"), QStringLiteral("-v")});
    QVERIFY2(result.ok(), qPrintable(result.errors));
    QVERIFY(result.output.startsWith(QLatin1String("Method ResetUpdate prepared")));
    // The signals go to standard error, as monitor would print them.
    const QRegularExpression signalLine(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d{3} methodChanged method: ResetUpdate$"),
                                        QRegularExpression::MultilineOption);
    QVERIFY2(signalLine.match(result.errors).hasMatch(), qPrintable(result.errors));
    QVERIFY2(result.errors.contains(QLatin1String(" statusChanged status: ")), qPrintable(result.errors));
}

void KestrunectlTest::progressLoggedOncePerPercent()
{
    offerResetUpdate();
    QVERIFY(ctl({QStringLiteral("check")}).ok());
    QVERIFY(ctl({QStringLiteral("download")}).ok());

    const QString log = m_daemon->log();
    QHash<int, int> perPercent;
    // Counts the daemon's progress log lines per captured value; each value must appear exactly
    // once.
    QRegularExpressionMatchIterator it =
        QRegularExpression(QStringLiteral("Download progress: (\\d+) bytes:")).globalMatch(log);
    while (it.hasNext())
        ++perPercent[it.next().captured(1).toInt()];
    QVERIFY2(!perPercent.isEmpty(), qPrintable(log));
    for (auto entry = perPercent.cbegin(); entry != perPercent.cend(); ++entry)
        QVERIFY2(entry.value() == 1, qPrintable(QStringLiteral("%1% logged %2 times").arg(entry.key()).arg(entry.value())));
    // No other line per block: the size is stored quietly, once more at the end.
    QVERIFY2(log.count(QLatin1String("New downloaded size:")) <= 1, qPrintable(log));
    QVERIFY2(!log.contains(QLatin1String("Wrote ")), qPrintable(log));
}

// Qt's test entry point without a GUI application object.
QTEST_GUILESS_MAIN(KestrunectlTest)
#include "kestrunectltest.moc"
