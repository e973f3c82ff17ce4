#ifndef KESTRUNE_SSUINTEGRATION_H
#define KESTRUNE_SSUINTEGRATION_H

#include <QDBusInterface>
#include <QObject>
#include <QPair>
#include <QStringList>

#include <memory>

class Ssu;
class SsuDeviceInfo;
class SsuFeatureModel;
class SsuRepoManager;

namespace Kestrune {

// The daemon's only door to the repository configuration (SSU). Every user
// creates its own instance; nothing is cached, each call asks the library
// or the SSU service again, and no call reports failure: what the library
// answers is handed on unchanged.
class SsuIntegration : public QObject
{
    Q_OBJECT

public:
    explicit SsuIntegration(QObject *parent = nullptr);
    ~SsuIntegration() override;

    QString release() const;
    QString deviceModel() const;
    QString distroId() const;
    bool isRndMode() const;
    QStringList repositories() const;
    bool isRegistered() const;

    // Switches the release in the library, then tells the SSU service.
    void setRelease(const QString &release);
    // Adds and enables each repository through the SSU service, then has it
    // rewrite the repository files.
    void enableRepositories(const QStringList &names);

    QString credentialsScope(const QString &repository, bool rnd) const;
    // Refreshes the credentials first; runs a nested event loop until the
    // library says they are ready.
    QPair<QString, QString> credentials(const QString &scope) const;

    bool useSslVerify() const;
    bool useSslClientCertAuth() const;
    QString sslClientCert() const;
    QString sslClientKey() const;

    QStringList features() const;
    QString featuresString() const;
    // Host name of the release server; empty when the domain has none.
    QString releaseDomain() const;

private:
    // Destroyed in reverse order: the bus interface first, then the
    // repository manager, the device information and the library object.
    std::unique_ptr<Ssu> m_ssu;
    std::unique_ptr<SsuDeviceInfo> m_deviceInfo;
    std::unique_ptr<SsuRepoManager> m_repoManager;
    SsuFeatureModel *m_featureModel;
    // The SSU service runs in the device owner's session; the daemon reaches
    // it through DBUS_SESSION_BUS_ADDRESS.
    QDBusInterface m_ssuService;
};

} // namespace Kestrune

#endif // KESTRUNE_SSUINTEGRATION_H
