#ifndef KESTRUNECTL_FORMAT_H
#define KESTRUNECTL_FORMAT_H

#include <QString>
#include <QtGlobal>

// How kestrunectl shows values to people: sizes in binary units, times in
// local time, enumerations by the daemon's own names.
class Format
{
public:
    Format() = delete;

    // "512 B", "1.5 KiB", "420.0 MiB", "1.25 GiB"; a negative size is unknown.
    static QString size(qint64 bytes);
    // Bytes per second, as "3.2 MiB/s"; a negative rate is unknown.
    static QString rate(double bytesPerSecond);
    // "0:42", "12:05", "1:02:03"; a negative duration is unknown.
    static QString duration(qint64 seconds);
    // Milliseconds since the epoch as local time with its zone.
    static QString localTime(qint64 msecsSinceEpoch);
    // The same instant in ISO 8601 with the local offset, for scripts.
    static QString isoTime(qint64 msecsSinceEpoch);

    // Enumerator names; a value the client does not know stays a number.
    static QString statusName(int status);
    static QString methodName(int method);
    static QString errorName(int error);
};

#endif // KESTRUNECTL_FORMAT_H
