#ifndef SSU_H
#define SSU_H

#include <QObject>
#include <QPair>
#include <QString>
#include <QVariantMap>

// The device's repository configuration: which release it runs, which domain
// (release server) it belongs to, whether it is registered and which
// credentials and TLS settings its repositories use.
//
// Everything is read from the files under /etc/ssu on every call (see
// SsuSettings and the README), so a change by the integrator or by another
// process is seen at once.
class Ssu : public QObject
{
    Q_OBJECT

public:
    enum DeviceMode {
        RndMode = 0x2,
    };
    Q_DECLARE_FLAGS(DeviceModeFlags, DeviceMode)
    Q_FLAG(DeviceModeFlags)

    explicit Ssu(QObject *parent = nullptr);
    ~Ssu() override;

    // Release of the RnD repositories (rnd) or of the release-mode ones.
    QString release(bool rnd = false) const;
    void setRelease(const QString &release, bool rnd = false);

    DeviceModeFlags deviceMode() const;

    QString domain() const;
    // Every key of the domain's group in domains.ini; empty for an unknown
    // or empty domain.
    QVariantMap getDomainConfig(const QString &domain) const;

    bool isRegistered() const;

    QString credentialsScope(const QString &repository, bool rnd = false) const;
    // User name and password of a scope; empty strings when none are stored.
    QPair<QString, QString> credentials(const QString &scope) const;
    // Brings the stored credentials up to date and emits done() when they
    // can be read. Without registration there is nothing to refresh and
    // done() is emitted before this returns; a registered device finishes
    // from the event loop, as a refresh over the network would.
    void updateCredentials(bool force = false);

    bool useSslVerify() const;
    bool useSslClientCertAuth() const;
    QString sslClientCert() const;
    QString sslClientKey() const;

Q_SIGNALS:
    void done();

private:
    static QVariant value(const QString &key, const QVariant &defaultValue = QVariant());
};

Q_DECLARE_OPERATORS_FOR_FLAGS(Ssu::DeviceModeFlags)

#endif // SSU_H
