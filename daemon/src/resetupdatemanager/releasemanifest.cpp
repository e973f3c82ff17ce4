/*
 * Checks and reads a signed release manifest. verify() refuses first for the cheap reasons (no
 * keys, an oversized document, an empty signature) and then for a signature that no key accepts.
 * Only after that does parse() read the JSON into a fresh object, which is copied out whole. A
 * failure therefore leaves *manifest as it was. describes() then compares the signed version,
 * model and features with the release asked for.
 */
#include "releasemanifest.h"
#include "releasekeys.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace Kestrune {
namespace ResetUpdates {

const QString ReleaseManifest::FailurePrefix = QStringLiteral("Release image not verified: ");
const QString ReleaseManifest::FileName = QStringLiteral("release.json");
const QString ReleaseManifest::SignatureFileName = QStringLiteral("release.json.sig");

namespace {

// Returns false so that each failure is one return statement; error may be null.
bool fail(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

// JSON numbers are doubles: from 2^53 on, sizes may have lost digits.
constexpr double LargestExactInteger = 9007199254740992.0;

} // namespace

bool ReleaseManifest::verify(const QByteArray &document, const QByteArray &signature, const ReleaseKeys &keys,
                             ReleaseManifest *manifest, QString *error)
{
    if (keys.count() == 0)
        return fail(error, QStringLiteral("no usable release key is installed"));
    // The size is checked before any signature work is done on the document.
    if (document.size() > MaximumSize)
        return fail(error, QStringLiteral("%1 is larger than %2 bytes").arg(FileName).arg(MaximumSize));
    if (signature.isEmpty())
        return fail(error, QStringLiteral("%1 is empty").arg(SignatureFileName));
    if (!keys.verify(document, signature))
        return fail(error, QStringLiteral("the signature of %1 matches no trusted key").arg(FileName));
    return parse(document, manifest, error);
}

bool ReleaseManifest::parse(const QByteArray &document, ReleaseManifest *manifest, QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument json = QJsonDocument::fromJson(document, &parseError);
    // A missing "image" object comes out empty, so its name check below fails instead of crashing.
    if (parseError.error != QJsonParseError::NoError || !json.isObject())
        return fail(error, QStringLiteral("%1 is not a JSON object").arg(FileName));
    const QJsonObject object = json.object();
    const QJsonObject image = object.value(QStringLiteral("image")).toObject();

    ReleaseManifest parsed;
    parsed.m_version = object.value(QStringLiteral("version")).toString();
    parsed.m_model = object.value(QStringLiteral("model")).toString();
    parsed.m_features = object.value(QStringLiteral("features")).toString();
    parsed.m_imageName = image.value(QStringLiteral("name")).toString();
    // toString() gives an empty string for missing or non-string values, so a numeric version is
    // refused as well.
    if (parsed.m_version.isEmpty() || parsed.m_model.isEmpty() || parsed.m_features.isEmpty()
        || parsed.m_imageName.isEmpty()) {
        return fail(error, QStringLiteral("%1 lacks the version, model, features or image name").arg(FileName));
    }

    // A missing or non-numeric size becomes -1 and is refused. 25165824 passes. 1.5 fails because
    // qint64(1.5) is 1. Anything from 2^53 on is refused before the cast could overflow.
    const double size = image.value(QStringLiteral("size")).toDouble(-1);
    if (size < 0 || size >= LargestExactInteger || size != double(qint64(size)))
        return fail(error, QStringLiteral("%1 gives no valid image size").arg(FileName));
    parsed.m_imageSize = qint64(size);

    static const QRegularExpression hex(QStringLiteral("^[0-9a-fA-F]{64}$"));
    const QString digest = image.value(QStringLiteral("sha256")).toString();
    if (!hex.match(digest).hasMatch())
        return fail(error, QStringLiteral("%1 gives no valid SHA-256 digest").arg(FileName));
    // Normalised to lower case, as imageSha256() states.
    parsed.m_imageSha256 = digest.toLower().toLatin1();

    *manifest = parsed;
    return true;
}

bool ReleaseManifest::describes(const QString &version, const QString &model, const QString &features,
                                QString *error) const
{
    // Pairs each signed value with the expected one. The first mismatch is reported, for example:
    // model "kovra-one", not "kovra-two". The comparison is exact and case-sensitive.
    const struct {
        const char *field;
        QString signedValue;
        QString expected;
    } fields[] = {{"version", m_version, version}, {"model", m_model, model}, {"features", m_features, features}};
    for (const auto &field : fields) {
        if (field.signedValue != field.expected) {
            return fail(error, QStringLiteral("%1 is for %2 \"%3\", not \"%4\"")
                                   .arg(FileName, QLatin1String(field.field), field.signedValue, field.expected));
        }
    }
    return true;
}

} // namespace ResetUpdates
} // namespace Kestrune
