// The OS information cache file as the daemon reads it at start-up.

#include "fuzzcheck.h"
#include "osinfocache.h"

#include <cstddef>
#include <cstdint>

using Kestrune::Enums;
using Kestrune::Service;
using namespace Kestrune::OsInfoCache;

namespace {

// Compares every field of two records; lastChecked is compared as milliseconds since the epoch
// rather than as QDateTime values, so only the instant counts.
bool sameRecord(const Service::OsInfo &a, const Service::OsInfo &b)
{
    return a.version == b.version && a.codeName == b.codeName && a.summary == b.summary && a.cover == b.cover
        && a.website == b.website && a.lastChecked.toMSecsSinceEpoch() == b.lastChecked.toMSecsSinceEpoch()
        && a.size == b.size && a.downloadedSize == b.downloadedSize && a.installSize == b.installSize
        && a.isDownloaded == b.isDownloaded && a.vendorDataUrl == b.vendorDataUrl
        && a.isVendorDataDownloaded == b.isVendorDataDownloaded && a.packagesToRemove == b.packagesToRemove;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // parse reads the bytes as a cache file; each record it accepts must be keyed by one of the
    // two update methods and carry a valid check time.
    const Records records = parse(QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size)));
    for (auto it = records.cbegin(); it != records.cend(); ++it) {
        FUZZ_CHECK(it.key() == Enums::Method::PackageUpdate || it.key() == Enums::Method::ResetUpdate);
        FUZZ_CHECK(it.value().lastChecked.isValid());
    }

    // Whatever was accepted survives the daemon's next write and read.
    const Records again = parse(serialize(records));
    // A round trip through serialize and parse must keep the record count and every record, field
    // by field.
    FUZZ_CHECK(again.size() == records.size());
    for (auto it = records.cbegin(); it != records.cend(); ++it)
        FUZZ_CHECK(again.contains(it.key()) && sameRecord(again.value(it.key()), it.value()));
    return 0;
}
