/*
 * Tests kestrunectl's client-side logic. It checks command-line parsing into a Request or an
 * outcome, size and duration text, enum names, rate measurement from byte samples, progress lines
 * in terminal, plain and JSON modes, hints derived from daemon errors, and the release host read
 * from ssu configuration files. Most slots are data-driven: a _data table lists rows, and the
 * matching slot fetches each row and compares it with the function's result. The terminal and
 * plain rows share the state helper to build ProgressBar::State values.
 */
#include "commandline.h"
#include "enums.h"
#include "erroradvice.h"
#include "format.h"
#include "progressbar.h"
#include "ratemeter.h"

#include <QtTest>

// Registering these types lets them serve as data-table columns.
Q_DECLARE_METATYPE(CommandLine::Outcome)
Q_DECLARE_METATYPE(Request::Command)
Q_DECLARE_METATYPE(ProgressBar::State)

// kestrunectl's own logic: what the command line asks for, and how sizes and
// progress are shown.
class KestrunectlTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void commandLine_data();
    void commandLine();
    void usageErrors_data();
    void usageErrors();
    void size_data();
    void size();
    void duration_data();
    void duration();
    void enumNames();
    void rate_data();
    void rate();
    void terminalLine_data();
    void terminalLine();
    void plainLine_data();
    void plainLine();
    void flags_data();
    void flags();
    void jsonProgressLines();
    void plainOutputPrintsEachPercentOnce();
    void hints_data();
    void hints();
    void releaseHost_data();
    void releaseHost();
};

// Prepends the program name and splits on spaces, dropping empty pieces. An empty line therefore
// yields only the program name, and no argument can contain a space or be empty. The empty-version
// row appends its argument directly for that reason.
static QStringList arguments(const QString &line)
{
    return QStringList{QStringLiteral("kestrunectl")} + line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

void KestrunectlTest::commandLine_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<CommandLine::Outcome>("outcome");
    QTest::addColumn<Request::Command>("command");
    QTest::addColumn<QString>("argument");
    QTest::addColumn<bool>("json");
    QTest::addColumn<bool>("wait");
    QTest::addColumn<bool>("reboot");

    using C = Request::Command;
    // By default wait and reboot are true and argument is empty. check without a version asks for
    // "latest".
    const auto run = CommandLine::Outcome::Run;
    QTest::newRow("status") << "status" << run << C::Status << "" << false << true << true;
    QTest::newRow("status --json") << "status --json" << run << C::Status << "" << true << true << true;
    QTest::newRow("option before command") << "--json status" << run << C::Status << "" << true << true << true;
    QTest::newRow("check asks for the latest") << "check" << run << C::Check << "latest" << false << true << true;
    QTest::newRow("check VERSION") << "check 5.0.0.20" << run << C::Check << "5.0.0.20" << false << true << true;
    QTest::newRow("check --json --no-wait") << "check --json --no-wait" << run << C::Check << "latest" << true << false << true;
    QTest::newRow("method package") << "method package" << run << C::Method << "package" << false << true << true;
    QTest::newRow("method reset --no-wait") << "method reset --no-wait" << run << C::Method << "reset" << false << false << true;
    QTest::newRow("download") << "download" << run << C::Download << "" << false << true << true;
    QTest::newRow("vendor-data URL") << "vendor-data https://vendor.example/data.tar.gz" << run << C::VendorData
                                     << "https://vendor.example/data.tar.gz" << false << true << true;
    QTest::newRow("cancel") << "cancel" << run << C::Cancel << "" << false << true << true;
    QTest::newRow("install reboots") << "install" << run << C::Install << "" << false << true << true;
    QTest::newRow("install --no-reboot") << "install --no-reboot" << run << C::Install << "" << false << true << false;
    QTest::newRow("monitor --json") << "monitor --json" << run << C::Monitor << "" << true << true << true;
    // Every request answers in JSON when asked to.
    QTest::newRow("download --json") << "download --json" << run << C::Download << "" << true << true << true;
    QTest::newRow("method --json") << "method reset --json" << run << C::Method << "reset" << true << true << true;
    QTest::newRow("install --json") << "install --json --yes" << run << C::Install << "" << true << true << true;
    QTest::newRow("cancel --json") << "cancel --json" << run << C::Cancel << "" << true << true << true;
    // For Help and Version the command column is only a placeholder, because commandLine returns
    // before looking at the request.
    QTest::newRow("--help") << "--help" << CommandLine::Outcome::Help << C::Status << "" << false << true << true;
    // -h anywhere, even after a command, still gives help instead of running the command.
    QTest::newRow("-h after a command") << "download -h" << CommandLine::Outcome::Help << C::Status << "" << false << true << true;
    QTest::newRow("--version") << "--version" << CommandLine::Outcome::Version << C::Status << "" << false << true << true;
}

