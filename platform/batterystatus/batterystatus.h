#ifndef BATTERYSTATUS_H
#define BATTERYSTATUS_H

#include <QObject>

// Battery state as the kernel's power-supply class reports it.
class BatteryStatus : public QObject
{
    Q_OBJECT

public:
    explicit BatteryStatus(QObject *parent = nullptr);
    ~BatteryStatus() override;

    // Charge of the first battery in percent, or -1 when the device has no
    // battery or its charge is not known.
    int chargePercentage() const;
};

#endif // BATTERYSTATUS_H
