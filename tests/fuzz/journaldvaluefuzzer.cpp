// Values for the journal configuration's options, as the root proxy
// validates them before anything is written. The input is read like the
// configuration file: one "Option=value" per line.

#include "fuzzcheck.h"
#include "journaloptions.h"

#include <QByteArray>
#include <QList>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
    const QList<QByteArray> lines = input.split('\n');
    for (const QByteArray &line : lines) {
        const int equals = line.indexOf('=');
        const QString option = QString::fromLocal8Bit(line.left(equals));
        const QString value = equals < 0 ? QString() : QString::fromLocal8Bit(line.mid(equals + 1));
        const bool valid = JournalOptions::isValidValue(option, value);
        FUZZ_CHECK(!valid || JournalOptions::isModifiable(option));
        // No option takes an empty value or a negative number.
        FUZZ_CHECK(!valid || (!value.isEmpty() && !value.trimmed().startsWith(QLatin1Char('-'))));
    }
    return 0;
}
