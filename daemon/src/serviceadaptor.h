/*
 * Declares ServiceAdaptor, a QDBusAbstractAdaptor child of a Service that publishes the same
 * kovra.Kestrune interface. That interface has fifteen read-only properties, six methods and
 * seventeen signals. The introspection data is written out by hand. In it the enum types travel as
 * a one-int structure "(i)", the method list as an array of those, and the sizes and lastChecked
 * as signed 64-bit "x". The properties have only READ accessors, matching access="read". Each
 * getter reads the Service property of the same name and each slot calls the Service slot of the
 * same name, so the adaptor holds no state of its own.
 */
#ifndef KESTRUNE_SERVICEADAPTOR_H
#define KESTRUNE_SERVICEADAPTOR_H

#include "enums.h"

#include <QDBusAbstractAdaptor>
#include <QStringList>

namespace Kestrune {

class Service;

// Adaptor form of the "kovra.Kestrune" interface. The daemon registers the
// Service itself without adaptors, so the bus sees the Service's own
// interface; the adaptor describes the same members for tools that generate
// proxies from it.
class ServiceAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "kovra.Kestrune")
    Q_CLASSINFO("D-Bus Introspection", ""
"  <interface name=\"kovra.Kestrune\">\n"
"    <property name=\"status\" type=\"(i)\" access=\"read\"/>\n"
"    <property name=\"method\" type=\"(i)\" access=\"read\"/>\n"
"    <property name=\"version\" type=\"s\" access=\"read\"/>\n"
"    <property name=\"supportedMethods\" type=\"a(i)\" access=\"read\"/>\n"
"    <property name=\"codeName\" type=\"s\" access=\"read\"/>\n"
"    <property name=\"cover\" type=\"s\" access=\"read\"/>\n"
"    <property name=\"summary\" type=\"s\" access=\"read\"/>\n"
"    <property name=\"website\" type=\"s\" access=\"read\"/>\n"
"    <property name=\"packagesToRemove\" type=\"as\" access=\"read\"/>\n"
"    <property name=\"size\" type=\"x\" access=\"read\"/>\n"
"    <property name=\"downloadedSize\" type=\"x\" access=\"read\"/>\n"
"    <property name=\"isDownloaded\" type=\"b\" access=\"read\"/>\n"
"    <property name=\"vendorDataUrl\" type=\"s\" access=\"read\"/>\n"
"    <property name=\"isVendorDataDownloaded\" type=\"b\" access=\"read\"/>\n"
"    <property name=\"lastChecked\" type=\"x\" access=\"read\"/>\n"
"    <signal name=\"Error\"><arg name=\"error\" type=\"(i)\"/><arg name=\"details\" type=\"s\"/></signal>\n"
"    <signal name=\"DownloadProgress\"><arg name=\"progress\" type=\"i\"/></signal>\n"
"    <signal name=\"statusChanged\"/>\n"
"    <signal name=\"methodChanged\"/>\n"
"    <signal name=\"versionChanged\"/>\n"
"    <signal name=\"supportedMethodsChanged\"/>\n"
"    <signal name=\"codeNameChanged\"/>\n"
"    <signal name=\"coverChanged\"/>\n"
"    <signal name=\"summaryChanged\"/>\n"
"    <signal name=\"websiteChanged\"/>\n"
"    <signal name=\"packagesToRemoveChanged\"/>\n"
"    <signal name=\"sizeChanged\"/>\n"
"    <signal name=\"downloadedSizeChanged\"/>\n"
"    <signal name=\"isDownloadedChanged\"/>\n"
"    <signal name=\"vendorDataUrlChanged\"/>\n"
"    <signal name=\"isVendorDataDownloadedChanged\"/>\n"
"    <signal name=\"lastCheckedChanged\"/>\n"
"    <method name=\"Check\"><arg name=\"version\" type=\"s\" direction=\"in\"/><arg name=\"forceRefresh\" type=\"b\" direction=\"in\"/></method>\n"
"    <method name=\"SetMethod\"><arg name=\"method\" type=\"(i)\" direction=\"in\"/></method>\n"
"    <method name=\"Download\"/>\n"
"    <method name=\"DownloadVendorData\"><arg name=\"url\" type=\"s\" direction=\"in\"/></method>\n"
"    <method name=\"CancelDownload\"/>\n"
"    <method name=\"Install\"><arg name=\"reboot\" type=\"b\" direction=\"in\"/></method>\n"
"  </interface>\n"
"")

    Q_PROPERTY(Kestrune::Enums::Status status READ status)
    Q_PROPERTY(Kestrune::Enums::Method method READ method)
    Q_PROPERTY(QString version READ version)
    Q_PROPERTY(Kestrune::MethodList supportedMethods READ supportedMethods)
    Q_PROPERTY(QString codeName READ codeName)
    Q_PROPERTY(QString cover READ cover)
    Q_PROPERTY(QString summary READ summary)
    Q_PROPERTY(QString website READ website)
    Q_PROPERTY(QStringList packagesToRemove READ packagesToRemove)
    Q_PROPERTY(qint64 size READ size)
    Q_PROPERTY(qint64 downloadedSize READ downloadedSize)
    Q_PROPERTY(bool isDownloaded READ isDownloaded)
    Q_PROPERTY(QString vendorDataUrl READ vendorDataUrl)
    Q_PROPERTY(bool isVendorDataDownloaded READ isVendorDataDownloaded)
    Q_PROPERTY(qint64 lastChecked READ lastChecked)

public:
    // The parent must be a Service, because service() casts parent() to one without checking.
    explicit ServiceAdaptor(Service *parent);
    ~ServiceAdaptor() override;

    // Each getter looks up the parent's property by its name string. If a Service property is
    // renamed without changing the string here, the getter gives an empty value.
    Kestrune::Enums::Status status() const;
    Kestrune::Enums::Method method() const;
    QString version() const;
    Kestrune::MethodList supportedMethods() const;
    QString codeName() const;
    QString cover() const;
    QString summary() const;
    QString website() const;
    QStringList packagesToRemove() const;
    qint64 size() const;
    qint64 downloadedSize() const;
    bool isDownloaded() const;
    QString vendorDataUrl() const;
    bool isVendorDataDownloaded() const;
    qint64 lastChecked() const;

public Q_SLOTS:
    // These slots add no checks and return nothing. All handling, including refusals, happens in
    // Service.
    void Check(const QString &version, bool forceRefresh);
    void SetMethod(Kestrune::Enums::Method method);
    void Download();
    void DownloadVendorData(const QString &url);
    void CancelDownload();
    void Install(bool reboot);

Q_SIGNALS:
    // No code here emits these signals. With auto-relay on, each one fires when the Service signal
    // with the same signature does, so the parameter lists must stay identical to the Service's.
    void Error(Kestrune::Enums::UpdateError error, const QString &details);
    void DownloadProgress(int progress);
    void statusChanged();
    void methodChanged();
    void versionChanged();
    void supportedMethodsChanged();
    void codeNameChanged();
    void coverChanged();
    void summaryChanged();
    void websiteChanged();
    void packagesToRemoveChanged();
    void sizeChanged();
    void downloadedSizeChanged();
    void isDownloadedChanged();
    void vendorDataUrlChanged();
    void isVendorDataDownloadedChanged();
    void lastCheckedChanged();

private:
    // It is defined only in serviceadaptor.cpp, so only that file can instantiate it.
    template<typename T>
    T read(const char *name) const;

    Service *service() const;
};

} // namespace Kestrune

#endif // KESTRUNE_SERVICEADAPTOR_H
