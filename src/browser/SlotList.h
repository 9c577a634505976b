#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

namespace dravo {

namespace slotlist {
// Live slots in a word of the bitmap: without a popcount instruction in the
// target, the builtin is a library call.
inline std::size_t liveIn(std::uint64_t word)
{
#ifdef __POPCNT__
    return std::size_t(__builtin_popcountll(word));
#else
    word = word - ((word >> 1) & 0x5555555555555555ull);
    word = (word & 0x3333333333333333ull) + ((word >> 2) & 0x3333333333333333ull);
    word = (word + (word >> 4)) & 0x0f0f0f0f0f0f0f0full;
    return std::size_t((word * 0x0101010101010101ull) >> 56);
#endif
}
} // namespace slotlist

// An ordered list of owned items where appending, removing an item, finding an
// item's row and the item at a row all cost O(log n). The key tree keeps a
// folder's children in two of these, so a folder with a million keys can lose
// one without shifting the others.
//
// The items live in chunks of 256 slots (the first one grows from four), so
// a list never grows by copying or remapping more than 2 KiB of it: a folder
// of ten million keys and a thousand folders growing side by side add a
// chunk at a time. A slot's number is its chunk's index times 256 plus its place in
// the chunk. Removed items leave holes: a chunk with holes has a bitmap of
// its live slots, and a Fenwick tree over the chunks counts the live items
// before each. A chunk left empty is freed, and a sparse chunk is merged into
// the live chunk before it (its items move up, in order), so removing most of
// a big folder gives its memory back in steps of one chunk.
//
// T must have a member `std::uint32_t slot_` that the list keeps current.
template <class T>
class SlotList {
public:
    static constexpr std::size_t chunkBits = 8;
    static constexpr std::size_t chunkSize = std::size_t(1) << chunkBits;

    SlotList() = default;
    SlotList(const SlotList&) = delete;
    SlotList& operator=(const SlotList&) = delete;
    ~SlotList() { clear(); }

    std::size_t size() const { return alive_; }
    bool empty() const { return alive_ == 0; }

    T* append(std::unique_ptr<T> item)
    {
        if (chunks_.empty() || chunks_.back().used == chunkSize)
            addChunk();
        const std::size_t index = chunks_.size() - 1;
        Chunk& chunk = chunks_[index];
        if (chunk.used == chunk.capacity)
            growItems(chunk, index);
        T* raw = item.release();
        const std::size_t offset = chunk.used++;
        raw->slot_ = static_cast<std::uint32_t>((index << chunkBits) + offset);
        chunk.items[offset] = raw;
        if (chunk.bits)
            chunk.bits[offset >> 6] |= std::uint64_t(1) << (offset & 63);
        ++chunk.alive;
        add(index, 1);
        ++alive_;
        return raw;
    }

    // Takes the item out of the list; the caller owns it again.
    std::unique_ptr<T> take(T* item)
    {
        const std::size_t index = item->slot_ >> chunkBits;
        const std::size_t offset = item->slot_ & (chunkSize - 1);
        Chunk& chunk = chunks_[index];
        chunk.items[offset] = nullptr;
        if (!chunk.bits)
            makeBits(chunk);
        chunk.bits[offset >> 6] &= ~(std::uint64_t(1) << (offset & 63));
        --chunk.alive;
        add(index, -1);
        --alive_;
        tidy(index);
        return std::unique_ptr<T>(item);
    }

    // Number of items before the item (its row).
    std::size_t rowOf(const T* item) const { return rowOfSlot(item->slot_); }
    // The same by the item's slot, which slot() reads.
    static std::uint32_t slot(const T* item) { return item->slot_; }
    std::size_t rowOfSlot(std::uint32_t slot) const
    {
        if (!hasHoles())
            return slot;
        const std::size_t index = slot >> chunkBits;
        const std::size_t offset = slot & (chunkSize - 1);
        const Chunk& chunk = chunks_[index];
        std::size_t row = prefix(index);
        if (!chunk.bits)
            return row + offset;
        for (std::size_t w = 0; w < (offset >> 6); ++w)
            row += slotlist::liveIn(chunk.bits[w]);
        if (offset & 63)
            row += slotlist::liveIn(chunk.bits[offset >> 6] & ((std::uint64_t(1) << (offset & 63)) - 1));
        return row;
    }
    // For callers that find the rows of many slots or take many items in a
    // row: start loading what rowOfSlot and take read of a slot, in stages
    // some slots apart (the chunk first; once it is in, its bitmap and the
    // slot itself).
    // A slot whose item went since may name a chunk that is gone: nothing is loaded then.
    void prefetchChunk(std::uint32_t slot) const
    {
        if ((slot >> chunkBits) < chunks_.size())
            __builtin_prefetch(&chunks_[slot >> chunkBits]);
    }
    void prefetchSlot(std::uint32_t slot) const
    {
        if ((slot >> chunkBits) >= chunks_.size())
            return;
        const Chunk& chunk = chunks_[slot >> chunkBits];
        if (chunk.bits)
            __builtin_prefetch(chunk.bits);
        if (chunk.items)
            __builtin_prefetch(chunk.items + (slot & (chunkSize - 1)), 1);
    }

