#ifndef CERTIFICATEINSTALLER_H
#define CERTIFICATEINSTALLER_H

#include <QByteArray>
#include <QDBusContext>
#include <QObject>
#include <QString>

// Adds or removes a CA certificate file in the system trust store's source
// directories and regenerates the trust store. Outcomes are result codes,
// never bus errors, because the agent reports them as they are.
class CertificateInstaller : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.sailfishos.grellon.certificateinstaller")

public:
    enum Result {
        Done = 0,
        UnknownCommand = 1,
        InvalidFileName = 2,
        // No data, or PEM data without a certificate.
        EmptyCertificate = 3,
        CannotOpenFile = 5,
        CannotWriteFile = 6,
        CannotFinalizeFile = 8,
        TrustUpdateFailed = 9,
    };

    explicit CertificateInstaller(QObject *parent = nullptr);

    Q_INVOKABLE int installCertificates(const QString &command, const QString &fileName, const QByteArray &data);
    // Removals carry no data.
    Q_INVOKABLE int installCertificates(const QString &command, const QString &fileName);

private:
    static Result addFile(const QString &directory, const QString &fileName, const QByteArray &data);
    // Logs what is wrong with data that should hold certificates. False when
    // it must not be installed: PEM data without a certificate.
    static bool checkCertificates(const QByteArray &data);
    static Result updateTrustStore();
};

#endif // CERTIFICATEINSTALLER_H
