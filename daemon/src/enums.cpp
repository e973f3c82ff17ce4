#include "enums.h"

#include <QDBusMetaType>

namespace Kestrune {

namespace {

// Every enumeration travels as a structure holding one int32, "(i)".
template<typename Enum>
void writeEnum(QDBusArgument &argument, Enum value)
{
    argument.beginStructure();
    argument << static_cast<qint32>(value);
    argument.endStructure();
}

template<typename Enum>
void readEnum(const QDBusArgument &argument, Enum &value)
{
    qint32 raw = 0;
    argument.beginStructure();
    argument >> raw;
    argument.endStructure();
    // No range check: the receiver decides what an unknown value means.
    value = static_cast<Enum>(raw);
}

template<typename Enum>
void registerEnum(const char *shortName, const char *partlyQualifiedName, const char *fullName)
{
    qRegisterMetaType<Enum>(shortName);
    qRegisterMetaType<Enum>(partlyQualifiedName);
    qRegisterMetaType<Enum>(fullName);
}

} // namespace

void Enums::registerTypes()
{
    registerEnum<Method>("Method", "Enums::Method", "Kestrune::Enums::Method");
    registerEnum<Status>("Status", "Enums::Status", "Kestrune::Enums::Status");
    registerEnum<UpdateError>("UpdateError", "Enums::UpdateError", "Kestrune::Enums::UpdateError");
    qRegisterMetaType<MethodList>("MethodList");
    qRegisterMetaType<MethodList>("Kestrune::MethodList");

    qDBusRegisterMetaType<Method>();
    qDBusRegisterMetaType<Status>();
    qDBusRegisterMetaType<UpdateError>();
    qDBusRegisterMetaType<MethodList>();
}

QDBusArgument &operator<<(QDBusArgument &argument, Enums::Method value)
{
    writeEnum(argument, value);
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, Enums::Method &value)
{
    readEnum(argument, value);
    return argument;
}

QDBusArgument &operator<<(QDBusArgument &argument, Enums::Status value)
{
    writeEnum(argument, value);
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, Enums::Status &value)
{
    readEnum(argument, value);
    return argument;
}

QDBusArgument &operator<<(QDBusArgument &argument, Enums::UpdateError value)
{
    writeEnum(argument, value);
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, Enums::UpdateError &value)
{
    readEnum(argument, value);
    return argument;
}

QDBusArgument &operator<<(QDBusArgument &argument, const MethodList &list)
{
    argument.beginArray(qMetaTypeId<Enums::Method>());
    for (const Enums::Method method : list)
        argument << method;
    argument.endArray();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, MethodList &list)
{
    list.clear();
    argument.beginArray();
    while (!argument.atEnd()) {
        Enums::Method method = Enums::Method::Unknown;
        argument >> method;
        list.append(method);
    }
    argument.endArray();
    return argument;
}

} // namespace Kestrune