void KestrunectlTest::commandLine()
{
    QFETCH(QString, line);
    QFETCH(CommandLine::Outcome, outcome);
    QFETCH(Request::Command, command);
    QFETCH(QString, argument);
    QFETCH(bool, json);
    QFETCH(bool, wait);
    QFETCH(bool, reboot);

    const CommandLine commandLine(arguments(line));
    QCOMPARE(commandLine.outcome(), outcome);
    // Help and Version must also come without error text.
    QVERIFY2(commandLine.errorText().isEmpty(), qPrintable(commandLine.errorText()));
    // Only the Run outcome carries a request worth checking.
    if (outcome != CommandLine::Outcome::Run)
        return;
    const Request &request = commandLine.request();
    QCOMPARE(request.command, command);
    QCOMPARE(request.argument, argument);
    QCOMPARE(request.json, json);
    QCOMPARE(request.wait, wait);
    QCOMPARE(request.reboot, reboot);
}

void KestrunectlTest::usageErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error");

    const auto line = [](const char *text) { return arguments(QLatin1String(text)); };
    QTest::newRow("no command") << line("") << "No command given.";
    QTest::newRow("unknown command") << line("upgrade") << "Unknown command 'upgrade'.";
    QTest::newRow("unknown option") << line("status --force") << "Unknown option 'force'.";
    QTest::newRow("--verbose on status") << line("status --verbose") << "Option --verbose does not apply to status.";
    QTest::newRow("-v on monitor") << line("monitor -v") << "Option --verbose does not apply to monitor.";
    QTest::newRow("--yes on download") << line("download --yes") << "Option --yes does not apply to download.";
    QTest::newRow("method without argument") << line("method") << "Missing argument.";
    QTest::newRow("unknown method") << line("method any") << "Unknown method 'any': use package or reset.";
    // Only part of the message is given, which is enough because usageErrors uses contains.
    QTest::newRow("method by number") << line("method 1") << "Unknown method '1'";
    QTest::newRow("two versions") << line("check 5.0 5.1") << "Unexpected argument '5.1'.";
    // Appends a null QString as an explicit empty argument, which arguments() cannot produce from
    // text.
    QTest::newRow("empty version") << (line("check") << QString()) << "The version must not be empty.";
    QTest::newRow("argument to status") << line("status now") << "Unexpected argument 'now'.";
    QTest::newRow("vendor data without URL") << line("vendor-data") << "Missing argument.";
    QTest::newRow("vendor data from a file") << line("vendor-data /tmp/data") << "'/tmp/data' is not an http or https URL.";
    QTest::newRow("vendor data over ftp") << line("vendor-data ftp://vendor.example/d") << "is not an http or https URL.";
    QTest::newRow("vendor data without host") << line("vendor-data https://") << "is not an http or https URL.";
    QTest::newRow("--no-reboot on download") << line("download --no-reboot") << "Option --no-reboot does not apply to download.";
    QTest::newRow("--no-wait on status") << line("status --no-wait") << "Option --no-wait does not apply to status.";
    QTest::newRow("--no-wait on monitor") << line("monitor --no-wait") << "Option --no-wait does not apply to monitor.";
}

