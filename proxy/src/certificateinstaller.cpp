#include "certificateinstaller.h"

#include "systemprogram.h"

#include <QDebug>
#include <QFile>
#include <QProcess>

#include <openssl/bio.h>
#include <openssl/conf.h>
#include <openssl/crypto.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>

namespace {

struct Command {
    const char *name;
    bool add;
    const char *directory;
};

const Command Commands[] = {
    {"install", true, "/etc/pki/ca-trust/source/anchors/"},
    {"uninstall", false, "/etc/pki/ca-trust/source/anchors/"},
    {"install-trusted", true, "/etc/pki/ca-trust/source/"},
    {"uninstall-trusted", false, "/etc/pki/ca-trust/source/"},
    {"blacklist", true, "/etc/pki/ca-trust/source/blacklist/"},
    {"unblacklist", false, "/etc/pki/ca-trust/source/blacklist/"},
};

const Command *findCommand(const QString &name)
{
    for (const Command &command : Commands) {
        if (name == QLatin1String(command.name))
            return &command;
    }
    return nullptr;
}

} // namespace

CertificateInstaller::CertificateInstaller(QObject *parent)
    : QObject(parent)
{
}

int CertificateInstaller::installCertificates(const QString &command, const QString &fileName)
{
    return installCertificates(command, fileName, QByteArray());
}

int CertificateInstaller::installCertificates(const QString &commandName, const QString &fileName,
                                              const QByteArray &data)
{
    const Command *command = findCommand(commandName);
    if (!command)
        return UnknownCommand;

    // The name must stay inside the trust store directory and look like a
    // certificate to its update tool.
    if (fileName.contains(QLatin1Char('/')) || !fileName.endsWith(QLatin1String(".crt"))) {
        qWarning() << "Invalid file name: " << fileName;
        return InvalidFileName;
    }

    const QString directory = QLatin1String(command->directory);
    if (command->add) {
        const Result result = addFile(directory, fileName, data);
        if (result != Done)
            return result;
    } else {
        QFile::remove(directory + fileName);
    }
    return updateTrustStore();
}

CertificateInstaller::Result CertificateInstaller::addFile(const QString &directory, const QString &fileName,
                                                           const QByteArray &data)
{
    if (data.isEmpty()) {
        qWarning() << "Certificate file is empty";
        return EmptyCertificate;
    }

    const QString path = directory + fileName;
    const QString temporaryPath = directory + QLatin1Char('.') + fileName + QLatin1String(".save");
    QFile temporary(temporaryPath);
    // Unbuffered, so that a failed write shows here and not at close.
    if (!temporary.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        return CannotOpenFile;
    const bool written = temporary.write(data) == data.size();
    temporary.close();
    if (!written) {
        QFile::remove(temporaryPath);
        return CannotWriteFile;
    }

    checkCertificates(temporaryPath, data);

    // One rename replaces the installed file: until it succeeds the old
    // certificate stays in place.
    if (std::rename(QFile::encodeName(temporaryPath).constData(), QFile::encodeName(path).constData()) != 0) {
        qWarning() << "Failed to finalize certificate file";
        QFile::remove(temporaryPath);
        return CannotFinalizeFile;
    }
    return Done;
}

void CertificateInstaller::checkCertificates(const QString &path, const QByteArray &data)
{
    OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);

    BIO *file = BIO_new(BIO_s_file());
    if (!file) {
        qWarning() << "Unable to initialize OpenSSL to verify certificates";
    } else if (BIO_read_filename(file, QFile::encodeName(path).constData()) <= 0) {
        qWarning() << "Unable to open file to verify certificates";
    } else {
        STACK_OF(X509_INFO) *certificates = PEM_X509_INFO_read_bio(file, nullptr, nullptr, nullptr);
        if (!certificates) {
            qWarning() << "Failed to read data from file";
        } else {
            if (sk_X509_INFO_num(certificates) < 1) {
                qWarning() << "File did not contain any certificates";
                qWarning() << data;
            }
            sk_X509_INFO_pop_free(certificates, X509_INFO_free);
        }
    }
    BIO_free(file);
    CONF_modules_unload(1);
}

CertificateInstaller::Result CertificateInstaller::updateTrustStore()
{
    if (SystemProgram::execute(QStringLiteral("/usr/bin/update-ca-trust")) != 0) {
        qWarning() << "Issue with updateCaTrust";
        return TrustUpdateFailed;
    }
    return Done;
}
