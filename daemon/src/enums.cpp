/*
 * Registers the daemon's enumerations with the meta-type and D-Bus systems, and marshals
 * MethodList as an array of the one-int32 structures enums.h defines for each enumeration, giving
 * the signature a(i).
 */
#include "enums.h"

#include <QDBusMetaType>

namespace Kestrune {

namespace {

template<typename Enum>
void registerEnum(const char *shortName, const char *partlyQualifiedName, const char *fullName)
{
    // Each spelling is registered because a signal signature names the type as written there,
    // qualified or not.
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
    // The list is emptied first, so reading into a reused list does not append to its old entries.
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
