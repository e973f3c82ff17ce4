#include "ssu.h"

#include <QDebug>
#include <QSaveFile>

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
    QSaveFile file(HeadersPath);
    const bool written = file.open(QIODevice::WriteOnly | QIODevice::Text)
            && file.write(json.toUtf8()) != -1
            && file.commit();
    if (!written) {
        qWarning() << "Could not write" << HeadersPath << file.errorString();
        sendErrorReply(QDBusError::Failed, QStringLiteral("Could not write the extra headers file"));
    }
}
