#include "runtime/Future.h"

#include <deque>
#include <new>

namespace vantor::detail {

namespace {

// The jobs waiting behind the running one (touched only when there are some).
thread_local std::deque<UniqueFunction<void()>> queuedJobs;
thread_local bool eventLoopThread = false;

}  // namespace

void runJob(UniqueFunction<void()> job)
{
    if (jobState.running) {
        queuedJobs.push_back(std::move(job));
        jobState.queued = true;
        return;
    }
    // Nothing runs: this job goes first, without a trip through the queue.
    jobState.running = true;
    job();
    job = nullptr;
    endJobs();
}

void runQueuedJobs()
{
    auto& jobs = queuedJobs;
    while (!jobs.empty()) {
        auto next = std::move(jobs.front());
        jobs.pop_front();
        next();
    }
    jobState.queued = false;
}

namespace {

// Empties the thread's block cache when the thread ends, and closes it.
struct BlockCacheKeeper {
    bool active = false;
    ~BlockCacheKeeper()
    {
        blockCache.closed = true;
        for (std::size_t c = 0; c < kBlockClasses; ++c) {
            while (FreeBlock* block = blockCache.heads[c]) {
                blockCache.heads[c] = block->next;
                ::operator delete(block);
            }
            blockCache.counts[c] = 0;
        }
    }
};

thread_local BlockCacheKeeper blockCacheKeeper;

}  // namespace

void* allocateBlockSlow(std::size_t size)
{
    if (!kCachingBlocks || size == 0 || size > kLargestCachedBlock)
        return ::operator new(size);
    // A block of its class's full size, so that it serves any size of the class.
    return ::operator new((blockClassOf(size) + 1) * kBlockClassStep);
}

void releaseBlockSlow(void* block, std::size_t size) noexcept
{
    if (!kCachingBlocks || size == 0 || size > kLargestCachedBlock)
        return ::operator delete(block);
    BlockCache& cache = blockCache;
    if (cache.closed || cache.counts[blockClassOf(size)] >= kMostBlocksPerClass)
        return ::operator delete(block);
    // The first block cached on this thread: the keeper empties the cache
    // when the thread ends.
    blockCacheKeeper.active = true;
    cache.kept = true;
    releaseStateBlock(block, size);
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
