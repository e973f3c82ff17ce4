/*
 * Test doubles for update methods: each TestUpdateManager logs one text line per requested
 * operation, and prepare may emit a scripted error before returning. The factory returns null for
 * methods listed as missing and otherwise builds a manager, handing any pending prepare failure to
 * that manager only.
 */
#include "testupdatemanager.h"

using namespace Kestrune;

TestUpdateManager::TestUpdateManager(Enums::Method method, QObject *parent)
    : QObject(parent)
    , m_method(method)
{
}

void TestUpdateManager::prepare(const QString &version)
{
    m_calls << QStringLiteral("prepare ") + version;
    // The error is emitted synchronously inside prepare, after the call is already logged.
    if (!m_prepareFailure.isEmpty())
        emit error(Enums::UpdateError::NetworkError, m_prepareFailure);
}

void TestUpdateManager::download(const QString &version)
{
    m_calls << QStringLiteral("download ") + version;
}

void TestUpdateManager::downloadVendorData(const QString &url)
{
    m_calls << QStringLiteral("downloadVendorData ") + url;
}

void TestUpdateManager::cancelDownload()
{
    m_calls << QStringLiteral("cancelDownload");
}

void TestUpdateManager::install(const QString &version, bool reboot)
{
    m_calls << QStringLiteral("install ") + version + (reboot ? QStringLiteral(" reboot") : QString());
}

QObject *TestManagerFactory::create(Enums::Method method, bool insecure, qint64 downloadSize, QObject *parent)
{
    Q_UNUSED(insecure)
    if (missing.contains(method))
        return nullptr;
    lastDownloadSize = downloadSize;
    auto *manager = new TestUpdateManager(method, parent);
    // Clearing here makes the failure apply once, so a later manager prepares normally.
    if (!failNextPrepare.isEmpty()) {
        manager->failPrepareWith(failNextPrepare);
        failNextPrepare.clear();
    }
    m_last = manager;
    ++m_created;
    return manager;
}