void KestrunectlTest::usageErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);

    const CommandLine commandLine(arguments);
    QCOMPARE(commandLine.outcome(), CommandLine::Outcome::UsageError);
    // contains is used, so a row may give only the fixed part of a message.
    QVERIFY2(commandLine.errorText().contains(error), qPrintable(commandLine.errorText()));
}

void KestrunectlTest::size_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");

    // A negative byte count means the size is unknown.
    QTest::newRow("unknown") << qint64(-1) << "unknown";
    QTest::newRow("nothing") << qint64(0) << "0 B";
    QTest::newRow("bytes") << qint64(1023) << "1023 B";
    QTest::newRow("one KiB") << qint64(1024) << "1.0 KiB";
    // 1048575 bytes are 1023.999 KiB, which would round to 1024.0 KiB. The text switches to the
    // next unit and shows 1.0 MiB instead.
    QTest::newRow("just below a MiB") << qint64(1048575) << "1.0 MiB";
    // 440401920 / 1048576 = 420 exactly. MiB are shown with one decimal.
    QTest::newRow("MiB") << qint64(440401920) << "420.0 MiB";
    QTest::newRow("just below a GiB") << qint64(1073741823) << "1.00 GiB";
    // 1342177280 / 1073741824 = 1.25. GiB are shown with two decimals.
    QTest::newRow("GiB") << qint64(1342177280) << "1.25 GiB";
    // 5 TiB shows as 5120.00 GiB: no unit above GiB is used.
    QTest::newRow("very large") << qint64(5) * 1024 * 1024 * 1024 * 1024 << "5120.00 GiB";
}

void KestrunectlTest::size()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(Format::size(bytes), text);
}

void KestrunectlTest::duration_data()
{
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("text");

    // A negative duration means unknown and is shown as "--:--".
    QTest::newRow("unknown") << qint64(-1) << "--:--";
    QTest::newRow("none") << qint64(0) << "0:00";
    QTest::newRow("seconds") << qint64(42) << "0:42";
    // 725 s = 12 min 5 s, so "12:05". Seconds are always two digits.
    QTest::newRow("minutes") << qint64(725) << "12:05";
    // 3723 s = 1 h 2 min 3 s. An hours field appears only when needed, with minutes then padded to
    // two digits.
    QTest::newRow("hours") << qint64(3723) << "1:02:03";
}

void KestrunectlTest::duration()
{
    QFETCH(qint64, seconds);
    QFETCH(QString, text);
    QCOMPARE(Format::duration(seconds), text);
}

void KestrunectlTest::enumNames()
{
    // Daemon values arrive as plain ints and are mapped to names. The method value -1 maps to
    // "Unknown".
    QCOMPARE(Format::statusName(3), QStringLiteral("Downloading"));
    QCOMPARE(Format::methodName(-1), QStringLiteral("Unknown"));
    QCOMPARE(Format::errorName(11), QStringLiteral("LowDisk"));
    // A value from a newer daemon is shown, not hidden.
    QCOMPARE(Format::errorName(42), QStringLiteral("42"));
}

void KestrunectlTest::rate_data()
{
    // Samples are pairs of a time in milliseconds and a cumulative byte count. A rate of -1 means
    // no figure yet.
    QTest::addColumn<QList<qint64>>("samples");  // time in ms, bytes, time, bytes...
    QTest::addColumn<double>("rate");

    QTest::newRow("one sample") << QList<qint64>{0, 1000} << -1.0;
    QTest::newRow("too short a span") << QList<qint64>{0, 0, 100, 1000000} << -1.0;
    // A download of a few quick steps still gets a figure.
    QTest::newRow("short download") << QList<qint64>{0, 0, 250, 1000000} << 4000000.0;
    // 2000 bytes over 40 ms give 50000 B/s.
    QTest::newRow("quick steps") << QList<qint64>{0, 0, 20, 1000, 40, 2000} << 50000.0;
    // Bytes arrive but the clock never advances, so no rate can be given.
    QTest::newRow("no time passed") << QList<qint64>{0, 0, 0, 1000, 0, 2000} << -1.0;
    // 2097152 bytes over 2 s give 1048576 B/s.
    QTest::newRow("steady") << QList<qint64>{0, 0, 1000, 1048576, 2000, 2097152} << 1048576.0;
    // Only the last five seconds count: the slow start is forgotten.
    QTest::newRow("window") << QList<qint64>{0, 0, 10000, 1000, 15000, 501000} << 100000.0;
    // A download that starts over does not give a negative rate.
    QTest::newRow("restart") << QList<qint64>{0, 0, 1000, 5000, 2000, 100, 3000, 2100} << 2000.0;
}

