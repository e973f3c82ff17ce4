#include "ssuintegration.h"
#include "signalwait.h"

#include <ssu.h>
#include <ssudeviceinfo.h>
#include <ssufeaturemodel.h>
#include <ssurepomanager.h>

#include <QDBusConnection>

namespace Kestrune {

namespace {

// Action codes of the SSU service's modifyRepo.
enum RepoAction {
    AddRepo = 1,
    EnableRepo = 3,
};

} // namespace

SsuIntegration::SsuIntegration(QObject *parent)
    : QObject(parent)
    , m_ssu(std::make_unique<Ssu>())
    , m_deviceInfo(std::make_unique<SsuDeviceInfo>(QString()))
    , m_repoManager(std::make_unique<SsuRepoManager>())
    , m_featureModel(new SsuFeatureModel(this))
    , m_ssuService(QStringLiteral("org.nemo.ssu"), QStringLiteral("/org/nemo/ssu"), QStringLiteral("org.nemo.ssu"),
                   QDBusConnection::sessionBus())
{
}

SsuIntegration::~SsuIntegration() = default;

QString SsuIntegration::release() const
{
    return m_ssu->release(false);
}

QString SsuIntegration::deviceModel() const
{
    return m_deviceInfo->deviceModel();
}

QString SsuIntegration::distroId() const
{
    return QStringLiteral("kovra-configuration-%1").arg(deviceModel());
}

bool SsuIntegration::isRndMode() const
{
    return m_ssu->deviceMode().testFlag(Ssu::RndMode);
}

QStringList SsuIntegration::repositories() const
{
    return m_repoManager->repos(isRndMode(), SsuRepoManager::BoardFilter);
}

bool SsuIntegration::isRegistered() const
{
    return m_ssu->isRegistered();
}

void SsuIntegration::setRelease(const QString &release)
{
    m_ssu->setRelease(release, false);
    // The service switches the repositories over; its answer changes nothing
    // here, so it is not read.
    m_ssuService.call(QDBus::Block, QStringLiteral("setRelease"), release, false);
}

void SsuIntegration::enableRepositories(const QStringList &names)
{
    // One call at a time, each awaited: the service applies them in order.
    for (const QString &name : names) {
        m_ssuService.call(QDBus::Block, QStringLiteral("modifyRepo"), static_cast<int>(AddRepo), name);
        m_ssuService.call(QDBus::Block, QStringLiteral("modifyRepo"), static_cast<int>(EnableRepo), name);
    }
    m_ssuService.call(QDBus::Block, QStringLiteral("updateRepos"));
}

QString SsuIntegration::credentialsScope(const QString &repository, bool rnd) const
{
    return m_ssu->credentialsScope(repository, rnd);
}

QPair<QString, QString> SsuIntegration::credentials(const QString &scope) const
{
    SignalWait wait;
    connect(m_ssu.get(), &Ssu::done, &wait, &SignalWait::finished);
    m_ssu->updateCredentials(false);
    // Returns at once when done() came during the call above.
    wait.sleep();
    return m_ssu->credentials(scope);
}

bool SsuIntegration::useSslVerify() const
{
    return m_ssu->useSslVerify();
}

bool SsuIntegration::useSslClientCertAuth() const
{
    return m_ssu->useSslClientCertAuth();
}

QString SsuIntegration::sslClientCert() const
{
    return m_ssu->sslClientCert();
}

QString SsuIntegration::sslClientKey() const
{
    return m_ssu->sslClientKey();
}

QStringList SsuIntegration::features() const
{
    QStringList names;
    const int count = m_featureModel->count();
    for (int row = 0; row < count; ++row)
        names.append(m_featureModel->data(m_featureModel->index(row, 0), SsuFeatureModel::Name).toString());
    names.sort(Qt::CaseSensitive);
    return names;
}

QString SsuIntegration::featuresString() const
{
    // The string names image directories and files, so it must not hold
    // blanks; "-" separates the features and is left alone.
    return features().join(QLatin1Char('-')).replace(QLatin1Char(' '), QLatin1Char('_'));
}

QString SsuIntegration::releaseDomain() const
{
    const QVariantMap config = m_ssu->getDomainConfig(m_ssu->domain());
    return config.value(QStringLiteral("releaseDomain")).toString();
}

} // namespace Kestrune
