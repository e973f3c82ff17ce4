#include "metadatamanager.h"

namespace Kestrune {

MetadataManager::MetadataManager(bool insecure, QObject *parent)
    : QObject(parent)
    , m_insecure(insecure)
{
}

MetadataManager::~MetadataManager() = default;

void MetadataManager::getMetadata(const QString &version)
{
    Q_UNUSED(version)
    QMetaObject::invokeMethod(this, [this] {
        emit error(Enums::UpdateError::SsuError, QStringLiteral("Invalid ssu domain configuration: releaseDomain is empty"));
    }, Qt::QueuedConnection);
}

} // namespace Kestrune
