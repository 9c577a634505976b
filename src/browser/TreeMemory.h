#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace dravo {

// Memory of the key tree's big arrays: the leaves, the name map's tables and
// a big folder's rows. Blocks of a huge page or more are aligned to huge
// pages and asked to be backed by them, so a tree of ten million keys takes
// a few hundred page faults instead of hundreds of thousands (on a virtual
// machine a fault can cost more than filing the keys on the page).
namespace treememory {

constexpr std::size_t hugePage = std::size_t(2) << 20;

// Advises the whole huge pages inside [data, data + bytes).
void adviseHugePages(void* data, std::size_t bytes);
// Uninitialised bytes; give them back with release() and the same size.
// From a huge page on, whole huge pages of their own, aligned to one.
void* allocate(std::size_t bytes);
void release(void* data, std::size_t bytes);

// Pages of their own for a growing array: grown and shrunk by moving page
// tables (never by copying bytes), huge pages asked for, and pages added by
// growth read as zero. Sizes are rounded up to whole pages (mappedBytes).
std::size_t mappedBytes(std::size_t bytes);
void* mapPages(std::size_t bytes);
void* remapPages(void* data, std::size_t oldBytes, std::size_t newBytes);
void unmapPages(void* data, std::size_t bytes);
// Bytes mapped by mapPages and remapPages now, for memory figures.
std::size_t mappedBytesInUse();

// Bytes that read as zero, without a pass that writes them: from 64 KiB on
// fresh pages of their own (huge pages asked for), faulted in by one call,
// else calloc. Give them back with releaseZeroed().
void* allocateZeroed(std::size_t bytes);
void releaseZeroed(void* data, std::size_t bytes);
// The same, with pages of their own unmapped on a pool thread: unmapping
// waits for every processor that ran the process to drop the pages from its
// TLB, which on a busy virtual machine can take milliseconds.
void releaseZeroedElsewhere(void* data, std::size_t bytes);

class ReadyBlocks;
class TablePool;

// A fixed-size array of trivial items whose zero bytes are their empty state
// (the tables of the name map): made without clearing, so a big table costs
// its page faults as entries land, not a pass over all of it. Made with a
// TablePool, a table of whole pages up to a huge page comes from the pool.
template <class T>
class ZeroedArray {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    ZeroedArray() = default;
    explicit ZeroedArray(std::size_t size, TablePool* pool = nullptr);
    ZeroedArray(ZeroedArray&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)),
          pool_(std::exchange(other.pool_, nullptr))
    {
    }
    ZeroedArray& operator=(ZeroedArray&& other) noexcept
    {
        if (this != &other) {
            reset();
            data_ = std::exchange(other.data_, nullptr);
            size_ = std::exchange(other.size_, 0);
            pool_ = std::exchange(other.pool_, nullptr);
        }
        return *this;
    }
    ~ZeroedArray() { reset(); }
    // Gives the memory back on a pool thread (releaseZeroedElsewhere, or
    // TablePool::giveBack); empty then.
    void releaseElsewhere();
    // Empty, the memory left to the pool it came from, which goes with it.
    void dropIntoPool()
    {
        if (pool_) {
            data_ = nullptr;
            size_ = 0;
            pool_ = nullptr;
        }
    }

    std::size_t size() const { return size_; }
    std::size_t capacity() const { return size_; }
    bool empty() const { return size_ == 0; }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + size_; }
    // Every item back to its empty state, on the pages it has.
    void zero()
    {
        if (data_)
            std::memset(static_cast<void*>(data_), 0, size_ * sizeof(T));
    }

private:
    void reset();
    T* data_ = nullptr;
    std::size_t size_ = 0;
    TablePool* pool_ = nullptr; // the memory came from this pool
};

// Zeroed tables of 8 KiB to a huge page in whole pages, cut one after the
// other from whole huge-page blocks that pool threads mapped and wrote to
// ahead of their use (ReadyBlocks). The first touch of a fresh page is
// dear, above all on a virtual machine (a 64 KiB table made of fresh small
// pages took the main thread as long as moving a thousand names into it);
// a block's pages are in before the block is taken, and a huge page faults
// in at a small part of the cost of its small pages. A table given back has
// its pages dropped (MADV_DONTNEED, its addresses stay reserved) on a pool
// thread, some tables at a time; the blocks are unmapped when the pool and
// every such job are done with them. Not thread-safe: one tree's thread.
class TablePool {
public:
    static constexpr std::size_t smallest = std::size_t(8) << 10;
    TablePool();
    ~TablePool();
    TablePool(const TablePool&) = delete;
    TablePool& operator=(const TablePool&) = delete;

