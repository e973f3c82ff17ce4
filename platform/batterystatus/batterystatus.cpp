/*
 * Finds the charge of the first battery under the kernel's power-supply directory. It scans
 * entries in name order and skips supplies that are not batteries or whose capacity is unreadable
 * or outside 0–100. It returns -1 when none qualifies. The attribute files are read again on each
 * call, with surrounding whitespace trimmed.
 */
#include "batterystatus.h"

#include <QDir>
#include <QFile>

namespace {

QByteArray readAttribute(const QDir &supply, const char *name)
{
    QFile file(supply.filePath(QString::fromLatin1(name)));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll().trimmed();
}

} // namespace

BatteryStatus::BatteryStatus(QObject *parent)
    : QObject(parent)
{
}

BatteryStatus::~BatteryStatus() = default;

int BatteryStatus::chargePercentage() const
{
    const QDir supplies(QStringLiteral("/sys/class/power_supply"));
    const QStringList names = supplies.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &name : names) {
        const QDir supply(supplies.filePath(name));
        if (readAttribute(supply, "type") != "Battery")
            continue;
        bool ok = false;
        const int capacity = readAttribute(supply, "capacity").toInt(&ok);
        if (ok && capacity >= 0 && capacity <= 100)
            return capacity;
    }
    return -1;
}
