/*
 * Formats sizes, rates, durations, instants and the daemon's enumerators for display. Each
 * function is stateless and independent, and a negative size, rate or duration means unknown.
 */
#include "format.h"

#include "enums.h"

#include <QDateTime>
#include <QMetaEnum>

namespace {

// Looks the value up in the enum's Qt meta-object; a value without a key there stays a number.
template<typename Enum>
QString enumName(int value)
{
    const char *key = QMetaEnum::fromType<Enum>().valueToKey(value);
    return key ? QString::fromLatin1(key) : QString::number(value);
}

} // namespace

QString Format::size(qint64 bytes)
{
    if (bytes < 0)
        return QStringLiteral("unknown");
    if (bytes < 1024)
        return QStringLiteral("%1 B").arg(bytes);
    // The smallest unit in which the rounded figure stays below 1024, so
    // that 1048575 bytes read "1.0 MiB" and not "1024.0 KiB".
    const char *const units[] = {"KiB", "MiB", "GiB"};
    const int last = 2;
    double value = bytes / 1024.0;
    // Trace: 1048575 bytes is 1023.999 KiB, which rounds to "1024.0", so the loop divides again
    // and returns "1.0 MiB". GiB is the last unit and keeps two decimals, so every larger size
    // stays in GiB.
    for (int i = 0;; ++i) {
        const QString figure = QString::number(value, 'f', i == last ? 2 : 1);
        if (i == last || figure.toDouble() < 1024)
            return figure + QLatin1Char(' ') + QLatin1String(units[i]);
        value /= 1024;
    }
}

QString Format::rate(double bytesPerSecond)
{
    if (bytesPerSecond < 0)
        return QStringLiteral("-- MiB/s");
    // The fraction of a byte per second is dropped before formatting.
    return size(qint64(bytesPerSecond)) + QStringLiteral("/s");
}

QString Format::duration(qint64 seconds)
{
    if (seconds < 0)
        return QStringLiteral("--:--");
    // 3723 seconds is 1 hour, 2 minutes and 3 seconds, "1:02:03"; below an hour the minutes are
    // not padded, so 42 gives "0:42".
    const qint64 hours = seconds / 3600;
    const qint64 minutes = seconds / 60 % 60;
    const qint64 rest = seconds % 60;
    if (hours > 0)
        return QStringLiteral("%1:%2:%3").arg(hours).arg(minutes, 2, 10, QLatin1Char('0')).arg(rest, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(minutes).arg(rest, 2, 10, QLatin1Char('0'));
}

QString Format::localTime(qint64 msecsSinceEpoch)
{
    return QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss t"));
}

QString Format::isoTime(qint64 msecsSinceEpoch)
{
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch);
    // The instant is fixed to the local offset it has at that moment, so that offset is part of
    // the result.
    return local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

QString Format::statusName(int status)
{
    return enumName<Kestrune::Enums::Status>(status);
}

QString Format::methodName(int method)
{
    return enumName<Kestrune::Enums::Method>(method);
}

QString Format::errorName(int error)
{
    return enumName<Kestrune::Enums::UpdateError>(error);
}
