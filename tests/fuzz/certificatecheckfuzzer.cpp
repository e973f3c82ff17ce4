// What an upload to the CA trust store holds, as the root proxy examines it
// before anything is written.

#include "certificatecheck.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    CertificateCheck::examine(QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size)));
    return 0;
}
