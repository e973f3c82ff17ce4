#include "ssu.h"

#include "atomicfile.h"

#include <QDebug>

namespace {
const QString HeadersPath = QStringLiteral("/etc/ssu/headers.json");
}

Ssu::Ssu(QObject *parent)
    : QObject(parent)
{
}

void Ssu::setExtraHeaders(const QString &json)
{
    // The update daemon reads the file before every request, so it must
    // never see it half written: write a new file and rename it over. The
    // file is UTF-8 whatever the daemon's locale.
    QString error;
    if (!AtomicFile::write(HeadersPath, json.toUtf8(), &error)) {
        qWarning() << "Could not write" << HeadersPath << error;
        sendErrorReply(QDBusError::Failed, QStringLiteral("Could not write the extra headers file"));
    }
}
