#include "inflatethread.h"

namespace Kestrune {
namespace ResetUpdates {

namespace {

// Four pieces of 1 MiB: enough for the decoder to stay ahead while a piece
// is written, little enough to leave the page cache to the images.
constexpr int PieceCount = 4;
constexpr size_t PieceSize = 1024 * 1024;

} // namespace

InflateThread::InflateThread() = default;

InflateThread::~InflateThread()
{
    stop();
}

bool InflateThread::open(const QString &fileName)
{
    if (m_thread.joinable()) {
        m_error = QStringLiteral("%1: already open").arg(fileName);
        return false;
    }
    if (!m_gzip.open(fileName)) {
        m_error = m_gzip.errorString();
        return false;
    }
    m_pieces.resize(PieceCount);
    for (int i = 0; i < PieceCount; ++i) {
        m_pieces[size_t(i)].data.resize(PieceSize);
        m_free.push_back(i);
    }
    m_thread = std::thread([this] { decode(); });
    return true;
}

void InflateThread::decode()
{
    for (;;) {
        int index = -1;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait(lock, [this] { return m_stopping || !m_free.empty(); });
            if (m_stopping)
                return;
            index = m_free.front();
            m_free.pop_front();
        }
        // Only this thread touches the reader and a piece taken off the
        // free list, so inflating needs no lock.
        Piece &piece = m_pieces[size_t(index)];
        piece.size = m_gzip.read(piece.data.data(), qint64(piece.data.size()));
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (piece.size < 0)
                m_decodeError = m_gzip.errorString();
            m_filled.push_back(index);
        }
        m_changed.notify_all();
        if (piece.size <= 0)
            return;
    }
}

qint64 InflateThread::next(const uint8_t **data)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_ended)
        return m_endResult;
    if (!m_thread.joinable()) {
        m_error = QStringLiteral("not open");
        return -1;
    }
    if (m_held >= 0) {
        m_free.push_back(m_held);
        m_held = -1;
        m_changed.notify_all();
    }
    m_changed.wait(lock, [this] { return !m_filled.empty(); });
    const int index = m_filled.front();
    m_filled.pop_front();
    const Piece &piece = m_pieces[size_t(index)];
    if (piece.size <= 0) {
        m_ended = true;
        m_endResult = piece.size < 0 ? -1 : 0;
        // Only now: the decoder runs ahead, and damage further on must not
        // be reported as the cause of a failure that came before it.
        if (piece.size < 0)
            m_error = m_decodeError;
        return m_endResult;
    }
    m_held = index;
    *data = piece.data.data();
    return piece.size;
}

void InflateThread::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

QString InflateThread::errorString() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_error;
}

} // namespace ResetUpdates
} // namespace Kestrune
