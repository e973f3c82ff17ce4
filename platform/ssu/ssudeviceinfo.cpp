/*
 * Returns the model given at construction, or else the top-level model key of board.ini, read anew
 * on each call; it is empty when neither exists.
 */
#include "ssudeviceinfo.h"
#include "ssusettings.h"

#include <QSettings>

SsuDeviceInfo::SsuDeviceInfo(const QString &model, QObject *parent)
    : QObject(parent)
    , m_model(model)
{
}

SsuDeviceInfo::~SsuDeviceInfo() = default;

QString SsuDeviceInfo::deviceModel() const
{
    if (!m_model.isEmpty())
        return m_model;
    const QSettings board(SsuSettings::boardFile(), QSettings::IniFormat);
    return board.value(QStringLiteral("model")).toString();
}