void KestrunectlTest::rate()
{
    QFETCH(QList<qint64>, samples);
    QFETCH(double, rate);

    RateMeter meter;
    // Feeds the list pair by pair. An odd trailing element would be ignored.
    for (int i = 0; i + 1 < samples.size(); i += 2)
        meter.add(samples.at(i), samples.at(i + 1));
    QCOMPARE(meter.rate(), rate);
}

// Builds a State from the five figures so that data rows stay one line each.
static ProgressBar::State state(int percent, qint64 bytes, qint64 total, double rate, qint64 secondsLeft)
{
    ProgressBar::State state;
    state.percent = percent;
    state.bytes = bytes;
    state.total = total;
    state.rate = rate;
    state.secondsLeft = secondsLeft;
    return state;
}

void KestrunectlTest::terminalLine_data()
{
    QTest::addColumn<ProgressBar::State>("state");
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("line");

    const qint64 MiB = 1024 * 1024;
    // The bar gets the room the figures leave: 22 cells at 80 columns, and 42 % of 22 = 9.24 fills
    // 9 of them. 165 s shows as 2:45.
    QTest::newRow("under way") << state(42, 420 * MiB, 1000 * MiB, 3.5 * MiB, 165) << 80
                               << " 42% [#########             ]   420.0 MiB of 1000.0 MiB   3.5 MiB/s   2:45 left";
    // An unknown rate prints "--" and an unknown time "--:--". The bar shrinks to 14 cells at 70
    // columns.
    QTest::newRow("starting, rate unknown") << state(0, 0, 100 * MiB, -1, -1) << 70
                                            << "  0% [              ]        0 B of 100.0 MiB    -- MiB/s  --:-- left";
    QTest::newRow("done") << state(100, 100 * MiB, 100 * MiB, 2 * MiB, 0) << 70
                          << "100% [##############]  100.0 MiB of 100.0 MiB   2.0 MiB/s   0:00 left";
    // With the total unknown, the "of ..." part is dropped and only the bytes so far are shown.
    QTest::newRow("total unknown") << state(5, 5 * MiB, -1, -1, -1) << 60
                                   << "  5% [                ]     5.0 MiB    -- MiB/s  --:-- left";
    // Too narrow for a bar: the figures, cut to the width.
    QTest::newRow("narrow terminal") << state(42, 420 * MiB, 1000 * MiB, 3.5 * MiB, 165) << 30
                                     << " 42%   420.0 MiB of 1000.0 Mi";
}

void KestrunectlTest::terminalLine()
{
    QFETCH(ProgressBar::State, state);
    QFETCH(int, width);
    QFETCH(QString, line);
    const QString drawn = ProgressBar::terminalLine(state, width);
    QCOMPARE(drawn, line);
    // Every drawn line stays shorter than the terminal width.
    QVERIFY(drawn.size() < width);
    // The same figures a little further on take the same room.
    ProgressBar::State later = state;
    // A tenth of the bytes, with -1 kept as unknown, and a small rate give narrower numbers.
    // Fields are padded, so the line length must not change.
    later.bytes = later.bytes < 0 ? -1 : later.bytes / 10;
    later.rate = 512;
    QCOMPARE(ProgressBar::terminalLine(later, width).size(), drawn.size());
}

