/*
 * Lists feature names as a flat read-only model: the constructor reads every .ini file in
 * features.d, in name order, into m_names, and rowCount() and data() serve rows from that list.
 */
#include "ssufeaturemodel.h"
#include "ssusettings.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

SsuFeatureModel::SsuFeatureModel(QObject *parent)
    : QAbstractListModel(parent)
{
    const QDir dir(SsuSettings::featuresDir());
    // QDir::Name sorts plain file names, so 10-x.ini comes before 2-x.ini; a numeric prefix needs
    // equal width.
    const QFileInfoList files = dir.entryInfoList({QStringLiteral("*.ini")}, QDir::Files, QDir::Name);
    for (const QFileInfo &file : files) {
        const QSettings feature(file.filePath(), QSettings::IniFormat);
        // A file without a name key names the feature after itself.
        m_names.append(feature.value(QStringLiteral("name"), file.completeBaseName()).toString());
    }
}

SsuFeatureModel::~SsuFeatureModel() = default;

int SsuFeatureModel::count() const
{
    return rowCount();
}

int SsuFeatureModel::rowCount(const QModelIndex &parent) const
{
    // A list model has children only under the invalid root index.
    return parent.isValid() ? 0 : m_names.size();
}

QVariant SsuFeatureModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return QVariant();
    switch (role) {
    case Qt::DisplayRole:
    case Name:
        return m_names.at(index.row());
    default:
        return QVariant();
    }
}

QHash<int, QByteArray> SsuFeatureModel::roleNames() const
{
    return {{Name, QByteArrayLiteral("name")}};
}
