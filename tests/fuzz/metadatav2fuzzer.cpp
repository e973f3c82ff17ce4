// Release metadata document version 2: reading, validity and selection.

#include "metadata/metadatav2.h"
#include "metadataselection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    MetadataSelection::run<Kestrune::MetadataV2>(data, size, true);
    return 0;
}
