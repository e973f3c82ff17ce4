#ifndef JOURNALOPTIONS_H
#define JOURNALOPTIONS_H

#include <QString>

// The journal daemon's options that may be set through the proxy, and the
// values each of them takes. Names and values are case-sensitive.
class JournalOptions
{
public:
    static bool isModifiable(const QString &option);
    // False for every value of an option that is not modifiable.
    static bool isValidValue(const QString &option, const QString &value);
};

#endif // JOURNALOPTIONS_H
