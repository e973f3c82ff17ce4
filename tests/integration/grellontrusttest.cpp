#include "daemonprocess.h"
#include "grellonbus.h"
#include "hostcommand.h"

#include <QtTest>

#include <sys/inotify.h>
#include <unistd.h>

// Adding and removing CA certificates through the root proxy, with real PEM
// files made by openssl and a stand-in for the trust store's update tool
// that records what it finds and can be told to fail.
class GrellonTrustTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void addAndRemove_data();
    void addAndRemove();
    void replacesInstalledFile();
    void removingAbsentFileSucceeds();
    void refusals_data();
    void refusals();
    void installsWhatIsNoCertificate_data();
    void installsWhatIsNoCertificate();
    void refusesPemWithoutCertificate_data();
    void refusesPemWithoutCertificate();
    void temporaryNameIsNotFollowed_data();
    void temporaryNameIsNotFollowed();
    void failures_data();
    void failures();

private:
    static int install(const QString &command, const QString &fileName, const QByteArray &data);
    // The form without data, as removals are called.
    static int install(const QString &command, const QString &fileName);
    static int callInstaller(const QVariantList &arguments);
    // Every file below the trust store's source directory, hidden ones too.
    static QStringList sourceFiles();
    // One entry per run of the update tool: the files it found.
    static QList<QStringList> toolRuns();
    static QByteArray readFile(const QString &path);
    static QByteArray testData(const QString &name);
    bool logContains(const QString &text);

    QByteArray m_first;
    QByteArray m_second;
    QByteArray m_firstDer;
    QByteArray m_key;
    QByteArray m_traditionalKey;
    std::unique_ptr<DaemonProcess> m_daemon;
};

namespace {
const QString Source = QStringLiteral("/etc/pki/ca-trust/source/");
const QString Anchors = QStringLiteral("/etc/pki/ca-trust/source/anchors/");
const QString ToolLog = QStringLiteral("/run/update-ca-trust.log");
const QString ToolFails = QStringLiteral("/run/update-ca-trust.fail");
const QString Tool = QStringLiteral("/usr/bin/update-ca-trust");
} // namespace

void GrellonTrustTest::initTestCase()
{
    QVERIFY(QDir().mkpath(QStringLiteral("/tmp/certificates")));
    for (const char *name : {"first", "second"}) {
        QVERIFY(HostCommand::shell(QStringLiteral(
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 30 "
            "-subj '/CN=Test CA %1' -keyout /tmp/certificates/%1.key -out /tmp/certificates/%1.pem 2>/dev/null")
                                       .arg(QLatin1String(name))));
    }
    QVERIFY(HostCommand::shell(QStringLiteral(
        "openssl x509 -in /tmp/certificates/first.pem -outform DER -out /tmp/certificates/first.der")));
    QVERIFY(HostCommand::shell(QStringLiteral(
        "openssl pkey -in /tmp/certificates/first.key -traditional -out /tmp/certificates/first-traditional.key")));
    m_first = readFile(QStringLiteral("/tmp/certificates/first.pem"));
    m_second = readFile(QStringLiteral("/tmp/certificates/second.pem"));
    m_firstDer = readFile(QStringLiteral("/tmp/certificates/first.der"));
    m_key = readFile(QStringLiteral("/tmp/certificates/first.key"));
    m_traditionalKey = readFile(QStringLiteral("/tmp/certificates/first-traditional.key"));
    QVERIFY(m_key.startsWith("-----BEGIN PRIVATE KEY-----"));
    QVERIFY(m_traditionalKey.startsWith("-----BEGIN EC PRIVATE KEY-----"));
    QVERIFY(m_first.startsWith("-----BEGIN CERTIFICATE-----"));
    QVERIFY(m_first != m_second);
}

void GrellonTrustTest::init()
{
    QVERIFY(QDir(Source).removeRecursively());
    QVERIFY(QDir().mkpath(Anchors));
    QVERIFY(QDir().mkpath(Source + QStringLiteral("blacklist")));
    QFile::remove(ToolLog);
    QFile::remove(ToolFails);
    m_daemon = GrellonBus::start();
    QVERIFY(m_daemon);
}

