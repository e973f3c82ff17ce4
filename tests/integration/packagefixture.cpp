#include "packagefixture.h"

#include "ssuconfig.h"

#include <QFile>
#include <QSettings>

bool PackageFixture::start()
{
    // Short-circuits: a service starts only if the ones before it did, and a false result does not
    // say which one failed.
    return sessionBus.start() && ssu.start() && packageKit.start();
}

void PackageFixture::reset()
{
    SsuConfig::clear();
    SsuConfig::setDevice(QStringLiteral("kovra-one"), currentRelease(), QString());
    SsuConfig::setBoard(QStringLiteral("repositories"), QStringList{QStringLiteral("adaptation0"), QStringLiteral("kovra")});
    QFile::remove(markerFile());
    QFile::remove(disabledRecordFile());

    packageKit.clearAnswers();
    packageKit.setRepositories({{QStringLiteral("adaptation0"), QStringLiteral("Device adaptation"), true},
                                {QStringLiteral("user-extras"), QStringLiteral("Extras"), true},
                                {QStringLiteral("user-old"), QStringLiteral("Old things"), false}});
    packageKit.setPackages({});
    packageKit.setUpgrade({});
    packageKit.clearCalls();
    ssu.clearCalls();
}

QString PackageFixture::release()
{
    const QSettings settings(QStringLiteral("/etc/ssu/ssu.ini"), QSettings::IniFormat);
    // An empty string when the file or the key is absent.
    return settings.value(QStringLiteral("release")).toString();
}

QString PackageFixture::markerFile()
{
    return QStringLiteral("/home/.system-updates/ssu-version");
}

QString PackageFixture::disabledRecordFile()
{
    return QStringLiteral("/home/.system-updates/ssu-disabled-repositories");
}

QMap<QString, bool> PackageFixture::initialStates()
{
    return {{QStringLiteral("adaptation0"), true},
            {QStringLiteral("user-extras"), true},
            {QStringLiteral("user-old"), false}};
}

bool PackageFixture::progressHolds(const QList<int> &reported, const QList<uint> &offered, QString *why)
{
    int previous = -1;
    for (const int percentage : reported) {
        // Repeats pass because only a drop below the previous value fails. With offered 0 10 20
        // 100, the reports 0 10 10 20 hold. The reports 10 then 0 give "0 after 10, offered 0 10
        // 20 100", and any 100 fails.
        if (percentage >= 100 || !offered.contains(uint(percentage)) || percentage < previous) {
            QStringList texts;
            for (const uint value : offered)
                texts << QString::number(value);
            *why = QStringLiteral("%1 after %2, offered %3").arg(percentage).arg(previous).arg(texts.join(QLatin1Char(' ')));
            return false;
        }
        previous = percentage;
    }
    return true;
}

bool PackageFixture::isolatedAtEveryUpgrade(QString *why) const
{
    QMap<QString, bool> states = initialStates();
    bool downloading = false;
    for (const FakePackageKit::Call &call : packageKit.calls()) {
        if (call.method == QLatin1String("RepoEnable")) {
            states.insert(call.arguments.value(0).toString(), call.arguments.value(1).toBool());
        } else if (call.method == QLatin1String("UpgradeSystem") && !downloading) {
            // The repositories come back as soon as the download has
            // started; its retries and resumptions run with them.
            downloading = !(call.arguments.value(0).toULongLong() & 0x4);
            for (auto it = states.cbegin(); it != states.cend(); ++it) {
                const bool own = it.key() == QLatin1String("adaptation0");
                // Only adaptation0 may be enabled. From the initial states, an upgrade reached
                // before user-extras is switched off fails with that call's text plus "with
                // user-extras enabled".
                if (it.value() != own) {
                    *why = call.text() + QStringLiteral(" with ") + it.key()
                           + (it.value() ? QStringLiteral(" enabled") : QStringLiteral(" disabled"));
                    return false;
                }
            }
        }
    }
    return true;
}