    // Whether a table of this many bytes comes from the pool.
    static bool serves(std::size_t bytes);
    // Tables of the pool will be asked for: its first blocks are made ready.
    void prepare();
    // No more tables are likely to be asked for: the blocks made ready and
    // not taken are given back (a later table finds none ready at first).
    void letReadyBlocksGo() { ready_.reset(); }
    // Bytes that read as zero (bytes: served).
    void* allocate(std::size_t bytes);
    void giveBack(void* data, std::size_t bytes);

private:
    struct Blocks;
    void flushGivenBack();
    std::shared_ptr<Blocks> blocks_;
    std::shared_ptr<ReadyBlocks> ready_;
    char* bump_ = nullptr;
    std::size_t bumpLeft_ = 0;
    std::vector<std::pair<void*, std::size_t>> givenBack_; // not dropped yet
    std::size_t givenBackBytes_ = 0;
};

template <class T>
ZeroedArray<T>::ZeroedArray(std::size_t size, TablePool* pool) : size_(size)
{
    const std::size_t bytes = size * sizeof(T);
    if (size == 0)
        return;
    if (pool && TablePool::serves(bytes)) {
        data_ = static_cast<T*>(pool->allocate(bytes));
        pool_ = pool;
    } else {
        data_ = static_cast<T*>(allocateZeroed(bytes));
    }
}

template <class T>
void ZeroedArray<T>::releaseElsewhere()
{
    if (data_ && pool_)
        pool_->giveBack(data_, size_ * sizeof(T));
    else if (data_)
        releaseZeroedElsewhere(data_, size_ * sizeof(T));
    data_ = nullptr;
    size_ = 0;
    pool_ = nullptr;
}

template <class T>
void ZeroedArray<T>::reset()
{
    if (data_ && pool_)
        pool_->giveBack(data_, size_ * sizeof(T));
    else if (data_)
        releaseZeroed(data_, size_ * sizeof(T));
    data_ = nullptr;
    size_ = 0;
    pool_ = nullptr;
}

// For standard containers of the tree.
template <class T>
struct Allocator {
    using value_type = T;
    Allocator() = default;
    template <class U>
    Allocator(const Allocator<U>&)
    {
    }
    T* allocate(std::size_t n) { return static_cast<T*>(treememory::allocate(n * sizeof(T))); }
    void deallocate(T* data, std::size_t n) { release(data, n * sizeof(T)); }
    friend bool operator==(const Allocator&, const Allocator&) { return true; }
};

// Whole huge-page blocks, mapped and faulted in on a pool thread ahead of
// their use. The first touch of a fresh huge page clears it, which on a
// virtual machine can take tens of milliseconds: a growing tree takes its
// next block ready from here, so the main thread never waits for that.
// Blocks not taken are given back when the tree goes (the last holder of
// this, the tree or a pool job, gives them back).
class ReadyBlocks {
public:
    // ahead: blocks kept ready (or on their way).
    explicit ReadyBlocks(std::size_t bytes, std::size_t ahead = 2);
    ~ReadyBlocks();
    ReadyBlocks(const ReadyBlocks&) = delete;
    ReadyBlocks& operator=(const ReadyBlocks&) = delete;

    // A block made ready, or nullptr when none is ready yet; either way the
    // next ones are asked for.
    static void* take(const std::shared_ptr<ReadyBlocks>& blocks);
    // Asks for blocks to be made ready, up to `ahead` of them.
    static void fill(const std::shared_ptr<ReadyBlocks>& blocks);
    std::size_t bytes() const { return bytes_; }

private:
    struct State;
    std::size_t bytes_;
    std::size_t ahead_;
    std::unique_ptr<State> state_;
};

// Items of one size, handed out from blocks that double up to a huge page,
// with a list of given-back items that later ones reuse. An item costs no
// allocation of its own and no allocator header; the blocks go with the pool.
// Whole huge-page blocks come ready from a pool thread (ReadyBlocks).
// Not thread-safe: one tree is used by one thread at a time.
class ItemPool {
public:
    ItemPool() = default;
    ItemPool(const ItemPool&) = delete;
    ItemPool& operator=(const ItemPool&) = delete;
    ~ItemPool()
    {
        for (const auto& [block, bytes] : blocks_)
            release(block, bytes);
    }

    // Every call passes the same size, a multiple of alignof(void*).
    void* allocate(std::size_t bytes)
    {
        if (FreeItem* item = free_) {
            free_ = item->next;
            return item;
        }
        if (bumpLeft_ == 0)
            addBlock(bytes);
        void* item = bump_;
        bump_ += bytes;
        --bumpLeft_;
        return item;
    }
    void giveBack(void* item)
    {
        auto* freed = static_cast<FreeItem*>(item);
        freed->next = free_;
        free_ = freed;
    }
    std::size_t blockBytes() const { return blockBytes_; }

private:
    struct FreeItem {
        FreeItem* next;
    };
    void addBlock(std::size_t bytes);

    std::vector<std::pair<void*, std::size_t>> blocks_;
    FreeItem* free_ = nullptr;
    char* bump_ = nullptr;
    std::size_t bumpLeft_ = 0;
    std::size_t lastItems_ = 0;
    std::size_t blockBytes_ = 0;
    std::shared_ptr<ReadyBlocks> ready_;
};

} // namespace treememory
} // namespace dravo
