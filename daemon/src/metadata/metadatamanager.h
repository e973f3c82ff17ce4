#ifndef KESTRUNE_METADATAMANAGER_H
#define KESTRUNE_METADATAMANAGER_H

#include "enums.h"

#include <QHash>
#include <QObject>

namespace Kestrune {

// Fetches the release metadata and tells which version each update method
// can install on this device.
class MetadataManager : public QObject
{
    Q_OBJECT

public:
    MetadataManager(bool insecure, QObject *parent = nullptr);
    ~MetadataManager() override;

    void getMetadata(const QString &version);

Q_SIGNALS:
    void finished(const QHash<Enums::Method, QString> &versions);
    void error(Enums::UpdateError error, const QString &details);

private:
    bool m_insecure;
};

} // namespace Kestrune

#endif // KESTRUNE_METADATAMANAGER_H
