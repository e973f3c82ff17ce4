#ifndef SSUDEVICEINFO_H
#define SSUDEVICEINFO_H

#include <QObject>
#include <QString>

// What the board is. The model comes from /etc/ssu/board.ini unless the
// caller names one.
class SsuDeviceInfo : public QObject
{
    Q_OBJECT

public:
    // An empty model means the device's own model.
    explicit SsuDeviceInfo(const QString &model = QString(), QObject *parent = nullptr);
    ~SsuDeviceInfo() override;

    QString deviceModel() const;

private:
    const QString m_model;
};

#endif // SSUDEVICEINFO_H