    // The item at a row; row must be below size().
    T* at(std::size_t row) const
    {
        if (!hasHoles())
            return chunks_[row >> chunkBits].items[row & (chunkSize - 1)]; // rows are slots
        // Fenwick descent: the first chunk whose prefix count passes row.
        std::size_t pos = 0;
        std::size_t remaining = row;
        for (std::size_t step = topBit_; step != 0; step >>= 1) {
            const std::size_t next = pos + step;
            if (next <= tree_.size() && tree_[next - 1] <= remaining) {
                pos = next;
                remaining -= tree_[next - 1];
            }
        }
        const Chunk& chunk = chunks_[pos];
        if (!chunk.bits)
            return chunk.items[remaining];
        for (std::size_t w = 0;; ++w) {
            std::uint64_t word = chunk.bits[w];
            const auto live = slotlist::liveIn(word);
            if (remaining >= live) {
                remaining -= live;
                continue;
            }
            for (; remaining > 0; --remaining)
                word &= word - 1; // drops the lowest live slot
            return chunk.items[(w << 6) + std::size_t(__builtin_ctzll(word))];
        }
    }

    T* last() const { return alive_ == 0 ? nullptr : at(alive_ - 1); }

    // The slots chunk by chunk in row order, holes (nullptr) included, for
    // walks that read ahead of the item they are at: f(items, count).
    template <class F>
    void forEachRun(F&& f) const
    {
        for (const Chunk& chunk : chunks_)
            if (chunk.alive > 0)
                f(static_cast<T* const*>(chunk.items), std::size_t(chunk.used));
    }

    template <class F>
    void forEach(F&& f) const
    {
        for (const Chunk& chunk : chunks_) {
            if (chunk.alive == 0)
                continue;
            for (std::size_t i = 0; i < chunk.used; ++i)
                if (T* item = chunk.items[i])
                    f(item);
        }
    }

    // Removes and destroys every item.
    void clear()
    {
        for (Chunk& chunk : chunks_) {
            for (std::size_t i = 0; i < chunk.used && chunk.alive > 0; ++i)
                delete chunk.items[i];
            freeChunk(chunk);
        }
        chunks_.clear();
        tree_.clear();
        topBit_ = 0;
        alive_ = 0;
    }

    // Bytes held by the list itself, for the memory figures of the benchmark.
    std::size_t overheadBytes() const
    {
        std::size_t bytes = chunks_.capacity() * sizeof(Chunk) + tree_.capacity() * sizeof(std::uint32_t);
        for (const Chunk& chunk : chunks_)
            bytes += chunk.capacity * sizeof(T*) + (chunk.bits ? bitmapBytes : 0);
        return bytes;
    }
    // Chunks holding items, for tests of the memory given back.
    std::size_t chunksInUse() const
    {
        return std::size_t(std::count_if(chunks_.begin(), chunks_.end(), [](const Chunk& c) { return c.items; }));
    }

private:
    static constexpr std::size_t bitmapBytes = chunkSize / 8;
    struct Chunk {
        T** items = nullptr;           // `capacity` slots, the first `used` of them assigned
        std::uint64_t* bits = nullptr; // live slots; none: every assigned slot is live
        std::uint32_t capacity = 0;
        std::uint32_t used = 0;
        std::uint32_t alive = 0;
    };

    bool hasHoles() const
    {
        return chunks_.empty() ? false : alive_ != ((chunks_.size() - 1) << chunkBits) + chunks_.back().used;
    }

    void add(std::size_t index, int delta)
    {
        for (std::size_t i = index + 1; i <= tree_.size(); i += i & (~i + 1))
            tree_[i - 1] += std::uint32_t(delta);
    }

    // Live items in the chunks before this one.
    std::size_t prefix(std::size_t index) const
    {
        std::size_t sum = 0;
        for (std::size_t i = index; i > 0; i -= i & (~i + 1))
            sum += tree_[i - 1];
        return sum;
    }

