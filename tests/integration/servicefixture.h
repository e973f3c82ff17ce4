#ifndef SERVICEFIXTURE_H
#define SERVICEFIXTURE_H

#include "service.h"
#include "testupdatemanager.h"

#include <QJsonObject>
#include <QSignalSpy>

#include <memory>

// An in-process Service whose update methods are scripted test managers.
class ServiceFixture
{
public:
    ServiceFixture();
    ~ServiceFixture();

    // Constructs the Service anew (as a restarted daemon would).
    void restart();
    void stop();

    Kestrune::Service *service() const { return m_service.get(); }
    TestUpdateManager *manager() const { return factory.last(); }
    QSignalSpy &errors() const { return *m_errors; }

    // Answers a check with the given versions.
    void offer(const Kestrune::Versions &versions);
    // Offers the package method and lets its preparation finish.
    void preparePackage(const QString &version, qint64 size, qint64 installSize = 0);

    static QString cacheFile();
    static QJsonObject cachedRecord(Kestrune::Enums::Method method);

    TestManagerFactory factory;

private:
    std::unique_ptr<Kestrune::Service> m_service;
    std::unique_ptr<QSignalSpy> m_errors;
};

#endif // SERVICEFIXTURE_H
