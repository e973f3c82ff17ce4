/*
 * Implements the adaptor as a thin relay over its parent Service. Property getters read the
 * Service's properties by name through QObject::property, and bus methods call the Service's slots
 * directly. Signals pass through Qt's automatic relaying. No state is kept here, so every answer
 * reflects the Service at the moment of the call.
 */
#include "serviceadaptor.h"

#include "service.h"

namespace Kestrune {

ServiceAdaptor::ServiceAdaptor(Service *parent)
    : QDBusAbstractAdaptor(parent)
{
    // Auto-relay connects each parent signal to the adaptor signal with the same signature. That
    // is how statusChanged, Error and the rest reach the bus without any emit in this class.
    setAutoRelaySignals(true);
}

ServiceAdaptor::~ServiceAdaptor() = default;

Service *ServiceAdaptor::service() const
{
    // The constructor only accepts a Service as parent, and this unchecked cast relies on that.
    return static_cast<Service *>(parent());
}

// Reads the parent's property of the same name; a value that does not
// convert gives the type's empty value.
template<typename T>
T ServiceAdaptor::read(const char *name) const
{
    return qvariant_cast<T>(parent()->property(name));
}

Enums::Status ServiceAdaptor::status() const { return read<Enums::Status>("status"); }
Enums::Method ServiceAdaptor::method() const { return read<Enums::Method>("method"); }
QString ServiceAdaptor::version() const { return read<QString>("version"); }
MethodList ServiceAdaptor::supportedMethods() const { return read<MethodList>("supportedMethods"); }
QString ServiceAdaptor::codeName() const { return read<QString>("codeName"); }
QString ServiceAdaptor::cover() const { return read<QString>("cover"); }
QString ServiceAdaptor::summary() const { return read<QString>("summary"); }
QString ServiceAdaptor::website() const { return read<QString>("website"); }
QStringList ServiceAdaptor::packagesToRemove() const { return read<QStringList>("packagesToRemove"); }
qint64 ServiceAdaptor::size() const { return read<qint64>("size"); }
qint64 ServiceAdaptor::downloadedSize() const { return read<qint64>("downloadedSize"); }
bool ServiceAdaptor::isDownloaded() const { return read<bool>("isDownloaded"); }
QString ServiceAdaptor::vendorDataUrl() const { return read<QString>("vendorDataUrl"); }
bool ServiceAdaptor::isVendorDataDownloaded() const { return read<bool>("isVendorDataDownloaded"); }
qint64 ServiceAdaptor::lastChecked() const { return read<qint64>("lastChecked"); }

void ServiceAdaptor::Check(const QString &version, bool forceRefresh) { service()->Check(version, forceRefresh); }
void ServiceAdaptor::SetMethod(Enums::Method method) { service()->SetMethod(method); }
void ServiceAdaptor::Download() { service()->Download(); }
void ServiceAdaptor::DownloadVendorData(const QString &url) { service()->DownloadVendorData(url); }
void ServiceAdaptor::CancelDownload() { service()->CancelDownload(); }
void ServiceAdaptor::Install(bool reboot) { service()->Install(reboot); }

} // namespace Kestrune
