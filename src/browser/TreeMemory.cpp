#include "browser/TreeMemory.h"

#include <cstdint>
#include <cstdlib>
#include <new>

#include <sys/mman.h>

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

void* allocate(std::size_t bytes)
{
    void* data = nullptr;
    if (bytes < hugePage) {
        data = std::malloc(std::max<std::size_t>(bytes, 1));
    } else {
        const std::size_t rounded = (bytes + hugePage - 1) & ~(hugePage - 1);
        data = std::aligned_alloc(hugePage, rounded);
        if (data)
            adviseHugePages(data, rounded);
    }
    if (!data)
        throw std::bad_alloc();
    return data;
}

void release(void* data)
{
    std::free(data);
}

} // namespace dravo::treememory
