#include "gzipreader.h"
#include "filedescriptor.h"

#include <QFile>

#include <isa-l/igzip_lib.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace Kestrune {
namespace ResetUpdates {

namespace {

// Large enough that reading the compressed file costs few system calls,
// small enough to stay a minor part of the daemon's memory.
constexpr size_t InputSize = 1024 * 1024;

QString inflateError(int result)
{
    switch (result) {
    case ISAL_INCORRECT_CHECKSUM:
        return QStringLiteral("CRC or length of the decompressed data does not match the gzip trailer");
    case ISAL_INVALID_WRAPPER:
    case ISAL_UNSUPPORTED_METHOD:
        return QStringLiteral("not a gzip stream");
    case ISAL_NEED_DICT:
        return QStringLiteral("compressed data needs a preset dictionary");
    default:
        return QStringLiteral("corrupt compressed data");
    }
}

} // namespace

GzipReader::GzipReader()
    : m_state(new inflate_state)
{
}

GzipReader::~GzipReader() = default;

bool GzipReader::open(const QString &fileName)
{
    m_fileName = fileName;
    m_file.reset(new FileDescriptor(::open(QFile::encodeName(fileName).constData(), O_RDONLY | O_CLOEXEC)));
    if (!m_file->isValid()) {
        m_error = QStringLiteral("%1: %2").arg(fileName, FileDescriptor::errorText());
        return false;
    }
    ::posix_fadvise(m_file->get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    m_input.resize(InputSize);
    isal_inflate_init(m_state.get());
    m_state->crc_flag = ISAL_GZIP;
    m_memberCount = 1;
    return true;
}

// Inflate reads the header of each member itself but lets reserved flag
// bits pass; gzip and GNU tar refuse such a stream, since a later format
// may give those bits a meaning that changes what follows the header.
bool GzipReader::checkMemberHeader()
{
    constexpr uint32_t FlagOffset = 3;
    constexpr uint8_t ReservedFlags = 0xe0;
    // The header may straddle two reads of the file.
    while (m_state->avail_in <= FlagOffset && !m_inputEnded) {
        if (!readInput(m_state->avail_in))
            return false;
    }
    m_headerChecked = true;
    // A shorter stream is cut off, and one without the magic number is no
    // gzip member: inflate reports both.
    const uint8_t *header = m_state->next_in;
    if (m_state->avail_in > FlagOffset && header[0] == 0x1f && header[1] == 0x8b && (header[FlagOffset] & ReservedFlags)) {
        m_error = QStringLiteral("%1: reserved flag bits are set in the gzip header").arg(m_fileName);
        return false;
    }
    return true;
}

bool GzipReader::refill()
{
    return readInput(0);
}

// Moves the last `kept` unread bytes to the front of the buffer and fills
// the rest from the file.
bool GzipReader::readInput(uint32_t kept)
{
    if (kept > 0)
        ::memmove(m_input.data(), m_state->next_in, kept);
    for (;;) {
        const ssize_t count = ::read(m_file->get(), m_input.data() + kept, m_input.size() - kept);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            m_error = QStringLiteral("%1: %2").arg(m_fileName, FileDescriptor::errorText());
            return false;
        }
        m_inputEnded = count == 0;
        m_state->next_in = m_input.data();
        m_state->avail_in = kept + uint32_t(count);
        return true;
    }
}

// After a member's trailer another member may follow (gzip files may be
// concatenated); anything else after the last trailer is corruption.
bool GzipReader::startNextMember()
{
    if (m_state->avail_in == 0 && !m_inputEnded && !refill())
        return false;
    if (m_state->avail_in == 0) {
        m_streamEnded = true;
        return true;
    }
    uint8_t *const next = m_state->next_in;
    const uint32_t available = m_state->avail_in;
    isal_inflate_reset(m_state.get());
    m_state->crc_flag = ISAL_GZIP;
    ++m_memberCount;
    m_state->next_in = next;
    m_state->avail_in = available;
    m_headerChecked = false;
    return true;
}

qint64 GzipReader::read(uint8_t *data, qint64 size)
{
    if (!m_file || !m_file->isValid())
        return fail(QStringLiteral("not open"));
    if (!m_error.isEmpty())
        return -1;
    qint64 produced = 0;
    while (produced < size && !m_streamEnded) {
        if (m_state->block_state == ISAL_BLOCK_FINISH) {
            if (!startNextMember())
                return -1;
            continue;
        }
        if (m_state->avail_in == 0 && !m_inputEnded && !refill())
            return -1;
        if (!m_headerChecked && !checkMemberHeader())
            return -1;
        m_state->next_out = data + produced;
        m_state->avail_out = uint32_t(qMin<qint64>(size - produced, UINT32_MAX));
        const uint32_t before = m_state->avail_out;
        const int result = isal_inflate(m_state.get());
        if (result == ISAL_INVALID_WRAPPER && m_memberCount > 1)
            return fail(QStringLiteral("%1: unexpected data after the compressed stream").arg(m_fileName));
        if (result != ISAL_DECOMP_OK)
            return fail(QStringLiteral("%1: %2").arg(m_fileName, inflateError(result)));
        const uint32_t made = before - m_state->avail_out;
        produced += made;
        // Without input left, inflate makes no progress short of the
        // trailer: the file was cut off.
        if (made == 0 && m_state->avail_in == 0 && m_inputEnded && m_state->block_state != ISAL_BLOCK_FINISH)
            return fail(QStringLiteral("%1: compressed data ends early").arg(m_fileName));
    }
    return produced;
}

qint64 GzipReader::fail(const QString &error)
{
    m_error = error;
    return -1;
}

QString GzipReader::errorString() const
{
    return m_error;
}

} // namespace ResetUpdates
} // namespace Kestrune
