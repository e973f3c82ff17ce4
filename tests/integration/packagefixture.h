#ifndef PACKAGEFIXTURE_H
#define PACKAGEFIXTURE_H

#include "fakepackagekit.h"
#include "fakessuservice.h"
#include "sessionbus.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

// A device for the package update method: model kovra-one at release
// 4.5.0.19 whose own repositories are "adaptation0" and "kovra", a
// PackageKit stand-in that knows "adaptation0" (enabled) and two
// repositories of the user's, "user-extras" (enabled) and "user-old"
// (disabled), and the SSU service on a private session bus.
class PackageFixture
{
public:
    static QString currentRelease() { return QStringLiteral("4.5.0.19"); }
    static QString targetRelease() { return QStringLiteral("4.6.0.15"); }
    static QString distroId() { return QStringLiteral("kovra-configuration-kovra-one"); }

    // Starts the services; once per test program.
    bool start();
    // Puts the device back as described above; before every test.
    void reset();

    // The release the repository configuration is at now.
    static QString release();
    static QString markerFile();
    static QString disabledRecordFile();
    static QMap<QString, bool> initialStates();

    // Whether download percentages reported for an upgrade whose stand-in
    // announced the offered ones are what PackageKit's property changes
    // promise: each one of those offered below 100 (the end of the phase),
    // never going back. PackageKit-Qt reads the percentage when it gets to
    // the change, so under load some are missed or repeated; which ones
    // arrive is not asserted. The offending report in why otherwise.
    static bool progressHolds(const QList<int> &reported, const QList<uint> &offered, QString *why);

    // Whether only the device's own repositories were enabled at every
    // simulated upgrade and at the start of the download, replaying the
    // repository switches received before; the offending state in why
    // otherwise.
    bool isolatedAtEveryUpgrade(QString *why) const;

    SessionBus sessionBus;
    FakeSsuService ssu;
    FakePackageKit packageKit;
};

#endif // PACKAGEFIXTURE_H
