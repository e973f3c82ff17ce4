// Release metadata document version 1: reading, validity and selection.

#include "metadata/metadata.h"
#include "metadataselection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    MetadataSelection::run<Kestrune::Metadata>(data, size, false);
    return 0;
}
