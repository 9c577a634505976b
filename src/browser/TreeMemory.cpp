#include "browser/TreeMemory.h"

#include <atomic>
#include <mutex>
#include <cstdint>
#include <cstdlib>
#include <new>

#include <sys/mman.h>
#include <unistd.h>

#include "platform/ThreadPool.h"

namespace dravo::treememory {

void adviseHugePages(void* data, std::size_t bytes)
{
#ifdef MADV_HUGEPAGE
    const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(data) + hugePage - 1) & ~(hugePage - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(hugePage - 1);
    if (end > begin)
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

namespace {

std::size_t hugeRounded(std::size_t bytes)
{
    return (bytes + hugePage - 1) & ~(hugePage - 1);
}

std::atomic<std::size_t> mappedInUse{0};

} // namespace

void* allocate(std::size_t bytes)
{
    if (bytes < hugePage) {
        void* data = std::malloc(std::max<std::size_t>(bytes, 1));
        if (!data)
            throw std::bad_alloc();
        return data;
    }
    // Mapped here rather than by aligned_alloc, which maps a whole extra
    // huge page for the alignment and keeps it with the block.
    const std::size_t length = hugeRounded(bytes);
    void* raw = ::mmap(nullptr, length + hugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        throw std::bad_alloc();
    const auto begin = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (begin + hugePage - 1) & ~(hugePage - 1);
    if (aligned > begin)
        ::munmap(raw, aligned - begin);
    if (const std::size_t tail = begin + length + hugePage - (aligned + length))
        ::munmap(reinterpret_cast<void*>(aligned + length), tail);
    void* data = reinterpret_cast<void*>(aligned);
    mappedInUse.fetch_add(length, std::memory_order_relaxed);
    adviseHugePages(data, length);
    return data;
}

void release(void* data, std::size_t bytes)
{
    if (bytes < hugePage) {
        std::free(data);
        return;
    }
    ::munmap(data, hugeRounded(bytes));
    mappedInUse.fetch_sub(hugeRounded(bytes), std::memory_order_relaxed);
}

namespace {

// From here on a zeroed table gets pages of its own, faulted in by one call:
// its entries land at random places, and a page touched first by a read and
// then by a write faults twice (on a virtual machine each fault can cost
// more than the entries on the page).
constexpr std::size_t populatedFromBytes = std::size_t(64) << 10;

} // namespace

void* allocateZeroed(std::size_t bytes)
{
    if (bytes >= populatedFromBytes) {
        void* data = mapPages(bytes);
#ifdef MADV_POPULATE_WRITE
        ::madvise(data, mappedBytes(bytes), MADV_POPULATE_WRITE); // best effort: faults stay lazy without it
#endif
        return data;
    }
    void* data = std::calloc(1, std::max<std::size_t>(bytes, 1));
    if (!data)
        throw std::bad_alloc();
    return data;
}

void releaseZeroed(void* data, std::size_t bytes)
{
    if (bytes >= populatedFromBytes)
        unmapPages(data, bytes);
    else
        std::free(data);
}

void releaseZeroedElsewhere(void* data, std::size_t bytes)
{
    if (bytes < populatedFromBytes) {
        std::free(data);
        return;
    }
    startInThreadPool([data, bytes] { unmapPages(data, bytes); });
}

std::size_t mappedBytesInUse()
{
    return mappedInUse.load(std::memory_order_relaxed);
}

std::size_t mappedBytes(std::size_t bytes)
{
    static const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
    return (bytes + page - 1) / page * page;
}

void* mapPages(std::size_t bytes)
{
    const std::size_t length = mappedBytes(bytes);
    void* data = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (data == MAP_FAILED)
        throw std::bad_alloc();
    mappedInUse.fetch_add(length, std::memory_order_relaxed);
    adviseHugePages(data, length);
    return data;
}

void* remapPages(void* data, std::size_t oldBytes, std::size_t newBytes)
{
    const std::size_t length = mappedBytes(newBytes);
    void* moved = ::mremap(data, mappedBytes(oldBytes), length, MREMAP_MAYMOVE);
    if (moved == MAP_FAILED)
        throw std::bad_alloc();
    mappedInUse.fetch_add(length, std::memory_order_relaxed);
    mappedInUse.fetch_sub(mappedBytes(oldBytes), std::memory_order_relaxed);
    adviseHugePages(moved, length);
    return moved;
}

void unmapPages(void* data, std::size_t bytes)
{
    ::munmap(data, mappedBytes(bytes));
    mappedInUse.fetch_sub(mappedBytes(bytes), std::memory_order_relaxed);
}

// ---- blocks made ready on a pool thread ----

namespace {


void faultIn(void* data, std::size_t bytes)
{
    // A write per page, not MADV_POPULATE_WRITE: that holds the address
    // space's lock while it clears the pages, and the main thread's own
    // mappings (malloc growing, a table made anew) would wait for it. A page
    // fault locks only this mapping. The memory is fresh: its bytes are zero.
    static const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
    auto* bytesAt = static_cast<volatile char*>(data);
    for (std::size_t at = 0; at < bytes; at += page)
        bytesAt[at] = 0;
}

} // namespace

struct ReadyBlocks::State {
    std::mutex mutex;
    std::vector<void*> ready;
    std::size_t coming = 0;
};

ReadyBlocks::ReadyBlocks(std::size_t bytes, std::size_t ahead)
    : bytes_(bytes), ahead_(ahead), state_(std::make_unique<State>())
{
}

ReadyBlocks::~ReadyBlocks()
{
    // No job holds this any more: what they made and nobody took goes back.
    for (void* block : state_->ready)
        release(block, bytes_);
}

void* ReadyBlocks::take(const std::shared_ptr<ReadyBlocks>& blocks)
{
    void* block = nullptr;
    {
        std::lock_guard lock(blocks->state_->mutex);
        if (!blocks->state_->ready.empty()) {
            block = blocks->state_->ready.back();
            blocks->state_->ready.pop_back();
        }
    }
    fill(blocks);
    return block;
}

void ReadyBlocks::fill(const std::shared_ptr<ReadyBlocks>& blocks)
{
    std::size_t wanted = 0;
    {
        std::lock_guard lock(blocks->state_->mutex);
        const std::size_t have = blocks->state_->ready.size() + blocks->state_->coming;
        wanted = have < blocks->ahead_ ? blocks->ahead_ - have : 0;
        blocks->state_->coming += wanted;
    }
    for (std::size_t i = 0; i < wanted; ++i) {
        startInThreadPool([blocks] {
            void* block = nullptr;
            try {
                block = allocate(blocks->bytes_);
                faultIn(block, blocks->bytes_);
            } catch (const std::bad_alloc&) {
                // The tree maps its block itself then.
            }
            std::lock_guard lock(blocks->state_->mutex);
            --blocks->state_->coming;
            if (block)
                blocks->state_->ready.push_back(block);
        });
    }
}

void ItemPool::addBlock(std::size_t bytes)
{
    const std::size_t most = std::max<std::size_t>(1, hugePage / bytes);
    lastItems_ = lastItems_ == 0 ? 32 : std::min(lastItems_ * 2, most);
    // A full block is one whole huge page.
    const std::size_t blockBytes = lastItems_ == most ? std::max(hugePage, bytes) : lastItems_ * bytes;
    void* ready = nullptr;
    if (lastItems_ == most) {
        if (!ready_)
            ready_ = std::make_shared<ReadyBlocks>(blockBytes);
        ready = ReadyBlocks::take(ready_);
    }
    auto* block = static_cast<char*>(ready ? ready : treememory::allocate(blockBytes));
    blocks_.emplace_back(block, blockBytes);
    blockBytes_ += blockBytes;
    bump_ = block;
    bumpLeft_ = lastItems_;
}

} // namespace dravo::treememory

namespace dravo::treememory {

// ---- tables cut from ready blocks ----

namespace {

// Given-back tables wait until this many bytes are due, then one pool job
// drops their pages.
constexpr std::size_t dropBatchBytes = std::size_t(256) << 10;
// As for the leaves' blocks: one would do if a pool thread always came at
// once; on a busy machine the next one is already there (with one ahead,
// half the blocks of a walk were not ready when a wave of shards grew).
constexpr std::size_t tableBlocksAhead = 2;

} // namespace

struct TablePool::Blocks {
    std::vector<void*> blocks; // each a huge page
    std::atomic<std::size_t> droppedBytes{0};
    ~Blocks()
    {
        for (void* block : blocks)
            release(block, hugePage);
        // Dropped pages were counted out when they were dropped.
        mappedInUse.fetch_add(droppedBytes.load(), std::memory_order_relaxed);
    }
};

TablePool::TablePool() : blocks_(std::make_shared<Blocks>()) {}

TablePool::~TablePool() = default; // tables not dropped yet go with their blocks

bool TablePool::serves(std::size_t bytes)
{
    static const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
    return bytes >= smallest && bytes <= hugePage && bytes % page == 0;
}

void* TablePool::allocate(std::size_t bytes)
{
    if (bumpLeft_ < bytes) {
        // The rest of the block serves no table of this size or more (tables
        // grow): its pages go.
        if (bumpLeft_ > 0)
            giveBack(bump_, bumpLeft_);
        prepare();
        void* block = ReadyBlocks::take(ready_);
        if (!block)
            block = treememory::allocate(hugePage);
        blocks_->blocks.push_back(block);
        bump_ = static_cast<char*>(block);
        bumpLeft_ = hugePage;
    }
    void* table = bump_;
    bump_ += bytes;
    bumpLeft_ -= bytes;
    return table;
}

void TablePool::prepare()
{
    if (ready_)
        return;
    ready_ = std::make_shared<ReadyBlocks>(hugePage, tableBlocksAhead);
    ReadyBlocks::fill(ready_);
}

void TablePool::giveBack(void* data, std::size_t bytes)
{
    givenBack_.emplace_back(data, bytes);
    givenBackBytes_ += bytes;
    if (givenBackBytes_ >= dropBatchBytes)
        flushGivenBack();
}

void TablePool::flushGivenBack()
{
    // The job holds the blocks: they are unmapped only after their pages
    // were dropped, so it never touches addresses mapped anew meanwhile.
    startInThreadPool(
        [blocks = blocks_, tables = std::exchange(givenBack_, {}), bytes = std::exchange(givenBackBytes_, 0)] {
            for (const auto& [data, size] : tables)
                ::madvise(data, size, MADV_DONTNEED);
            mappedInUse.fetch_sub(bytes, std::memory_order_relaxed);
            blocks->droppedBytes.fetch_add(bytes, std::memory_order_relaxed);
        });
}

} // namespace dravo::treememory
