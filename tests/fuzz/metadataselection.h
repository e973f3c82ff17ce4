#ifndef METADATASELECTION_H
#define METADATASELECTION_H

#include "enums.h"
#include "fuzzcheck.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QVersionNumber>

#include <cstddef>
#include <cstdint>

// Reads a metadata document from the fuzzer's bytes and runs the selection
// with arguments taken from the document itself (so that models and releases
// can match), checking what every offer must satisfy whatever the document
// says.
namespace MetadataSelection {

const int MaximumTexts = 5;

// The first few distinct scalars of the document, in its order, as the
// documents' reader sees them: as text.
inline void collectTexts(const QJsonValue &value, QStringList *texts)
{
    if (texts->size() >= MaximumTexts)
        return;
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            collectTexts(it.value(), texts);
    } else if (value.isArray()) {
        for (const QJsonValue &element : value.toArray())
            collectTexts(element, texts);
    } else if (value.isString() || value.isDouble()) {
        const QString text = value.toVariant().toString();
        if (!texts->contains(text))
            texts->append(text);
    }
}

template<typename Document>
void run(const uint8_t *data, size_t size, bool offersReset)
{
    const QJsonDocument json = QJsonDocument::fromJson(QByteArray::fromRawData(reinterpret_cast<const char *>(data),
                                                                               int(size)));
    if (!json.isObject())
        return;
    const Document document(json.object());
    document.isValid();

    QStringList texts;
    collectTexts(json.object(), &texts);
    const QStringList models = texts + QStringList{QString()};
    const QStringList requests = texts + QStringList{QStringLiteral("latest")};
    for (const QString &model : models) {
        for (const QString &release : texts) {
            for (const QString &requested : requests) {
                const Kestrune::Versions offer = document.availableVersions(model, release, requested);
                const QVersionNumber current = QVersionNumber::fromString(release);
                for (auto it = offer.cbegin(); it != offer.cend(); ++it) {
                    FUZZ_CHECK(it.key() == Kestrune::Enums::Method::PackageUpdate
                               || (offersReset && it.key() == Kestrune::Enums::Method::ResetUpdate));
                    const QVersionNumber offered = QVersionNumber::fromString(it.value());
                    // Offered in canonical form, above the current release
                    // and not above an explicitly requested version.
                    FUZZ_CHECK(offered.toString() == it.value());
                    FUZZ_CHECK(offered > current);
                    FUZZ_CHECK(requested == QLatin1String("latest")
                               || offered <= QVersionNumber::fromString(requested));
                }
            }
        }
    }
}

} // namespace MetadataSelection

#endif // METADATASELECTION_H