void GrellonTrustTest::cleanup()
{
    QVERIFY(GrellonBus::stop(m_daemon));
    HostCommand::run(QStringLiteral("umount"), {Anchors});
    if (QFile::exists(Tool + QStringLiteral(".off")))
        QFile::rename(Tool + QStringLiteral(".off"), Tool);
}

int GrellonTrustTest::install(const QString &command, const QString &fileName, const QByteArray &data)
{
    return callInstaller({command, fileName, data});
}

int GrellonTrustTest::install(const QString &command, const QString &fileName)
{
    return callInstaller({command, fileName});
}

int GrellonTrustTest::callInstaller(const QVariantList &arguments)
{
    const QDBusMessage reply = GrellonBus::call(QStringLiteral("CertificateInstaller"),
                                                QStringLiteral("installCertificates"), arguments);
    return reply.type() == QDBusMessage::ReplyMessage ? reply.arguments().constFirst().toInt() : -1;
}

QStringList GrellonTrustTest::sourceFiles()
{
    QStringList files;
    QDirIterator it(Source, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next().mid(Source.size());
    files.sort();
    return files;
}

QList<QStringList> GrellonTrustTest::toolRuns()
{
    QList<QStringList> runs;
    const QStringList lines = QString::fromUtf8(readFile(ToolLog)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        if (line.startsWith(QLatin1String("run:")))
            runs.append(QStringList());
        else if (!runs.isEmpty())
            runs.last() << line.mid(Source.size());
    }
    return runs;
}

QByteArray GrellonTrustTest::readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray GrellonTrustTest::testData(const QString &name)
{
    return readFile(qEnvironmentVariable("TESTDATA") + QLatin1Char('/') + name);
}

bool GrellonTrustTest::logContains(const QString &text)
{
    QDeadlineTimer deadline(5000);
    while (!m_daemon->log().contains(text)) {
        if (deadline.hasExpired()) {
            qWarning().noquote() << "not in the log:" << text << "\nlog:" << m_daemon->log();
            return false;
        }
        QTest::qWait(20);
    }
    return true;
}

void GrellonTrustTest::addAndRemove_data()
{
    QTest::addColumn<QString>("add");
    QTest::addColumn<QString>("remove");
    QTest::addColumn<QString>("installed");

    QTest::newRow("anchors") << "install" << "uninstall" << "anchors/ca.crt";
    // Trusted certificates go straight into the source directory.
    QTest::newRow("trusted") << "install-trusted" << "uninstall-trusted" << "ca.crt";
    QTest::newRow("blacklist") << "blacklist" << "unblacklist" << "blacklist/ca.crt";
}

void GrellonTrustTest::addAndRemove()
{
    QFETCH(QString, add);
    QFETCH(QString, remove);
    QFETCH(QString, installed);

    QCOMPARE(install(add, QStringLiteral("ca.crt"), m_first), 0);
    QCOMPARE(readFile(Source + installed), m_first);
    QCOMPARE(sourceFiles(), QStringList{installed});
    // The tool ran once, with the file in place and no temporary beside it.
    QCOMPARE(toolRuns(), QList<QStringList>{{installed}});

    QCOMPARE(install(remove, QStringLiteral("ca.crt")), 0);
    QCOMPARE(sourceFiles(), QStringList());
    QCOMPARE(toolRuns(), (QList<QStringList>{{installed}, {}}));
}

void GrellonTrustTest::replacesInstalledFile()
{
    QCOMPARE(install(QStringLiteral("install"), QStringLiteral("ca.crt"), m_first), 0);

    // The new file is renamed over the old one: at no moment is there no
    // certificate of that name, so the directory sees no deletion.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    QVERIFY(watch >= 0);
    QVERIFY(inotify_add_watch(watch, QFile::encodeName(Anchors).constData(), IN_DELETE | IN_MOVED_TO) >= 0);
    QCOMPARE(install(QStringLiteral("install"), QStringLiteral("ca.crt"), m_second), 0);
    QStringList events;
    alignas(inotify_event) char buffer[4096];
    const ssize_t length = ::read(watch, buffer, sizeof buffer);
    for (ssize_t offset = 0; offset < length;) {
        const auto *event = reinterpret_cast<const inotify_event *>(buffer + offset);
        events << QLatin1String(event->mask & IN_DELETE ? "deleted " : "moved to ") + QString::fromLocal8Bit(event->name);
        offset += sizeof(inotify_event) + event->len;
    }
    ::close(watch);
    QCOMPARE(events, QStringList{QStringLiteral("moved to ca.crt")});

    QCOMPARE(readFile(Anchors + QStringLiteral("ca.crt")), m_second);
    QCOMPARE(sourceFiles(), QStringList{QStringLiteral("anchors/ca.crt")});
}

void GrellonTrustTest::removingAbsentFileSucceeds()
{
    QCOMPARE(install(QStringLiteral("unblacklist"), QStringLiteral("absent.crt")), 0);
    QCOMPARE(toolRuns().size(), 1);
}

void GrellonTrustTest::refusals_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<bool>("withData");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("warning"); // empty when none

    QTest::newRow("unknown command") << "update" << "ca.crt" << true << 1 << QString();
    QTest::newRow("command in other case") << "Install" << "ca.crt" << true << 1 << QString();
    QTest::newRow("empty command") << "" << "ca.crt" << true << 1 << QString();
    QTest::newRow("parent directory") << "install" << "../ca.crt" << true << 2
                                      << "Invalid file name:  \"../ca.crt\"";
    QTest::newRow("subdirectory") << "blacklist" << "sub/ca.crt" << true << 2
                                  << "Invalid file name:  \"sub/ca.crt\"";
    QTest::newRow("other suffix") << "install" << "ca.pem" << true << 2 << "Invalid file name:  \"ca.pem\"";
    QTest::newRow("suffix in other case") << "install-trusted" << "ca.CRT" << true << 2
                                          << "Invalid file name:  \"ca.CRT\"";
    QTest::newRow("removal with directory part") << "uninstall" << "../../../../etc/ssl.crt" << false << 2
                                                 << "Invalid file name:  \"../../../../etc/ssl.crt\"";
    QTest::newRow("add without data") << "install" << "ca.crt" << false << 3 << "Certificate file is empty";
    QTest::newRow("add with empty data") << "blacklist" << "ca.crt" << true << 3 << "Certificate file is empty";
}