    void addChunk()
    {
        chunks_.push_back(Chunk{});
        if (chunks_.size() > tree_.size()) {
            // Powers of two: the new nodes cover only the new, empty chunks
            // but the last, which covers all of them.
            const std::size_t capacity = tree_.empty() ? 4 : tree_.size() * 2;
            tree_.resize(capacity, 0);
            tree_[capacity - 1] = std::uint32_t(alive_);
            topBit_ = capacity;
        }
    }

    // The first chunk grows from four slots (most folders are small); later
    // ones are made whole.
    void growItems(Chunk& chunk, std::size_t index)
    {
        const std::size_t capacity =
            index == 0 && chunk.capacity < chunkSize ? std::max<std::size_t>(4, std::size_t(chunk.capacity) * 2) : chunkSize;
        void* grown = std::realloc(chunk.items, capacity * sizeof(T*));
        if (!grown)
            throw std::bad_alloc();
        chunk.items = static_cast<T**>(grown);
        chunk.capacity = std::uint32_t(capacity);
    }

    static void makeBits(Chunk& chunk)
    {
        chunk.bits = static_cast<std::uint64_t*>(std::calloc(chunkSize / 64, sizeof(std::uint64_t)));
        if (!chunk.bits)
            throw std::bad_alloc();
        for (std::size_t i = 0; i < chunk.used; ++i)
            if (chunk.items[i])
                chunk.bits[i >> 6] |= std::uint64_t(1) << (i & 63);
    }

    static void freeChunk(Chunk& chunk)
    {
        std::free(chunk.items);
        std::free(chunk.bits);
        chunk.items = nullptr;
        chunk.bits = nullptr;
        chunk.capacity = 0;
    }

    // After a removal from chunk `index`: an emptied chunk is freed (and
    // empty chunks at the end are dropped, so appends reuse their slots); a
    // sparse one moves its items into the live chunk before it. Either costs
    // at most one chunk's slots.
    void tidy(std::size_t index)
    {
        Chunk& chunk = chunks_[index];
        if (chunk.alive == 0) {
            freeChunk(chunk);
            chunk.used = std::uint32_t(chunkSize); // its slots stay dead
            while (!chunks_.empty() && chunks_.back().alive == 0) {
                freeChunk(chunks_.back());
                chunks_.pop_back();
            }
            return;
        }
        if (chunk.alive > chunkSize / 4 || index == 0)
            return;
        std::size_t before = index;
        while (before > 0 && chunks_[before - 1].alive == 0)
            --before;
        if (before == 0)
            return;
        Chunk& target = chunks_[before - 1];
        if (target.alive + chunk.alive > chunkSize / 2)
            return;
        // The target's items to its front, then this chunk's after them.
        const std::size_t targetIndex = before - 1;
        if (target.capacity < chunkSize)
            growItemsTo(target, chunkSize);
        std::size_t out = 0;
        auto place = [&](T* item) {
            item->slot_ = static_cast<std::uint32_t>((targetIndex << chunkBits) + out);
            target.items[out++] = item;
        };
        for (std::size_t i = 0; i < target.used; ++i)
            if (T* item = target.items[i])
                place(item);
        for (std::size_t i = 0; i < chunk.used; ++i)
            if (T* item = chunk.items[i])
                place(item);
        const std::uint32_t moved = chunk.alive;
        std::free(target.bits);
        target.bits = nullptr;
        target.used = std::uint32_t(out);
        target.alive = std::uint32_t(out);
        add(targetIndex, int(moved));
        add(index, -int(moved));
        chunk.alive = 0;
        freeChunk(chunk);
        chunk.used = std::uint32_t(chunkSize);
        // When the appends went to this chunk, they go on after the moved items.
        while (!chunks_.empty() && chunks_.back().alive == 0) {
            freeChunk(chunks_.back());
            chunks_.pop_back();
        }
    }

    static void growItemsTo(Chunk& chunk, std::size_t capacity)
    {
        void* grown = std::realloc(chunk.items, capacity * sizeof(T*));
        if (!grown)
            throw std::bad_alloc();
        chunk.items = static_cast<T**>(grown);
        chunk.capacity = std::uint32_t(capacity);
    }

    std::vector<Chunk> chunks_;
    std::vector<std::uint32_t> tree_; // Fenwick tree of live items per chunk
    std::size_t topBit_ = 0;          // tree_.size(), a power of two
    std::size_t alive_ = 0;
};

} // namespace dravo
