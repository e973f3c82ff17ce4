#include "certificatecheck.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

CertificateCheck::Content CertificateCheck::examine(const QByteArray &data)
{
    BIO *memory = BIO_new_mem_buf(data.constData(), data.size());
    STACK_OF(X509_INFO) *objects = memory ? PEM_X509_INFO_read_bio(memory, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(memory);

    Content content = Unreadable;
    if (objects) {
        const int count = sk_X509_INFO_num(objects);
        content = count < 1 ? NoPemObject : NoCertificate;
        for (int i = 0; i < count && content != Certificates; ++i) {
            if (sk_X509_INFO_value(objects, i)->x509)
                content = Certificates;
        }
        sk_X509_INFO_pop_free(objects, X509_INFO_free);
    }
    // A failed read leaves its reasons in the thread's error queue, where
    // they would pile up from call to call.
    ERR_clear_error();
    return content;
}