void GrellonTrustTest::refusals()
{
    QFETCH(QString, command);
    QFETCH(QString, fileName);
    QFETCH(bool, withData);
    QFETCH(int, result);
    QFETCH(QString, warning);

    const QByteArray data = result == 3 ? QByteArray() : m_first;
    QCOMPARE(withData ? install(command, fileName, data) : install(command, fileName), result);
    QCOMPARE(sourceFiles(), QStringList());
    QCOMPARE(toolRuns(), QList<QStringList>());
    if (!warning.isEmpty())
        QVERIFY(logContains(warning));
}

void GrellonTrustTest::installsWhatIsNoCertificate_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("warning");

    QTest::newRow("plain text") << testData(QStringLiteral("not-a-certificate.txt"))
                                << "File did not contain any certificates";
    QTest::newRow("DER instead of PEM") << m_firstDer << "File did not contain any certificates";
    QTest::newRow("PEM markers around no certificate")
        << testData(QStringLiteral("certificate-with-broken-body.pem")) << "Failed to read data from file";
    QTest::newRow("a megabyte of text") << QByteArray(1024 * 1024, 'x') << "File did not contain any certificates";
}

void GrellonTrustTest::installsWhatIsNoCertificate()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, warning);
    QVERIFY(!data.isEmpty());

    // The check only warns: the file is installed and the store updated.
    QCOMPARE(install(QStringLiteral("install"), QStringLiteral("odd.crt"), data), 0);
    QVERIFY(logContains(warning));
    QCOMPARE(readFile(Anchors + QStringLiteral("odd.crt")), data);
    QCOMPARE(toolRuns().size(), 1);
    // What does not parse is shown in the log as a bounded excerpt.
    QVERIFY2(m_daemon->log().size() < 4096, qPrintable(m_daemon->log().left(4096)));
    if (data.size() > 256)
        QVERIFY(logContains(QStringLiteral("first 256 of %1 bytes").arg(data.size())));
}

