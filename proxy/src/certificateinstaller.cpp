#include "certificateinstaller.h"

#include "certificatecheck.h"

#include <QDebug>
#include <QFile>
#include <QProcess>

#include <openssl/conf.h>
#include <openssl/crypto.h>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

const int LoggedDataSize = 256;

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
    if (!checkCertificates(data))
        return EmptyCertificate;

    const QString path = directory + fileName;
    const QByteArray temporaryPath =
        QFile::encodeName(directory + QLatin1Char('.') + fileName + QLatin1String(".save"));
    // Root writes only into a file it has just made: a stale temporary goes
    // first (a link itself, not what it points to), and the new one must not
    // exist already nor be a link.
    ::unlink(temporaryPath.constData());
    const int fd = ::open(temporaryPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return CannotOpenFile;
    QFile temporary;
    // Unbuffered and synced, so that a failed or short write shows here and
    // not after the rename.
    temporary.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle);
    const bool written = temporary.write(data) == data.size() && ::fsync(fd) == 0;
    temporary.close();
    if (!written) {
        ::unlink(temporaryPath.constData());
        return CannotWriteFile;
    }

    // One rename replaces the installed file: until it succeeds the old
    // certificate stays in place.
    if (std::rename(temporaryPath.constData(), QFile::encodeName(path).constData()) != 0) {
        qWarning() << "Failed to finalize certificate file";
        ::unlink(temporaryPath.constData());
        return CannotFinalizeFile;
    }
    return Done;
}

bool CertificateInstaller::checkCertificates(const QByteArray &data)
{
    OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);

    // Data that is no PEM at all may still be a certificate in DER form,
    // which the trust store reads: it is installed with a warning. PEM data
    // without a certificate is a key or a list of revocations, which has no
    // place among the trust anchors, where everyone can read it.
    bool install = true;
    switch (CertificateCheck::examine(data)) {
    case CertificateCheck::Certificates:
        break;
    case CertificateCheck::NoCertificate:
        qWarning() << "Certificate data holds no certificate";
        install = false;
        break;
    case CertificateCheck::NoPemObject:
        qWarning() << "File did not contain any certificates";
        // Uploads can be large; the start is enough to recognise them.
        if (data.size() <= LoggedDataSize)
            qWarning() << data;
        else
            qWarning() << data.left(LoggedDataSize) << "first" << LoggedDataSize << "of" << data.size() << "bytes";
        break;
    case CertificateCheck::Unreadable:
        qWarning() << "Failed to read data from file";
        break;
    }
    CONF_modules_unload(1);
    return install;
}

CertificateInstaller::Result CertificateInstaller::updateTrustStore()
{
    if (QProcess::execute(QStringLiteral("/usr/bin/update-ca-trust"), QStringList()) != 0) {
        qWarning() << "Issue with updateCaTrust";
        return TrustUpdateFailed;
    }
    return Done;
}
