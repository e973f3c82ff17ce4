#ifndef KESTRUNE_INFLATETHREAD_H
#define KESTRUNE_INFLATETHREAD_H

#include "gzipreader.h"

#include <QString>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace Kestrune {
namespace ResetUpdates {

// Decompresses a gzip file on a thread of its own, a few pieces ahead of
// the reader, so that inflating the next piece and writing the last one out
// happen at the same time rather than taking turns on one core. The pieces
// are a fixed pool: memory stays the same whatever the size of the archive,
// and the decoder waits whenever the reader falls behind.
class InflateThread
{
public:
    InflateThread();
    // Stops the decoder, also in the middle of the stream.
    ~InflateThread();
    InflateThread(const InflateThread &) = delete;
    InflateThread &operator=(const InflateThread &) = delete;

    // Opens the file and starts decoding.
    bool open(const QString &fileName);

    // The next piece of decompressed data, valid until the next call.
    // Returns its size, 0 once the whole stream was read and verified, or -1
    // on an error; the call blocks until the decoder got that far.
    qint64 next(const uint8_t **data);

    // Why open() failed, or why next() returned -1.
    QString errorString() const;

private:
    struct Piece {
        std::vector<uint8_t> data;
        qint64 size = 0;
    };

    void decode();
    void stop();

    GzipReader m_gzip;
    std::vector<Piece> m_pieces;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<int> m_filled;
    std::deque<int> m_free;
    // The piece the reader holds, -1 when none.
    int m_held = -1;
    bool m_stopping = false;
    // Set by the reader once the decoder reported the end or an error.
    bool m_ended = false;
    qint64 m_endResult = 0;
    QString m_error;
    QString m_decodeError;
};

} // namespace ResetUpdates
} // namespace Kestrune

#endif // KESTRUNE_INFLATETHREAD_H