void KestrunectlTest::plainLine_data()
{
    QTest::addColumn<ProgressBar::State>("state");
    QTest::addColumn<QString>("line");

    const qint64 GiB = 1024 * 1024 * 1024;
    // GiB / 10 = 107374182 bytes, which is 102.4 MiB. 194 s shows as 3:14.
    QTest::newRow("under way") << state(7, GiB / 10, 2 * GiB, 10 * 1024 * 1024, 194)
                               << "Downloading: 7% (102.4 MiB of 2.00 GiB, 10.0 MiB/s, 3:14 left)";
    // An unknown byte count prints "unknown" and no total at all.
    QTest::newRow("nothing known") << state(0, -1, -1, -1, -1) << "Downloading: 0% (unknown, -- MiB/s, --:-- left)";
}

void KestrunectlTest::plainLine()
{
    QFETCH(ProgressBar::State, state);
    QFETCH(QString, line);
    QCOMPARE(ProgressBar::plainLine(state), line);
}

void KestrunectlTest::flags_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("yes");
    QTest::addColumn<bool>("verbose");

    QTest::newRow("install asks") << "install" << false << false;
    QTest::newRow("install --yes") << "install --yes" << true << false;
    // -y is the short form of --yes and combines with --no-reboot.
    QTest::newRow("install -y") << "install -y --no-reboot" << true << false;
    QTest::newRow("download -v") << "download -v" << false << true;
    // A flag placed before the command applies as well.
    QTest::newRow("check --verbose") << "--verbose check" << false << true;
}

void KestrunectlTest::flags()
{
    QFETCH(QString, line);
    QFETCH(bool, yes);
    QFETCH(bool, verbose);

    const CommandLine commandLine(arguments(line));
    QCOMPARE(commandLine.outcome(), CommandLine::Outcome::Run);
    QCOMPARE(commandLine.request().yes, yes);
    QCOMPARE(commandLine.request().verbose, verbose);
}

void KestrunectlTest::jsonProgressLines()
{
    QString output;
    QTextStream stream(&output);
    ProgressBar bar(stream, ProgressBar::Mode::Json, 80);
    // The last argument acts as a time in milliseconds. The call at 100 ms keeps the same percent
    // and prints nothing.
    bar.update(0, 0, 1000, 0);
    bar.update(0, 5, 1000, 100);
    bar.update(50, 500, 1000, 1000);
    bar.finish();
    const QStringList lines = output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines.at(0), QStringLiteral(R"({"downloadedSize":0,"progress":0,"rate":null,"secondsLeft":null,"size":1000})"));
    // From 0 to 1000 ms, 500 bytes give 500 B/s, and the 500 remaining bytes give 1 s left. Before
    // any time has passed, rate and secondsLeft are null. finish adds no line here.
    QCOMPARE(lines.at(1), QStringLiteral(R"({"downloadedSize":500,"progress":50,"rate":500,"secondsLeft":1,"size":1000})"));
}

void KestrunectlTest::plainOutputPrintsEachPercentOnce()
{
    QString output;
    QTextStream stream(&output);
    ProgressBar bar(stream, ProgressBar::Mode::Plain, 80);
    bar.update(1, 10, 1000, 0);
    // Still 1 %, so no second line for this update.
    bar.update(1, 12, 1000, 100);
    bar.update(2, 20, 1000, 1000);
    bar.finish();
    const QStringList lines = output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    QVERIFY(lines.at(0).startsWith(QLatin1String("Downloading: 1% ")));
    // From 10 bytes at 0 ms to 20 at 1000 ms gives 10 B/s. The 980 remaining bytes at that rate
    // take 98 s, shown as 1:38.
    QCOMPARE(lines.at(1), QStringLiteral("Downloading: 2% (20 B of 1000 B, 10 B/s, 1:38 left)"));
    // Plain mode writes whole lines and never redraws with a carriage return.
    QVERIFY(!output.contains(QLatin1Char('\r')));
}

