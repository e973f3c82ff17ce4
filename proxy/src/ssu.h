#ifndef SSU_H
#define SSU_H

#include <QDBusContext>
#include <QObject>

// Writes the extra request headers file of the repository configuration on
// behalf of the device-management agent, which may not write below /etc.
class Ssu : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.sailfishos.grellon.ssu")

public:
    explicit Ssu(QObject *parent = nullptr);

    // The text is stored as given; the update daemon's downloader judges it
    // when it next reads the file.
    Q_INVOKABLE void setExtraHeaders(const QString &json);
};

#endif // SSU_H
