/*
 * Holds, built once, the table of journal daemon options the proxy may change, and judges an
 * option name or a name-value pair against it. Each entry is either an enumerated option with its
 * allowed words or a number with its allowed unit suffixes. isModifiable only looks the name up;
 * isValidValue also parses a number's leading digits with strtoul and takes whatever follows as
 * the suffix to check.
 */
#include "journaloptions.h"

#include <QHash>
#include <QStringList>

#include <cerrno>
#include <cstdlib>

namespace {

struct Option {
    enum Kind { Enumerated, Number };
    Kind kind = Enumerated;
    // Allowed values of an enumerated option, allowed unit suffixes of a
    // number; an empty suffix first allows a plain number.
    QStringList values;
};

const QHash<QString, Option> &optionTable()
{
    // A function-local static is built on the first call only, and C++ makes that first build
    // thread-safe.
    static const QHash<QString, Option> table = [] {
        const QStringList levels{QStringLiteral("emerg"), QStringLiteral("alert"), QStringLiteral("crit"),
                                 QStringLiteral("err"), QStringLiteral("warning"), QStringLiteral("notice"),
                                 QStringLiteral("info"), QStringLiteral("debug")};
        const QStringList sizes{QString(), QStringLiteral("K"), QStringLiteral("M"), QStringLiteral("G"),
                                QStringLiteral("T"), QStringLiteral("P"), QStringLiteral("E")};
        const QStringList times{QStringLiteral("s"), QStringLiteral("min"), QStringLiteral("h"),
                                QStringLiteral("ms"), QStringLiteral("us")};

        QHash<QString, Option> options;
        options.insert(QStringLiteral("Storage"),
                       {Option::Enumerated, {QStringLiteral("volatile"), QStringLiteral("persistent"),
                                             QStringLiteral("auto"), QStringLiteral("none")}});
        for (const char *name : {"MaxLevelStore", "MaxLevelSyslog", "MaxLevelKMsg", "MaxLevelConsole", "MaxLevelWall"})
            options.insert(QLatin1String(name), {Option::Enumerated, levels});
        options.insert(QStringLiteral("RateLimitIntervalSec"), {Option::Number, times});
        // An empty suffix list takes only a plain number: "20" passes, "20K" does not.
        options.insert(QStringLiteral("RateLimitBurst"), {Option::Number, {}});
        for (const char *name : {"SystemMaxUse", "SystemKeepFree", "SystemMaxFileSize",
                                 "RuntimeMaxUse", "RuntimeKeepFree", "RuntimeMaxFileSize"})
            options.insert(QLatin1String(name), {Option::Number, sizes});
        options.insert(QStringLiteral("SystemMaxFiles"), {Option::Number, {}});
        options.insert(QStringLiteral("RuntimeMaxFiles"), {Option::Number, {}});
        return options;
    }();
    return table;
}

} // namespace

bool JournalOptions::isModifiable(const QString &option)
{
    return optionTable().contains(option);
}

bool JournalOptions::isValidValue(const QString &option, const QString &value)
{
    // An unknown option yields a default Option, enumerated with no values, so no value is valid
    // for it.
    const Option entry = optionTable().value(option);
    if (entry.kind == Option::Enumerated)
        return entry.values.contains(value);

    // strtoul skips leading blanks and then takes a minus sign, turning
    // " -1" into a huge size; a number it cannot hold is no size either.
    if (value.isEmpty() || value.trimmed().startsWith(QLatin1Char('-')))
        return false;
    const QByteArray text = value.toLocal8Bit();
    char *end = nullptr;
    // strtoul sets errno only on failure, so it is cleared first; an overflow then shows as
    // ERANGE.
    errno = 0;
    std::strtoul(text.constData(), &end, 10);
    if (errno == ERANGE)
        return false;
    // Nothing after the digits is allowed only when the list is empty or starts with the empty
    // suffix: "100" fits SystemMaxUse, but RateLimitIntervalSec, whose list starts with "s", needs
    // a unit.
    if (*end == '\0')
        return entry.values.isEmpty() || entry.values.first().isEmpty();
    // The rest must match a suffix exactly and case-sensitively: "30s" and "512M" pass, "512m"
    // fails.
    return entry.values.contains(QString::fromLocal8Bit(end));
}