void GrellonTrustTest::refusesPemWithoutCertificate_data()
{
    QTest::addColumn<QByteArray>("data");

    // A private key has no place in the trust store, where everyone may
    // read it.
    QTest::newRow("private key") << m_key;
    QTest::newRow("private key in the traditional form") << m_traditionalKey;
}

void GrellonTrustTest::refusesPemWithoutCertificate()
{
    QFETCH(QByteArray, data);

    QCOMPARE(install(QStringLiteral("install"), QStringLiteral("ca.crt"), data), 3);
    QVERIFY(logContains(QStringLiteral("Certificate data holds no certificate")));
    // Nor does the key go into the log.
    QVERIFY(!m_daemon->log().contains(QLatin1String("PRIVATE KEY")));
    QCOMPARE(sourceFiles(), QStringList());
    QCOMPARE(toolRuns(), QList<QStringList>());
}

void GrellonTrustTest::temporaryNameIsNotFollowed_data()
{
    QTest::addColumn<bool>("targetExists");
    QTest::newRow("link to a file") << true;
    QTest::newRow("link to nothing") << false;
}

void GrellonTrustTest::temporaryNameIsNotFollowed()
{
    QFETCH(bool, targetExists);

    const QString target = QStringLiteral("/etc/planted");
    QFile::remove(target);
    if (targetExists)
        QVERIFY(HostCommand::shell(QStringLiteral("printf 'precious\\n' >%1").arg(target)));
    QVERIFY(QFile::link(target, Anchors + QStringLiteral(".ca.crt.save")));

    QCOMPARE(install(QStringLiteral("install"), QStringLiteral("ca.crt"), m_first), 0);
    QCOMPARE(QFile::exists(target), targetExists);
    if (targetExists)
        QCOMPARE(readFile(target), QByteArray("precious\n"));
    QVERIFY(!QFileInfo(Anchors + QStringLiteral("ca.crt")).isSymLink());
    QCOMPARE(readFile(Anchors + QStringLiteral("ca.crt")), m_first);
    QCOMPARE(sourceFiles(), QStringList{QStringLiteral("anchors/ca.crt")});
    QVERIFY(!QFileInfo::exists(Anchors + QStringLiteral(".ca.crt.save"))
            && !QFileInfo(Anchors + QStringLiteral(".ca.crt.save")).isSymLink());
    QFile::remove(target);
}

void GrellonTrustTest::failures_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("result");
    QTest::addColumn<QStringList>("filesAfter");
    QTest::addColumn<int>("toolRunCount");

    // The temporary file has a hidden name beside the final one.
    QTest::newRow("temporary name taken") << "temporary name taken" << "install" << 5
                                          << QStringList{QStringLiteral("anchors/.ca.crt.save/keep")} << 0;
    QTest::newRow("no directory") << "no blacklist directory" << "blacklist" << 5 << QStringList() << 0;
    // The installed certificate outlives a failed replacement, and the
    // temporary file is gone.
    QTest::newRow("file system full") << "file system full" << "install" << 6
                                      << QStringList{QStringLiteral("anchors/ca.crt"), QStringLiteral("anchors/filler")}
                                      << 0;
    // Part of the data fits: the write comes up short and counts as failed.
    QTest::newRow("space for part of it") << "file system nearly full" << "install" << 6
                                          << QStringList{QStringLiteral("anchors/ca.crt"), QStringLiteral("anchors/filler")}
                                          << 0;
    QTest::newRow("directory in the way") << "directory in the way" << "install" << 8
                                          << QStringList{QStringLiteral("anchors/ca.crt/keep")} << 0;
    // A failed trust store update keeps the file change.
    QTest::newRow("update tool fails after add") << "tool fails" << "install" << 9
                                                 << QStringList{QStringLiteral("anchors/ca.crt")} << 1;
    QTest::newRow("update tool fails after removal") << "tool fails" << "uninstall" << 9 << QStringList() << 1;
    QTest::newRow("update tool missing") << "tool missing" << "install" << 9
                                         << QStringList{QStringLiteral("anchors/ca.crt")} << 0;
}

