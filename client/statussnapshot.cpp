/*
 * Converts the daemon's properties between wire, stored and printed forms. fromProperties runs
 * each GetAll value through fromWire, which reads enumerations and the method list out of their
 * marshalled structures into plain numbers. The typed getters read that map and return -1, false
 * or an empty value when a property is absent. displayValue and jsonValue map the stored values to
 * names, sizes and times for people and for JSON. text and json walk propertyNames, so output
 * keeps that fixed order and lists absent properties as "?" or null.
 */
#include "statussnapshot.h"

#include "enums.h"
#include "format.h"

#include <QDBusArgument>
#include <QJsonArray>

namespace {

template<typename Enum>
int readEnum(const QDBusArgument &argument)
{
    // Set to Unknown so the value is defined before operator>> fills it.
    Enum value = Enum::Unknown;
    argument >> value;
    return static_cast<int>(value);
}

bool isSizeProperty(const QString &name)
{
    // Only these two are shown as sizes; every other number prints as plain text.
    return name == QLatin1String("size") || name == QLatin1String("downloadedSize");
}

// Items that are not numbers become 0 through toInt; an invalid value gives an empty list.
QList<int> methodNumbers(const QVariant &value)
{
    QList<int> numbers;
    const QVariantList list = value.toList();
    for (const QVariant &item : list)
        numbers.append(item.toInt());
    return numbers;
}

QString displayNames(const QList<int> &methods)
{
    QStringList names;
    for (const int method : methods)
        names.append(Format::methodName(method));
    // An empty method list prints as "none" rather than as an empty string.
    return names.isEmpty() ? QStringLiteral("none") : names.join(QStringLiteral(", "));
}

} // namespace

StatusSnapshot StatusSnapshot::fromProperties(const QVariantMap &properties)
{
    StatusSnapshot snapshot;
    // Every key is kept, including names outside propertyNames, which text and json never print.
    for (auto it = properties.cbegin(); it != properties.cend(); ++it)
        snapshot.m_values.insert(it.key(), fromWire(it.key(), it.value()));
    return snapshot;
}

const QStringList &StatusSnapshot::propertyNames()
{
    static const QStringList names{
        QStringLiteral("status"),
        QStringLiteral("method"),
        QStringLiteral("version"),
        QStringLiteral("supportedMethods"),
        QStringLiteral("codeName"),
        QStringLiteral("cover"),
        QStringLiteral("summary"),
        QStringLiteral("website"),
        QStringLiteral("packagesToRemove"),
        QStringLiteral("size"),
        QStringLiteral("downloadedSize"),
        QStringLiteral("isDownloaded"),
        QStringLiteral("vendorDataUrl"),
        QStringLiteral("isVendorDataDownloaded"),
        QStringLiteral("lastChecked"),
    };
    return names;
}

QVariant StatusSnapshot::fromWire(const QString &name, const QVariant &value)
{
    // Values that arrive as plain types, such as strings, numbers and booleans, are stored
    // unchanged.
    if (value.userType() != qMetaTypeId<QDBusArgument>())
        return value;
    const QDBusArgument argument = qvariant_cast<QDBusArgument>(value);
    if (name == QLatin1String("status"))
        return readEnum<Kestrune::Enums::Status>(argument);
    if (name == QLatin1String("method"))
        return readEnum<Kestrune::Enums::Method>(argument);
    if (name == QLatin1String("supportedMethods")) {
        // Each Method becomes its int, so the list is stored as numbers that methodNumbers reads
        // back.
        Kestrune::MethodList methods;
        argument >> methods;
        QVariantList numbers;
        for (const Kestrune::Enums::Method method : qAsConst(methods))
            numbers.append(static_cast<int>(method));
        return numbers;
    }
    if (name == QLatin1String("packagesToRemove")) {
        QStringList packages;
        argument >> packages;
        return packages;
    }
    // A structure under any other name is stored as an invalid QVariant, which prints as "?" or as
    // JSON null.
    return QVariant();
}

