#include "runtime/Future.h"

#include <deque>
#include <new>

namespace vantor::detail {

namespace {

struct JobQueue {
    std::deque<UniqueFunction<void()>> jobs;
    bool running = false;
};

thread_local JobQueue jobQueue;
thread_local bool eventLoopThread = false;

}  // namespace

void runJob(UniqueFunction<void()> job)
{
    auto& q = jobQueue;
    if (q.running) {
        q.jobs.push_back(std::move(job));
        return;
    }
    // Nothing runs: this job goes first, without a trip through the queue.
    q.running = true;
    job();
    job = nullptr;
    endJobs();
}

namespace {

// Blocks up to kLargestCached bytes, in classes of kClassStep bytes; at most
// kMostPerClass freed blocks of a class wait in a thread's cache (memory held
// for a burst of requests, not for ever more). A block freed on another thread
// than the one that made it joins that thread's cache: all come from operator
// new. Under AddressSanitizer nothing is cached, so a use after free is seen.
constexpr std::size_t kClassStep = 64;
constexpr std::size_t kLargestCached = 1024;
constexpr std::size_t kMostPerClass = 512;
constexpr std::size_t kClasses = kLargestCached / kClassStep;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kCaching = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kCaching = false;
#else
constexpr bool kCaching = true;
#endif
#else
constexpr bool kCaching = true;
#endif

struct FreeBlock {
    FreeBlock* next;
};

// Plain data, so that it stays usable while the thread's other objects are
// destroyed at its exit; the keeper empties it then and turns it off.
struct BlockCache {
    FreeBlock* heads[kClasses];
    std::size_t counts[kClasses];
    bool closed;
};

thread_local BlockCache blockCache{};

struct BlockCacheKeeper {
    bool active = false;
    ~BlockCacheKeeper()
    {
        blockCache.closed = true;
        for (std::size_t c = 0; c < kClasses; ++c) {
            while (FreeBlock* block = blockCache.heads[c]) {
                blockCache.heads[c] = block->next;
                ::operator delete(block);
            }
            blockCache.counts[c] = 0;
        }
    }
};

thread_local BlockCacheKeeper blockCacheKeeper;

std::size_t classOf(std::size_t size) noexcept
{
    return (size - 1) / kClassStep;
}

}  // namespace

void* allocateStateBlock(std::size_t size)
{
    if (!kCaching || size == 0 || size > kLargestCached)
        return ::operator new(size);
    const std::size_t c = classOf(size);
    auto& cache = blockCache;
    if (FreeBlock* block = cache.heads[c]) {
        cache.heads[c] = block->next;
        --cache.counts[c];
        return block;
    }
    if (!cache.closed)
        blockCacheKeeper.active = true;  // makes sure the keeper exists, to empty the cache at exit
    return ::operator new((c + 1) * kClassStep);
}

void releaseStateBlock(void* block, std::size_t size) noexcept
{
    if (!kCaching || size == 0 || size > kLargestCached)
        return ::operator delete(block);
    const std::size_t c = classOf(size);
    auto& cache = blockCache;
    if (cache.closed || cache.counts[c] >= kMostPerClass)
        return ::operator delete(block);
    blockCacheKeeper.active = true;
    cache.heads[c] = ::new (block) FreeBlock{cache.heads[c]};
    ++cache.counts[c];
}

bool beginJobs() noexcept
{
    auto& q = jobQueue;
    if (q.running)
        return false;
    q.running = true;
    return true;
}

void endJobs()
{
    auto& q = jobQueue;
    while (!q.jobs.empty()) {
        auto next = std::move(q.jobs.front());
        q.jobs.pop_front();
        next();
    }
    q.running = false;
}

bool isEventLoopThread() noexcept
{
    return eventLoopThread;
}

void setEventLoopThread(bool value) noexcept
{
    eventLoopThread = value;
}

}  // namespace vantor::detail
