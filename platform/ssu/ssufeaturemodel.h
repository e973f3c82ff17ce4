#ifndef SSUFEATUREMODEL_H
#define SSUFEATUREMODEL_H

#include <QAbstractListModel>
#include <QStringList>

// The features installed on the device, one row each. Every key file in
// /etc/ssu/features.d is a feature; the rows follow the file names, so an
// integrator orders them with a numeric prefix. The directory is read once,
// when the model is created, so the rows never change under a reader.
class SsuFeatureModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Roles {
        Name = Qt::UserRole,
    };
    Q_ENUM(Roles)

    explicit SsuFeatureModel(QObject *parent = nullptr);
    ~SsuFeatureModel() override;

    int count() const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    QStringList m_names;
};

#endif // SSUFEATUREMODEL_H
