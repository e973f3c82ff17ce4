#ifndef CERTIFICATECHECK_H
#define CERTIFICATECHECK_H

#include <QByteArray>

// What an upload for the CA trust store holds, as OpenSSL's PEM reader sees
// it. Looks only at the bytes given.
class CertificateCheck
{
public:
    enum Content {
        // At least one certificate.
        Certificates,
        // PEM objects, none of them a certificate: a private key, a CRL.
        NoCertificate,
        // Not a single PEM object: plain text, or a certificate in DER form.
        NoPemObject,
        // PEM markers around something that cannot be read.
        Unreadable,
    };

    static Content examine(const QByteArray &data);
};

#endif // CERTIFICATECHECK_H
