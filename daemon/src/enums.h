#ifndef KESTRUNE_ENUMS_H
#define KESTRUNE_ENUMS_H

#include <QDBusArgument>
#include <QHash>
#include <QList>
#include <QMetaType>
#include <QObject>

#include <type_traits>

namespace Kestrune {

class Enums
{
    Q_GADGET

public:
    enum class UpdateError {
        NoError = 0,
        IOError = 1,
        NetworkError = 2,
        MetadataError = 3,
        PackageError = 4,
        DBusError = 5,
        SsuError = 6,
        NotSupportedError = 7,
        InternalError = 8,
        BusyError = 9,
        AuthenticationError = 10,
        LowDisk = 11,
        LowBattery = 12,
        UnknownError = -1,
    };
    Q_ENUM(UpdateError)

    enum class Method {
        Any = 0,
        PackageUpdate = 1,
        ResetUpdate = 2,
        Unknown = -1,
    };
    Q_ENUM(Method)

    enum class Status {
        Idle = 0,
        Checking = 1,
        Preparing = 2,
        Downloading = 3,
        Installing = 4,
        Unknown = -1,
    };
    Q_ENUM(Status)

    // Registers the meta-type aliases used in signal signatures and the bus
    // marshalling. Must run before the Service is published on the bus.
    static void registerTypes();

    Enums() = delete;
};

using MethodList = QList<Enums::Method>;
using Versions = QHash<Enums::Method, QString>;

inline uint qHash(Enums::Method method, uint seed = 0) noexcept
{
    return ::qHash(static_cast<int>(method), seed);
}

// Every enumeration travels as a structure holding one int32, "(i)".
template<typename Enum, typename = std::enable_if_t<std::is_enum_v<Enum>>>
QDBusArgument &operator<<(QDBusArgument &argument, Enum value)
{
    argument.beginStructure();
    argument << static_cast<qint32>(value);
    argument.endStructure();
    return argument;
}

template<typename Enum, typename = std::enable_if_t<std::is_enum_v<Enum>>>
const QDBusArgument &operator>>(const QDBusArgument &argument, Enum &value)
{
    qint32 raw = 0;
    argument.beginStructure();
    argument >> raw;
    argument.endStructure();
    // No range check: the receiver decides what an unknown value means.
    value = static_cast<Enum>(raw);
    return argument;
}

QDBusArgument &operator<<(QDBusArgument &argument, const MethodList &list);
const QDBusArgument &operator>>(const QDBusArgument &argument, MethodList &list);

} // namespace Kestrune

Q_DECLARE_METATYPE(Kestrune::MethodList)

#endif // KESTRUNE_ENUMS_H
