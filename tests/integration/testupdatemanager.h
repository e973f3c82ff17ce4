#ifndef TESTUPDATEMANAGER_H
#define TESTUPDATEMANAGER_H

#include "updatemanager.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

// Scripted update method: records every operation it is asked for and lets
// the test answer with the manager's signals. An error can be scripted to
// be emitted from inside prepare, as a real method may do.
class TestUpdateManager : public QObject, public Kestrune::UpdateManager
{
    Q_OBJECT
    Q_INTERFACES(Kestrune::UpdateManager)

public:
    explicit TestUpdateManager(Kestrune::Enums::Method method, QObject *parent = nullptr);

    void prepare(const QString &version) override;
    void download(const QString &version) override;
    void downloadVendorData(const QString &url) override;
    void cancelDownload() override;
    void install(const QString &version, bool reboot) override;

    Kestrune::Enums::Method method() const { return m_method; }
    // "prepare 4.1", "download 4.1", "install 4.1 reboot", ...
    QStringList calls() const { return m_calls; }
    void failPrepareWith(const QString &details) { m_prepareFailure = details; }

Q_SIGNALS:
    void prepareFinished(qint64 downloadSize, qint64 installSize) override;
    void downloadProgress(int progress, qint64 bytes) override;
    void downloadFinished() override;
    void downloadCancelled() override;
    void downloadVendorDataFinished() override;
    void downloadVendorDataCancelled() override;
    void installFinished() override;
    void packagesToRemove(QStringList packages) override;
    void error(Kestrune::Enums::UpdateError error, QString details) override;

private:
    Kestrune::Enums::Method m_method;
    QStringList m_calls;
    QString m_prepareFailure;
};

// Creates test managers for the Service and remembers the last one.
class TestManagerFactory
{
public:
    QObject *create(Kestrune::Enums::Method method, bool insecure, qint64 downloadSize, QObject *parent);
    TestUpdateManager *last() const { return m_last; }
    int created() const { return m_created; }
    // Methods for which no class exists.
    QList<Kestrune::Enums::Method> missing;
    QString failNextPrepare;
    qint64 lastDownloadSize = 0;

private:
    QPointer<TestUpdateManager> m_last;
    int m_created = 0;
};

#endif // TESTUPDATEMANAGER_H
