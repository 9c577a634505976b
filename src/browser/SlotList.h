#pragma once

#include "browser/TreeMemory.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

namespace dravo {

// A growable array of trivially copyable items. Small arrays are kept with
// realloc; from a megabyte on, the array has pages of its own that grow by
// moving page tables (mremap), never by copying bytes, so a folder of ten
// million keys grows without a stall.
template <class T>
class ReallocArray {
    static_assert(std::is_trivially_copyable_v<T>);
    static constexpr std::size_t mapFromBytes = std::size_t(1) << 20;

public:
    ReallocArray() = default;
    ReallocArray(const ReallocArray&) = delete;
    ReallocArray& operator=(const ReallocArray&) = delete;
    ~ReallocArray() { clear(); }

    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    T* data() { return data_; }
    const T* data() const { return data_; }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }
    T* begin() { return data_; }
    T* end() { return data_ + size_; }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + size_; }

    void reserve(std::size_t capacity)
    {
        if (capacity > capacity_)
            setCapacity(capacity);
    }
    void shrinkTo(std::size_t capacity) { setCapacity(std::max(capacity, size_)); }
    void push_back(T item)
    {
        if (size_ == capacity_)
            reserve(capacity_ == 0 ? 4 : capacity_ * 2);
        data_[size_++] = item;
    }
    void resize(std::size_t size, T value = T())
    {
        reserve(size);
        for (std::size_t i = size_; i < size; ++i)
            data_[i] = value;
        size_ = size;
    }
    // resize(size, T()) for a T whose zero bytes are its value-initialised
    // state: items on pages that growth added are zero already and are not
    // written (nor their pages touched).
    void resizeZeroed(std::size_t size)
    {
        const bool wasMapped = mapped_;
        const std::size_t oldBytes = wasMapped ? treememory::mappedBytes(capacity_ * sizeof(T)) : 0;
        reserve(size);
        std::size_t fresh = size;
        if (mapped_)
            fresh = wasMapped ? std::max(size_, (oldBytes + sizeof(T) - 1) / sizeof(T)) : size_;
        for (std::size_t i = size_; i < std::min(size, fresh); ++i)
            data_[i] = T();
        size_ = size;
    }
    void assign(std::size_t size, T value)
    {
        size_ = 0;
        resize(size, value);
    }
    // Empties the array and gives its memory back.
    void clear()
    {
        if (mapped_)
            treememory::unmapPages(data_, capacity_ * sizeof(T));
        else
            std::free(data_);
        data_ = nullptr;
        size_ = capacity_ = 0;
        mapped_ = false;
    }

private:
    void setCapacity(std::size_t capacity)
    {
        if (capacity == 0)
            return clear();
        const std::size_t bytes = capacity * sizeof(T);
        if (bytes >= mapFromBytes) {
            if (mapped_) {
                data_ = static_cast<T*>(treememory::remapPages(data_, capacity_ * sizeof(T), bytes));
            } else {
                // Fresh pages read as zero; only the items so far are copied.
                T* mapped = static_cast<T*>(treememory::mapPages(bytes));
                if (size_ > 0)
                    std::memcpy(mapped, data_, size_ * sizeof(T));
                std::free(data_);
                data_ = mapped;
                mapped_ = true;
            }
        } else if (mapped_) {
            T* small = static_cast<T*>(std::malloc(bytes));
            if (!small)
                throw std::bad_alloc();
            std::memcpy(small, data_, std::min(size_, capacity) * sizeof(T));
            treememory::unmapPages(data_, capacity_ * sizeof(T));
            data_ = small;
            mapped_ = false;
        } else {
            void* grown = std::realloc(data_, bytes);
            if (!grown)
                throw std::bad_alloc();
            data_ = static_cast<T*>(grown);
        }
        capacity_ = capacity;
    }

    T* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    bool mapped_ = false;
};

// An ordered list of owned items where appending, removing an item, finding an
// item's row and the item at a row all cost O(log n). The key tree keeps a
// folder's children in two of these, so a folder with a million keys can lose
// one without shifting the others. Removed items leave a hole (counted in a
// Fenwick tree) until holes outnumber items, when the list is compacted.
//
// T must have a member `std::uint32_t slot_` that the list keeps current.
template <class T>
class SlotList {
public:
    SlotList() = default;
    SlotList(const SlotList&) = delete;
    SlotList& operator=(const SlotList&) = delete;
    ~SlotList() { clear(); }

    std::size_t size() const { return alive_; }
    bool empty() const { return alive_ == 0; }

    T* append(std::unique_ptr<T> item)
    {
        if (slots_.size() == capacity_)
            grow();
        T* raw = item.release();
        raw->slot_ = static_cast<std::uint32_t>(slots_.size());
        slots_.push_back(raw);
        add(raw->slot_, 1);
        ++alive_;
        return raw;
    }

