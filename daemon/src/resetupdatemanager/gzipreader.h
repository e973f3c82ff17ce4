#ifndef KESTRUNE_GZIPREADER_H
#define KESTRUNE_GZIPREADER_H

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

struct inflate_state;

namespace Kestrune {
namespace ResetUpdates {

class FileDescriptor;

// Decompresses a gzip file front to back in one pass, with ISA-L's inflate.
// Every member's CRC32 and length are checked against its trailer, so a
// stream that ends early, carries a flipped byte, sets reserved header flags
// or is followed by anything but another gzip member is an error, never a
// short success.
class GzipReader
{
public:
    GzipReader();
    ~GzipReader();
    GzipReader(const GzipReader &) = delete;
    GzipReader &operator=(const GzipReader &) = delete;

    bool open(const QString &fileName);

    // Fills up to size bytes of data. Returns the number of bytes, 0 once
    // the whole stream has been read and verified, or -1 on an error.
    qint64 read(uint8_t *data, qint64 size);

    QString errorString() const;

private:
    bool refill();
    bool readInput(uint32_t kept);
    bool startNextMember();
    bool checkMemberHeader();
    qint64 fail(const QString &error);

    std::unique_ptr<FileDescriptor> m_file;
    QString m_fileName;
    std::unique_ptr<inflate_state> m_state;
    std::vector<uint8_t> m_input;
    bool m_inputEnded = false;
    bool m_streamEnded = false;
    int m_memberCount = 0;
    bool m_headerChecked = false;
    QString m_error;
};

} // namespace ResetUpdates
} // namespace Kestrune

#endif // KESTRUNE_GZIPREADER_H
