/*
 * Runs a Service in this process whose manager factory hands every creation to TestManagerFactory,
 * so that tests emit the managers' signals themselves. restart drops the old Service with its
 * Error spy and builds both anew, as a new daemon start would. offer and preparePackage emit a
 * finished check and a finished preparation. cachedRecord reads back what the Service wrote to its
 * cache.
 */
#include "servicefixture.h"

#include "metadata/metadatamanager.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

using namespace Kestrune;

ServiceFixture::ServiceFixture()
{
    Enums::registerTypes();
    // Without this, a cache file left from an earlier run would be read by the first Service.
    QFile::remove(cacheFile());
    restart();
}

ServiceFixture::~ServiceFixture()
{
    stop();
    QFile::remove(cacheFile());
}

void ServiceFixture::restart()
{
    stop();
    m_service = std::make_unique<Service>(false, false, nullptr,
                                          [this](Enums::Method method, bool insecure, qint64 size, QObject *parent) {
                                              return factory.create(method, insecure, size, parent);
                                          });
    m_errors = std::make_unique<QSignalSpy>(m_service.get(), &Service::Error);
}

void ServiceFixture::stop()
{
    // The spy watches the Service, so it is destroyed first.
    m_errors.reset();
    m_service.reset();
}

void ServiceFixture::offer(const Versions &versions)
{
    auto *metadata = m_service->findChild<MetadataManager *>();
    QVERIFY(metadata);
    emit metadata->finished(versions);
}

void ServiceFixture::preparePackage(const QString &version, qint64 size, qint64 installSize)
{
    offer({{Enums::Method::PackageUpdate, version}});
    QVERIFY(manager());
    emit manager()->prepareFinished(size, installSize);
    QCOMPARE(m_service->status(), Enums::Status::Idle);
}

QString ServiceFixture::cacheFile()
{
    return QStringLiteral("/home/.system-updates/os-info.json");
}

QJsonObject ServiceFixture::cachedRecord(Enums::Method method)
{
    QFile file(cacheFile());
    if (!file.open(QIODevice::ReadOnly))
        return QJsonObject();
    // A missing file, invalid JSON or a top level that is not an object all give an empty array,
    // and so an empty result. The first entry with a matching method wins.
    const QJsonArray methods =
        QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("methods")).toArray();
    for (const QJsonValue &entry : methods) {
        if (entry.toObject().value(QStringLiteral("method")).toInt() == int(method))
            return entry.toObject().value(QStringLiteral("info")).toObject();
    }
    return QJsonObject();
}
