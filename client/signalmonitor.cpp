/*
 * Turns each signal of the update daemon into an Entry and prints the entries strictly in arrival
 * order. onSignal fills an entry's JSON fields and its text for people. A property change signal
 * leaves its entry not ready until PropertyReader returns the value. printReady drains the queue
 * from its head only while the first entry is ready, so later signals wait behind an unanswered
 * read. start subscribes to every signal of the interface and, unless announcing is off, sends a
 * bus round trip before saying so.
 */
#include "signalmonitor.h"

#include "enums.h"
#include "format.h"
#include "kestrunename.h"
#include "propertyreader.h"
#include "statussnapshot.h"

#include <QDBusArgument>
#include <QDBusPendingCallWatcher>
#include <QJsonDocument>
#include <QTextStream>

namespace {

// Ends the name of each per-property change signal; "statusChanged", for example, names the
// property "status".
const QLatin1String ChangedSuffix("Changed");

// Stays UnknownError unless the argument arrives as a marshalled structure, so a plain variant
// reports UnknownError's number.
int readErrorCode(const QVariant &value)
{
    Kestrune::Enums::UpdateError error = Kestrune::Enums::UpdateError::UnknownError;
    if (value.userType() == qMetaTypeId<QDBusArgument>())
        qvariant_cast<QDBusArgument>(value) >> error;
    return static_cast<int>(error);
}

} // namespace

SignalMonitor::SignalMonitor(const QDBusConnection &connection, QTextStream &out, QTextStream &err, bool json,
                             QObject *parent)
    : QObject(parent)
    , m_connection(connection)
    , m_out(out)
    , m_err(err)
    , m_json(json)
    , m_reader(new PropertyReader(connection, this))
{
}

bool SignalMonitor::start()
{
    // The empty signal name subscribes to every signal of the interface, so onSignal has to sort
    // them by member name.
    if (!m_connection.connect(KestruneName::service(), KestruneName::path(), KestruneName::interface(), QString(),
                              this, SLOT(onSignal(QDBusMessage)))) {
        m_err << "kestrunectl: cannot subscribe to the update daemon's signals: "
              << m_connection.lastError().message() << '\n';
        return false;
    }
    // With announcing off there is nothing to wait for, so the round trip is skipped.
    if (!m_announced)
        return true;
    // The bus handles one client's messages in order: once it answers this
    // call, the subscription sent before is in place.
    const QDBusMessage roundTrip = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId"));
    auto *watcher = new QDBusPendingCallWatcher(m_connection.asyncCall(roundTrip), this);
    // Any answer proves the ordering, so the reply, even an error reply, is not examined; the
    // watcher is freed here.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        m_err << "Monitoring " << KestruneName::service() << "; Ctrl-C ends.\n";
        m_err.flush();
    });
    return true;
}

void SignalMonitor::onSignal(const QDBusMessage &message)
{
    // Shared because the property-read callback keeps the entry while the queue holds it too.
    auto entry = std::make_shared<Entry>();
    entry->time = QDateTime::currentDateTime();
    const QString name = message.member();
    const QVariantList arguments = message.arguments();
    entry->fields.insert(QStringLiteral("signal"), name);
    // Ready by default; only change signals wait for a read.
    entry->ready = true;

    // The argument count is checked, so a signal of this name carrying other arguments falls
    // through to the generic branch.
    if (name == QLatin1String("Error") && arguments.size() == 2) {
        const int code = readErrorCode(arguments.at(0));
        const QString details = arguments.at(1).toString();
        entry->fields.insert(QStringLiteral("error"), Format::errorName(code));
        entry->fields.insert(QStringLiteral("code"), code);
        entry->fields.insert(QStringLiteral("details"), details);
        entry->text = QStringLiteral("%1: %2").arg(Format::errorName(code), details);
    } else if (name == QLatin1String("DownloadProgress") && arguments.size() == 1) {
        const int progress = arguments.at(0).toInt();
        entry->fields.insert(QStringLiteral("progress"), progress);
        entry->text = QStringLiteral("%1%").arg(progress);
    } else if (name.endsWith(ChangedSuffix)
               && StatusSnapshot::propertyNames().contains(name.chopped(ChangedSuffix.size()))) {
        const QString property = name.chopped(ChangedSuffix.size());
        entry->fields.insert(QStringLiteral("property"), property);
        // Not ready, so printReady stops at this entry and every later signal queues behind it
        // until the value arrives.
        entry->ready = false;
        // Asked of the instance that sent the signal, so that a daemon that
        // has quit meanwhile is not started again just to be asked.
        m_reader->get(
            property,
            [this, entry, property](const QVariant &value) {
                entry->fields.insert(QStringLiteral("value"), StatusSnapshot::jsonValue(property, value));
                entry->text = QStringLiteral("%1: %2").arg(property, StatusSnapshot::displayValue(property, value));
                entry->ready = true;
                // The entry may not be at the head yet; then it is printed once the entries before
                // it are ready.
                printReady();
            },
            message.service());
    } else {
        // Arguments joined by spaces; an argument with no string conversion contributes an empty
        // string.
        QStringList texts;
        for (const QVariant &argument : arguments)
            texts.append(argument.toString());
        entry->text = texts.join(QLatin1Char(' '));
    }
    m_entries.append(entry);
    printReady();
}

void SignalMonitor::printReady()
{
    // Stops at the first entry not ready. With [statusChanged waiting, Error ready] nothing prints
    // until the status read returns, then both print.
    while (!m_entries.isEmpty() && m_entries.constFirst()->ready) {
        const std::shared_ptr<Entry> entry = m_entries.takeFirst();
        if (m_json) {
            QJsonObject object = entry->fields;
            // The time is the arrival time taken in onSignal, not the time of printing.
            object.insert(QStringLiteral("time"), Format::isoTime(entry->time.toMSecsSinceEpoch()));
            m_out << QJsonDocument(object).toJson(QJsonDocument::Compact) << '\n';
        } else {
            m_out << entry->time.toString(QStringLiteral("HH:mm:ss.zzz")) << ' '
                  << entry->fields.value(QStringLiteral("signal")).toString();
            if (!entry->text.isEmpty())
                m_out << ' ' << entry->text;
            m_out << '\n';
        }
    }
    // Flushed after each batch, so output sent to a pipe appears as the signals come.
    m_out.flush();
}
