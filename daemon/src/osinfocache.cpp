/*
 * Converts the daemon's per-method OS information records to and from a JSON document shaped as
 * {"methods": [{"method": n, "info": {...}}]}. parse walks the methods array, and each entry must
 * pass both readMethod and readRecord or it is skipped with a warning that names its index.
 * serialize writes every field that readRecord reads, with the 64-bit values stored as JSON
 * doubles. readInt64 is the shared gate for numeric fields: a fractional, infinite or out-of-range
 * number rejects the whole entry instead of being converted.
 */
#include "osinfocache.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace Kestrune {

namespace OsInfoCache {

namespace {

// 2^63: the first whole number a qint64 cannot hold.
const double Int64Limit = 9223372036854775808.0;

// A 64-bit field: missing or of another type reads as 0; a number must be
// whole and fit, since converting anything else is undefined.
bool readInt64(const QJsonObject &object, const QString &key, qint64 *value)
{
    const QJsonValue json = object.value(key);
    *value = 0;
    // A string, null or missing value counts as absent rather than as an error, so an entry
    // without its size fields still loads with 0 in them.
    if (!json.isDouble())
        return true;
    const double number = json.toDouble();
    // Each test blocks an undefined conversion: NaN or infinity, a fraction such as 1.5, anything
    // at or above 2^63, or anything below -2^63. The value -2^63 itself passes, because it is
    // exact as a double and fits.
    if (!std::isfinite(number) || std::trunc(number) != number || number < -Int64Limit || number >= Int64Limit)
        return false;
    *value = static_cast<qint64>(number);
    return true;
}

bool readMethod(const QJsonObject &entry, Enums::Method *method)
{
    qint64 number = 0;
    // The isDouble test must come first, because readInt64 reads a missing method as 0 and
    // succeeds; here a method has to be present.
    if (!entry.value(QStringLiteral("method")).isDouble() || !readInt64(entry, QStringLiteral("method"), &number))
        return false;
    *method = static_cast<Enums::Method>(number);
    // *method has already been written when this returns false, but parse then drops the entry.
    // Only the two methods named here are kept.
    return number == qint64(Enums::Method::PackageUpdate) || number == qint64(Enums::Method::ResetUpdate);
}

bool readRecord(const QJsonObject &json, Service::OsInfo *record)
{
    // String fields fall back to empty when missing or of another type; only the numbers and the
    // time can reject a record.
    record->version = json.value(QStringLiteral("version")).toString();
    record->codeName = json.value(QStringLiteral("codeName")).toString();
    record->summary = json.value(QStringLiteral("summary")).toString();
    record->cover = json.value(QStringLiteral("cover")).toString();
    record->website = json.value(QStringLiteral("website")).toString();
    qint64 lastChecked = 0;
    // lastChecked goes into a local because the record holds a QDateTime, which is built only
    // after the number has passed.
    if (!readInt64(json, QStringLiteral("lastChecked"), &lastChecked)
        || !readInt64(json, QStringLiteral("size"), &record->size)
        || !readInt64(json, QStringLiteral("downloadedSize"), &record->downloadedSize)
        || !readInt64(json, QStringLiteral("installSize"), &record->installSize))
        return false;
    record->lastChecked = QDateTime::fromMSecsSinceEpoch(lastChecked);
    record->isDownloaded = json.value(QStringLiteral("isDownloaded")).toBool();
    record->vendorDataUrl = json.value(QStringLiteral("vendorDataUrl")).toString();
    record->isVendorDataDownloaded = json.value(QStringLiteral("isVendorDataDownloaded")).toBool();
    // A missing array gives no packages, and an element that is not a string becomes an empty
    // string.
    const QJsonArray packages = json.value(QStringLiteral("packagesToRemove")).toArray();
    for (const QJsonValue &package : packages)
        record->packagesToRemove.append(package.toString());
    // fromMSecsSinceEpoch gives an invalid QDateTime for milliseconds outside its range, which is
    // how such an entry is rejected. A missing value reads as 0, the epoch, which is valid.
    return record->lastChecked.isValid();
}

} // namespace

Records parse(const QByteArray &document)
{
    Records records;
    // Malformed JSON, or a root that is not an object, gives an empty object and so no records.
    const QJsonObject root = QJsonDocument::fromJson(document).object();
    const QJsonArray methods = root.value(QStringLiteral("methods")).toArray();
    for (int i = 0; i < methods.size(); ++i) {
        const QJsonObject entry = methods.at(i).toObject();
        Enums::Method method = Enums::Method::Unknown;
        Service::OsInfo record;
        if (!readMethod(entry, &method) || !readRecord(entry.value(QStringLiteral("info")).toObject(), &record)) {
            qWarning() << "Invalid OS info cache entry discarded:" << i;
            continue;
        }
        // insert replaces any earlier entry for the same method, so the last one in the array
        // wins.
        records.insert(method, record);
    }
    return records;
}

QByteArray serialize(const Records &records)
{
    QJsonArray methods;
    for (auto it = records.cbegin(); it != records.cend(); ++it) {
        const Service::OsInfo &record = it.value();
        QJsonObject info;
        info.insert(QStringLiteral("version"), record.version);
        info.insert(QStringLiteral("codeName"), record.codeName);
        info.insert(QStringLiteral("summary"), record.summary);
        info.insert(QStringLiteral("cover"), record.cover);
        info.insert(QStringLiteral("website"), record.website);
        // JSON numbers are doubles, so values above 2^53 are stored rounded.
        info.insert(QStringLiteral("lastChecked"), static_cast<double>(record.lastChecked.toMSecsSinceEpoch()));
        info.insert(QStringLiteral("size"), static_cast<double>(record.size));
        info.insert(QStringLiteral("downloadedSize"), static_cast<double>(record.downloadedSize));
        info.insert(QStringLiteral("installSize"), static_cast<double>(record.installSize));
        info.insert(QStringLiteral("isDownloaded"), record.isDownloaded);
        info.insert(QStringLiteral("vendorDataUrl"), record.vendorDataUrl);
        info.insert(QStringLiteral("isVendorDataDownloaded"), record.isVendorDataDownloaded);
        info.insert(QStringLiteral("packagesToRemove"), QJsonArray::fromStringList(record.packagesToRemove));

        QJsonObject entry;
        entry.insert(QStringLiteral("method"), static_cast<int>(it.key()));
        entry.insert(QStringLiteral("info"), info);
        methods.append(entry);
    }
    QJsonObject root;
    root.insert(QStringLiteral("methods"), methods);
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

} // namespace OsInfoCache

} // namespace Kestrune
