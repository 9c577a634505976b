/*
 * Splits work between the calling thread and the thread pool. inParallel() halves its index range
 * recursively through alongside(), and isUtf8InPieces() uses it to check large buffers piece by
 * piece.
 */
#include "model/InPieces.h"

#include <QThread>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/ThreadPool.h"

namespace dravo {

void alongside(std::function<void()> side, const std::function<void()>& main)
{
    struct Shared {
        std::atomic<bool> claimed{false};
        std::mutex mutex;
        std::condition_variable finished;
        bool done = false;
        std::function<void()> side;
    };
    // Shared ownership, because the pool job may start after this call has returned; it then finds
    // the claim taken and leaves `side` alone.
    auto shared = std::make_shared<Shared>();
    shared->side = std::move(side);
    startInThreadPool([shared] {
        if (shared->claimed.exchange(true))
            return;
        shared->side();
        std::lock_guard lock(shared->mutex);
        shared->done = true;
        shared->finished.notify_all();
    });
    main();
    // Whoever exchanges first runs `side`, so it runs once.
    if (!shared->claimed.exchange(true)) {
        shared->side();
        return;
    }
    std::unique_lock lock(shared->mutex);
    // The predicate covers a job that finished before the wait began.
    shared->finished.wait(lock, [&] { return shared->done; });
}

void inParallel(int count, const std::function<void(int)>& task)
{
    if (count <= 1) {
        if (count == 1)
            task(0);
        return;
    }
    // For a count of 5, half is 2: this thread takes tasks 0 and 1, the side takes 2 to 4.
    const int half = count / 2;
    alongside([&] { inParallel(count - half, [&](int i) { task(half + i); }); },
              [&] { inParallel(half, task); });
}

bool isUtf8InPieces(QByteArrayView bytes)
{
    // Below this, threads cost more than they save.
    constexpr qsizetype piecesFrom = 1 << 20;
    if (bytes.size() < piecesFrom)
        return bytes.isValidUtf8();
    // Pieces begin at the first byte of a character (never at a
    // continuation byte), so each piece of valid UTF-8 is valid by itself.
    const int pieces = std::clamp(QThread::idealThreadCount(), 2, 8);
    std::vector<qsizetype> starts{0};
    for (int i = 1; i < pieces; ++i) {
        // A start pushed far ahead by continuation bytes may pass the next even split; max() keeps
        // the starts in order, and empty pieces count as valid.
        qsizetype at = std::max(starts.back(), bytes.size() * i / pieces);
        while (at < bytes.size() && (uchar(bytes[at]) & 0xC0) == 0x80)
            ++at;
        starts.push_back(at);
    }
    starts.push_back(bytes.size());
    // Not vector<bool>, whose packed bits could not be written from several threads at once.
    std::vector<char> valid(std::size_t(pieces), 0);
    inParallel(pieces, [&](int i) {
        valid[std::size_t(i)] = bytes.sliced(starts[i], starts[i + 1] - starts[i]).isValidUtf8();
    });
    return std::find(valid.begin(), valid.end(), 0) == valid.end();
}

}  // namespace dravo