    // Takes the item out of the list; the caller owns it again.
    std::unique_ptr<T> take(T* item)
    {
        const std::uint32_t slot = item->slot_;
        slots_[slot] = nullptr;
        add(slot, -1);
        --alive_;
        if (slots_.size() - alive_ > alive_ && slots_.size() > 64)
            compact();
        return std::unique_ptr<T>(item);
    }

    // Number of items before the item (its row).
    std::size_t rowOf(const T* item) const
    {
        return alive_ == slots_.size() ? item->slot_ : prefix(item->slot_);
    }

    // The item at a row; row must be below size().
    T* at(std::size_t row) const
    {
        if (alive_ == slots_.size())
            return slots_[row]; // no holes: rows are slots
        // Fenwick descent: the smallest slot whose prefix count reaches row + 1.
        std::size_t pos = 0;
        std::int64_t remaining = static_cast<std::int64_t>(row) + 1;
        for (std::size_t step = topBit_; step != 0; step >>= 1) {
            const std::size_t next = pos + step;
            if (next <= capacity_ && tree_[next - 1] < remaining) {
                pos = next;
                remaining -= tree_[next - 1];
            }
        }
        return slots_[pos];
    }

    T* last() const { return alive_ == 0 ? nullptr : at(alive_ - 1); }

    // The slots in row order, holes (nullptr) included, for walks that read
    // ahead of the item they are at.
    T* const* slotData() const { return slots_.data(); }
    std::size_t slotCount() const { return slots_.size(); }

    template <class F>
    void forEach(F&& f) const
    {
        for (T* item : slots_)
            if (item)
                f(item);
    }

    // Removes and destroys every item.
    void clear()
    {
        for (T* item : slots_)
            delete item;
        slots_.clear();
        tree_.clear();
        capacity_ = 0;
        topBit_ = 0;
        alive_ = 0;
    }

    // Bytes held by the list itself, for the memory figures of the benchmark.
    std::size_t overheadBytes() const
    {
        return slots_.capacity() * sizeof(T*) + tree_.capacity() * sizeof(std::int32_t);
    }

private:
    void add(std::size_t slot, int delta)
    {
        for (std::size_t i = slot + 1; i <= capacity_; i += i & (~i + 1))
            tree_[i - 1] += delta;
    }

    std::size_t prefix(std::size_t slot) const
    {
        std::int64_t sum = 0;
        for (std::size_t i = slot; i > 0; i -= i & (~i + 1))
            sum += tree_[i - 1];
        return static_cast<std::size_t>(sum);
    }

    void rebuild(std::size_t capacity)
    {
        capacity_ = capacity;
        topBit_ = 1;
        while (topBit_ * 2 <= capacity_)
            topBit_ *= 2;
        if (capacity_ == 0)
            topBit_ = 0;
        tree_.assign(capacity_, 0);
        for (std::size_t i = 0; i < slots_.size(); ++i)
            if (slots_[i])
                tree_[i] += 1;
        // Linear-time Fenwick construction.
        for (std::size_t i = 1; i <= capacity_; ++i) {
            const std::size_t parent = i + (i & (~i + 1));
            if (parent <= capacity_)
                tree_[parent - 1] += tree_[i - 1];
        }
    }

    // Capacities are powers of two, so doubling adds Fenwick nodes that each
    // cover only new, empty slots but the last, which covers all: no rebuild.
    // The arrays grow with realloc, which moves pages of a big array instead
    // of copying its bytes, so a folder of ten million keys grows without a stall.
    void grow()
    {
        const std::size_t capacity = capacity_ == 0 ? 4 : capacity_ * 2;
        slots_.reserve(capacity);
        tree_.resizeZeroed(capacity);
        tree_[capacity - 1] = std::int32_t(alive_);
        capacity_ = capacity;
        topBit_ = capacity;
    }

    void compact()
    {
        std::size_t out = 0;
        for (T* item : slots_)
            if (item) {
                item->slot_ = static_cast<std::uint32_t>(out);
                slots_[out++] = item;
            }
        slots_.resize(out);
        std::size_t capacity = 4;
        while (capacity < out + out / 2)
            capacity *= 2;
        slots_.shrinkTo(capacity);
        rebuild(capacity);
    }

    ReallocArray<T*> slots_;          // owned; nullptr marks a removed item
    ReallocArray<std::int32_t> tree_; // Fenwick tree over "slot holds an item"
    std::size_t capacity_ = 0;       // slots covered by tree_
    std::size_t topBit_ = 0;         // largest power of two <= capacity_
    std::size_t alive_ = 0;
};

} // namespace dravo