QString StatusSnapshot::displayValue(const QString &name, const QVariant &value)
{
    // Invalid covers both an absent property, for which m_values.value returns an invalid
    // QVariant, and an unread structure.
    if (!value.isValid())
        return QStringLiteral("?");
    if (name == QLatin1String("status"))
        return Format::statusName(value.toInt());
    if (name == QLatin1String("method"))
        return Format::methodName(value.toInt());
    if (name == QLatin1String("supportedMethods"))
        return displayNames(methodNumbers(value));
    if (isSizeProperty(name))
        return Format::size(value.toLongLong());
    if (name == QLatin1String("lastChecked"))
        return Format::localTime(value.toLongLong());
    if (name == QLatin1String("packagesToRemove")) {
        const QStringList packages = value.toStringList();
        return packages.isEmpty() ? QStringLiteral("none") : packages.join(QStringLiteral(", "));
    }
    // Checked after the named cases, so the two download flags print as yes or no.
    if (value.userType() == QMetaType::Bool)
        return value.toBool() ? QStringLiteral("yes") : QStringLiteral("no");
    return value.toString();
}

QJsonValue StatusSnapshot::jsonValue(const QString &name, const QVariant &value)
{
    if (!value.isValid())
        return QJsonValue();
    if (name == QLatin1String("status"))
        return Format::statusName(value.toInt());
    if (name == QLatin1String("method"))
        return Format::methodName(value.toInt());
    if (name == QLatin1String("supportedMethods")) {
        QJsonArray names;
        for (const int method : methodNumbers(value))
            names.append(Format::methodName(method));
        return names;
    }
    // JSON gets an ISO time where people get local time; sizes have no branch here and stay raw
    // byte counts.
    if (name == QLatin1String("lastChecked"))
        return Format::isoTime(value.toLongLong());
    if (name == QLatin1String("packagesToRemove"))
        return QJsonArray::fromStringList(value.toStringList());
    // The remaining values, sizes, strings and booleans among them, go through
    // QJsonValue::fromVariant.
    return QJsonValue::fromVariant(value);
}

int StatusSnapshot::status() const
{
    // -1 when the snapshot holds no status; method, size and downloadedSize use the same default.
    return m_values.value(QStringLiteral("status"), -1).toInt();
}

int StatusSnapshot::method() const
{
    return m_values.value(QStringLiteral("method"), -1).toInt();
}

QString StatusSnapshot::version() const
{
    return m_values.value(QStringLiteral("version")).toString();
}

QList<int> StatusSnapshot::supportedMethods() const
{
    return methodNumbers(m_values.value(QStringLiteral("supportedMethods")));
}

qint64 StatusSnapshot::size() const
{
    return m_values.value(QStringLiteral("size"), -1).toLongLong();
}

qint64 StatusSnapshot::downloadedSize() const
{
    return m_values.value(QStringLiteral("downloadedSize"), -1).toLongLong();
}

bool StatusSnapshot::isDownloaded() const
{
    // Absent reads as false, the same as a reported false.
    return m_values.value(QStringLiteral("isDownloaded")).toBool();
}

bool StatusSnapshot::isVendorDataDownloaded() const
{
    return m_values.value(QStringLiteral("isVendorDataDownloaded")).toBool();
}

QString StatusSnapshot::text() const
{
    // Padded to the longest name: "isVendorDataDownloaded" has 22 characters, so each name takes
    // 24 columns before its value.
    int width = 0;
    for (const QString &name : propertyNames())
        width = qMax(width, name.size());
    QString text;
    for (const QString &name : propertyNames())
        text += name.leftJustified(width + 2) + displayValue(name, m_values.value(name)) + QLatin1Char('\n');
    return text;
}

QJsonObject StatusSnapshot::json() const
{
    QJsonObject object;
    // Absent properties are still listed, with null values.
    for (const QString &name : propertyNames())
        object.insert(name, jsonValue(name, m_values.value(name)));
    return object;
}
