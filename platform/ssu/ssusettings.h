#ifndef SSUSETTINGS_H
#define SSUSETTINGS_H

#include <QString>

// Where the repository configuration lives on the device. Every file is an
// INI key file; keys outside a [group] belong to the file as a whole.
namespace SsuSettings {

// /etc/ssu: the configuration directory.
QString configDir();
// ssu.ini: release, domain, RnD mode, registration, credentials, TLS
// settings and the user's repository blacklist. setRelease() writes it.
QString ssuFile();
// board.ini: what the board is and which repositories belong to it.
QString boardFile();
// domains.ini: one group per domain with that domain's settings.
QString domainsFile();
// features.d: one key file per installed feature.
QString featuresDir();

} // namespace SsuSettings

#endif // SSUSETTINGS_H
