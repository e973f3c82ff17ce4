/*
 * Each query opens /etc/ssu/ssu.ini afresh through the static value() helper, so no state is kept
 * between calls. Domain settings come from domains.ini, and setRelease() is the only writer.
 */
#include "ssu.h"
#include "ssusettings.h"

#include <QDebug>
#include <QSettings>

namespace {

// Scope used when neither credentialsScope nor rndCredentialsScope is set.
const QString DefaultScope = QStringLiteral("default");

} // namespace

Ssu::Ssu(QObject *parent)
    : QObject(parent)
{
}

Ssu::~Ssu() = default;

QVariant Ssu::value(const QString &key, const QVariant &defaultValue)
{
    // A missing key, or a missing file, gives defaultValue.
    const QSettings settings(SsuSettings::ssuFile(), QSettings::IniFormat);
    return settings.value(key, defaultValue);
}

QString Ssu::release(bool rnd) const
{
    return value(rnd ? QStringLiteral("rndRelease") : QStringLiteral("release")).toString();
}

void Ssu::setRelease(const QString &release, bool rnd)
{
    QSettings settings(SsuSettings::ssuFile(), QSettings::IniFormat);
    settings.setValue(rnd ? QStringLiteral("rndRelease") : QStringLiteral("release"), release);
    // sync() writes now, so status() reports a failed write here rather than at destruction.
    settings.sync();
    if (settings.status() != QSettings::NoError)
        qWarning() << "Could not write" << settings.fileName();
}

Ssu::DeviceModeFlags Ssu::deviceMode() const
{
    DeviceModeFlags mode;
    // Only RndMode is ever set, from the rndMode key; a missing key gives no flags.
    mode.setFlag(RndMode, value(QStringLiteral("rndMode"), false).toBool());
    return mode;
}

QString Ssu::domain() const
{
    return value(QStringLiteral("domain"), QStringLiteral("default")).toString();
}

QVariantMap Ssu::getDomainConfig(const QString &domain) const
{
    QVariantMap config;
    // An empty group name would read the file's top-level keys instead.
    if (domain.isEmpty())
        return config;
    QSettings settings(SsuSettings::domainsFile(), QSettings::IniFormat);
    settings.beginGroup(domain);
    const QStringList keys = settings.childKeys();
    for (const QString &key : keys)
        config.insert(key, settings.value(key));
    return config;
}

bool Ssu::isRegistered() const
{
    return value(QStringLiteral("registered"), false).toBool();
}

QString Ssu::credentialsScope(const QString &repository, bool rnd) const
{
    // One scope serves every repository of a mode.
    Q_UNUSED(repository)
    return value(rnd ? QStringLiteral("rndCredentialsScope") : QStringLiteral("credentialsScope"),
                 DefaultScope).toString();
}

QPair<QString, QString> Ssu::credentials(const QString &scope) const
{
    // Each scope has its own group: scope "default" reads credentials-default/username and
    // credentials-default/password.
    const QString group = QStringLiteral("credentials-") + scope;
    return qMakePair(value(group + QStringLiteral("/username")).toString(),
                     value(group + QStringLiteral("/password")).toString());
}

void Ssu::updateCredentials(bool force)
{
    Q_UNUSED(force)
    if (!isRegistered()) {
        // Emitted synchronously, so a slot connected after this call never sees it.
        emit done();
        return;
    }
    // Queued to this object's thread. force is ignored and nothing is fetched, so the stored
    // credentials stay as they are.
    QMetaObject::invokeMethod(this, [this] { emit done(); }, Qt::QueuedConnection);
}

bool Ssu::useSslVerify() const
{
    // TLS peer verification is on by default, while client certificate authentication is off by
    // default.
    return value(QStringLiteral("sslVerify"), true).toBool();
}

bool Ssu::useSslClientCertAuth() const
{
    return value(QStringLiteral("sslClientCertAuth"), false).toBool();
}

QString Ssu::sslClientCert() const
{
    return value(QStringLiteral("sslClientCertificate")).toString();
}

QString Ssu::sslClientKey() const
{
    return value(QStringLiteral("sslClientKey")).toString();
}
