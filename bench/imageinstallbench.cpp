// The install benchmarks' driver: unpacks an image archive or flashes vendor
// data the way the reset install does, in a process of its own so that its
// time and peak memory can be measured alone.
//
//   imageinstallbench unpack ARCHIVE DIR             the daemon's way (ISA-L + libarchive)
//   imageinstallbench unpack-verified ARCHIVE DIR KEYS VERSION MODEL FEATURES
//                                                    the same after the daemon's check of the
//                                                    archive against ARCHIVE's release.json
//   imageinstallbench unpack-libarchive ARCHIVE DIR  libarchive with its own zlib inflate
//   imageinstallbench unpack-karchive ARCHIVE DIR    KArchive's KTar
//   imageinstallbench flash FILE DEVICE              the daemon's vendor data writer
//
// The two alternatives are the candidates the daemon's way was chosen
// against; like it they write every top-level regular file into DIR and
// sync it.

#include "imagearchive.h"
#include "imageverifier.h"
#include "partitionwriter.h"
#include "releasekeys.h"

#include <KTar>
#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include <archive.h>
#include <archive_entry.h>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

using Kestrune::ResetUpdates::ImageArchive;
using Kestrune::ResetUpdates::ImageVerifier;
using Kestrune::ResetUpdates::ReleaseKeys;
using Kestrune::ResetUpdates::PartitionWriter;

namespace {

bool unpack(const QString &archive, const QString &dir)
{
    ImageArchive image(archive);
    if (!image.open() || !image.extractTopLevelFiles([&dir](const QString &) { return dir; })) {
        qCritical().noquote() << image.failedEntry() << image.errorString();
        return false;
    }
    return true;
}

// The manifest and its signature lie beside the archive, as the release
// server publishes them.
bool unpackVerified(const QStringList &arguments)
{
    const QString &archive = arguments.at(2);
    const QString directory = QFileInfo(archive).absolutePath();
    QString error;
    const ImageVerifier::Result result = ImageVerifier::verify(
        archive, directory + QStringLiteral("/release.json"), directory + QStringLiteral("/release.json.sig"),
        ReleaseKeys::load(arguments.at(4)), arguments.at(5), arguments.at(6), arguments.at(7), &error);
    if (result != ImageVerifier::Result::Verified) {
        qCritical().noquote() << "not verified:" << error;
        return false;
    }
    return unpack(archive, arguments.at(3));
}

bool syncFile(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC);
    const bool synced = fd >= 0 && ::fdatasync(fd) == 0;
    if (fd >= 0)
        ::close(fd);
    return synced;
}

bool unpackWithLibarchive(const QString &archive, const QString &dir)
{
    struct archive *reader = archive_read_new();
    archive_read_support_filter_gzip(reader);
    archive_read_support_format_tar(reader);
    bool ok = archive_read_open_filename(reader, QFile::encodeName(archive).constData(), 1024 * 1024) == ARCHIVE_OK;
    archive_entry *entry = nullptr;
    int header = ARCHIVE_OK;
    while (ok && (header = archive_read_next_header(reader, &entry)) == ARCHIVE_OK) {
        QString name = QFile::decodeName(archive_entry_pathname(entry));
        if (name.startsWith(QLatin1String("./")))
            name.remove(0, 2);
        if (archive_entry_filetype(entry) != AE_IFREG || name.contains(QLatin1Char('/')))
            continue;
        const QString path = dir + QLatin1Char('/') + name;
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ok = fd >= 0 && archive_read_data_into_fd(reader, fd) == ARCHIVE_OK && ::fdatasync(fd) == 0;
        if (fd >= 0)
            ::close(fd);
    }
    ok = ok && header == ARCHIVE_EOF;
    if (!ok)
        qCritical() << archive_error_string(reader);
    archive_read_free(reader);
    return ok;
}

bool unpackWithKArchive(const QString &archive, const QString &dir)
{
    KTar tar(archive);
    if (!tar.open(QIODevice::ReadOnly)) {
        qCritical() << tar.errorString();
        return false;
    }
    const KArchiveDirectory *top = tar.directory();
    for (const QString &name : top->entries()) {
        const KArchiveEntry *entry = top->entry(name);
        if (!entry || !entry->isFile())
            continue;
        if (!static_cast<const KArchiveFile *>(entry)->copyTo(dir) || !syncFile(dir + QLatin1Char('/') + name)) {
            qCritical() << "copy of" << name << "failed:" << tar.errorString();
            return false;
        }
    }
    return true;
}

bool flash(const QString &file, const QString &device)
{
    const Kestrune::Failure failure = PartitionWriter::write(file, device);
    if (failure.isFailure()) {
        qCritical().noquote() << failure.context();
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() == 8 && arguments.at(1) == QLatin1String("unpack-verified"))
        return unpackVerified(arguments) ? 0 : 1;
    if (arguments.size() != 4) {
        std::fputs("usage: imageinstallbench unpack|unpack-libarchive|unpack-karchive ARCHIVE DIR\n"
                   "       imageinstallbench unpack-verified ARCHIVE DIR KEYS VERSION MODEL FEATURES\n"
                   "       imageinstallbench flash FILE DEVICE\n",
                   stderr);
        return 2;
    }
    const QString &mode = arguments.at(1);
    bool ok = false;
    if (mode == QLatin1String("unpack"))
        ok = unpack(arguments.at(2), arguments.at(3));
    else if (mode == QLatin1String("unpack-libarchive"))
        ok = unpackWithLibarchive(arguments.at(2), arguments.at(3));
    else if (mode == QLatin1String("unpack-karchive"))
        ok = unpackWithKArchive(arguments.at(2), arguments.at(3));
    else if (mode == QLatin1String("flash"))
        ok = flash(arguments.at(2), arguments.at(3));
    else
        return 2;
    return ok ? 0 : 1;
}
