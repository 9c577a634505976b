#include "browser/TreeMemory.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

#include <sys/mman.h>
#include <unistd.h>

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

} // namespace dravo::treememory