void GrellonTrustTest::failures()
{
    QFETCH(QString, scenario);
    QFETCH(QString, command);
    QFETCH(int, result);
    QFETCH(QStringList, filesAfter);
    QFETCH(int, toolRunCount);

    QByteArray before;
    QByteArray data = m_second;
    if (scenario == QLatin1String("temporary name taken")) {
        QVERIFY(QDir().mkpath(Anchors + QStringLiteral(".ca.crt.save")));
        QVERIFY(QFile(Anchors + QStringLiteral(".ca.crt.save/keep")).open(QIODevice::WriteOnly));
    } else if (scenario == QLatin1String("no blacklist directory")) {
        QVERIFY(QDir(Source + QStringLiteral("blacklist")).removeRecursively());
    } else if (scenario == QLatin1String("file system full")) {
        before = m_first;
        QVERIFY(HostCommand::shell(QStringLiteral("mount -t tmpfs -o size=16k full %1 && cp /tmp/certificates/first.pem %1ca.crt"
                                                  " && { dd if=/dev/zero of=%1filler bs=1k 2>/dev/null; true; }")
                                       .arg(Anchors)));
    } else if (scenario == QLatin1String("file system nearly full")) {
        before = m_first;
        // One free page of the tmpfs, and a bundle of certificates that needs
        // two.
        data.clear();
        while (data.size() <= 8192)
            data += m_first + m_second;
        QVERIFY(HostCommand::shell(QStringLiteral("mount -t tmpfs -o size=32k full %1 && cp /tmp/certificates/first.pem %1ca.crt"
                                                  " && head -c 4096 /dev/zero >%1slack"
                                                  " && { dd if=/dev/zero of=%1filler bs=1k 2>/dev/null; true; }"
                                                  " && rm %1slack && [ $(df --output=avail %1 | tail -1) -gt 0 ]")
                                       .arg(Anchors)));
    } else if (scenario == QLatin1String("directory in the way")) {
        QVERIFY(QDir().mkpath(Anchors + QStringLiteral("ca.crt")));
        QFile keep(Anchors + QStringLiteral("ca.crt/keep"));
        QVERIFY(keep.open(QIODevice::WriteOnly));
    } else if (scenario == QLatin1String("tool fails")) {
        QFile flag(ToolFails);
        QVERIFY(flag.open(QIODevice::WriteOnly));
        if (command == QLatin1String("uninstall"))
            QVERIFY(QFile::copy(QStringLiteral("/tmp/certificates/first.pem"), Anchors + QStringLiteral("ca.crt")));
    } else if (scenario == QLatin1String("tool missing")) {
        QVERIFY(QFile::rename(Tool, Tool + QStringLiteral(".off")));
    }

    const int code = command.startsWith(QLatin1String("un")) ? install(command, QStringLiteral("ca.crt"))
                                                              : install(command, QStringLiteral("ca.crt"), data);
    QCOMPARE(code, result);
    QCOMPARE(sourceFiles(), filesAfter);
    QCOMPARE(toolRuns().size(), toolRunCount);
    if (!before.isEmpty())
        QCOMPARE(readFile(Anchors + QStringLiteral("ca.crt")), before);
    if (result == 8)
        QVERIFY(logContains(QStringLiteral("Failed to finalize certificate file")));
    if (result == 9)
        QVERIFY(logContains(QStringLiteral("Issue with updateCaTrust")));
}

QTEST_GUILESS_MAIN(GrellonTrustTest)
#include "grellontrusttest.moc"