void KestrunectlTest::hints_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<Kestrune::Enums::UpdateError>("error");
    QTest::addColumn<QString>("details");
    QTest::addColumn<QString>("hint");

    using E = Kestrune::Enums::UpdateError;
    // The hint depends on the command and on the details text the daemon sends, not only on the
    // error code.
    QTest::newRow("install before download") << "install" << E::InternalError << "OS update is not downloaded"
                                             << "run 'kestrunectl download' first";
    // The same details give a different hint for install than for method in the next row.
    QTest::newRow("install after an install") << "install" << E::InternalError << "Method is not supported"
                                              << "run 'kestrunectl check' first";
    QTest::newRow("method not offered") << "method reset" << E::InternalError << "Method is not supported"
                                        << "run 'kestrunectl check' to see which methods are offered";
    QTest::newRow("no records") << "download" << E::InternalError << "Update method is not set"
                                << "run 'kestrunectl check' first";
    // LowDisk points at /home for a download and at the root file system for an install.
    QTest::newRow("disk of the download") << "download" << E::LowDisk << "Not enough disk space to dowload OS update"
                                          << "free space on /home, then run the command again";
    QTest::newRow("disk of the install") << "install" << E::LowDisk << "Not enough disk space to install OS update"
                                         << "free space on the root file system, then run the command again";
    QTest::newRow("battery") << "install" << E::LowBattery << "Battery charge is too low for OS update"
                             << "charge the device to at least 30 percent, then run the command again";
    QTest::newRow("network, check") << "check" << E::NetworkError << "Connection refused"
                                    << "check the network and run the command again";
    // An error with no known advice yields an empty hint.
    QTest::newRow("unknown failure") << "install" << E::IOError << "Failed to write update images" << "";
}

void KestrunectlTest::hints()
{
    QFETCH(QString, line);
    QFETCH(Kestrune::Enums::UpdateError, error);
    QFETCH(QString, details);
    QFETCH(QString, hint);

    const CommandLine commandLine(arguments(line));
    // The error is passed as a plain int, the form in which the daemon reports it.
    QCOMPARE(ErrorAdvice::hint(commandLine.request(), static_cast<int>(error), details), hint);
}

void KestrunectlTest::releaseHost_data()
{
    // ssu.ini names the domain, at top level or in [General]. domains.ini maps a domain section to
    // its releaseDomain.
    QTest::addColumn<QByteArray>("ssu");
    QTest::addColumn<QByteArray>("domains");
    QTest::addColumn<QString>("host");

    QTest::newRow("keys at the top") << QByteArray("release=4.5.0.19\ndomain=kovra\n")
                                     << QByteArray("[kovra]\nreleaseDomain=releases.kovra.test\n") << "releases.kovra.test";
    QTest::newRow("keys in [General]") << QByteArray("[General]\ndomain=kovra\n")
                                       << QByteArray("[kovra]\nreleaseDomain=releases.kovra.test\n") << "releases.kovra.test";
    // Without a domain key the [default] section is used, and the [kovra] entry is ignored.
    QTest::newRow("default domain") << QByteArray("release=4.5.0.19\n")
                                    << QByteArray("[default]\nreleaseDomain=releases.default.test\n[kovra]\nreleaseDomain=x\n")
                                    << "releases.default.test";
    // With no domain entry in domains.ini, the host is empty. The second file is still written,
    // empty.
    QTest::newRow("no release domain") << QByteArray("domain=kovra\n") << QByteArray() << "";
}

void KestrunectlTest::releaseHost()
{
    QFETCH(QByteArray, ssu);
    QFETCH(QByteArray, domains);
    QFETCH(QString, host);

    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    // Writes both files into a fresh temporary directory, which is then passed as the
    // configuration directory.
    for (const auto &[name, content] : {std::pair{"ssu.ini", ssu}, std::pair{"domains.ini", domains}}) {
        QFile file(directory.filePath(QLatin1String(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    QCOMPARE(ErrorAdvice::releaseHost(directory.path()), host);
}

QTEST_GUILESS_MAIN(KestrunectlTest)
#include "kestrunectltest.moc"
