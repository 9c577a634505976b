#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantor {

// A run of bytes with a reader and a writer index: the readable bytes lie
// between the two, and writes append at the writer index.
//
// Copies and slices share storage without copying. Bytes, once written, never
// change: a buffer appends in place only into a region of the storage that it
// alone has claimed (past every byte anyone can see), and otherwise moves its
// readable bytes to new storage first. So a slice handed out as a value stays
// valid and unchanged whatever the buffer it came from does afterwards.
//
// Indices are relative to this buffer: index 0 is where the buffer (or slice)
// starts. A buffer is not thread-safe; distinct buffers sharing storage may be
// used on different threads.
class ByteBuffer {
public:
    ByteBuffer() noexcept = default;
    // An empty buffer with room for at least `capacity` bytes.
    static ByteBuffer withCapacity(std::size_t capacity);
    static ByteBuffer copyOf(std::span<const std::uint8_t> bytes);
    static ByteBuffer copyOf(std::string_view text);

    ByteBuffer(const ByteBuffer& other) noexcept;
    ByteBuffer(ByteBuffer&& other) noexcept
        : block_(other.block_),
          offset_(other.offset_),
          reader_(other.reader_),
          writer_(other.writer_),
          claimEnd_(other.claimEnd_) {
        other.block_ = nullptr;
        other.offset_ = 0;
        other.reader_ = other.writer_ = other.claimEnd_ = 0;
    }
    ByteBuffer& operator=(const ByteBuffer& other) noexcept;
    ByteBuffer& operator=(ByteBuffer&& other) noexcept;
    ~ByteBuffer() { release(); }

    std::size_t readerIndex() const noexcept { return reader_; }
    std::size_t writerIndex() const noexcept { return writer_; }
    std::size_t readableBytes() const noexcept { return writer_ - reader_; }
    bool isReadable() const noexcept { return writer_ > reader_; }
    // Bytes that can be appended without new storage (0 when the storage is
    // shared and another buffer owns what follows).
    std::size_t writableBytes() const noexcept { return claimEnd_ - writer_; }

    // The readable bytes. Valid until this buffer is written to, compacted,
    // cleared or destroyed (slices stay valid regardless).
    const std::uint8_t* readPointer() const noexcept { return at(reader_); }
    std::span<const std::uint8_t> readable() const noexcept { return {at(reader_), readableBytes()}; }
    std::string_view readableView() const noexcept {
        return {reinterpret_cast<const char*>(at(reader_)), readableBytes()};
    }
    // The byte at an absolute index in [readerIndex, writerIndex).
    std::uint8_t byteAt(std::size_t index) const noexcept { return *at(index); }

    // Moves the reader index forward by `count` (clamped to the writer index).
    void moveReaderIndex(std::size_t count) noexcept { reader_ += std::min(count, writer_ - reader_); }
    // Sets the reader index (clamped to the writer index).
    void setReaderIndex(std::size_t index) noexcept;

    // The next `count` readable bytes as a buffer sharing storage; moves the
    // reader index past them. `count` is clamped to the readable bytes.
    ByteBuffer readSlice(std::size_t count);
    // Bytes [index, index + count) as a buffer sharing storage; indices do not
    // move. The range is clamped to [readerIndex, writerIndex).
    ByteBuffer slice(std::size_t index, std::size_t count) const;
    // All readable bytes as a slice (same as slice(readerIndex, readableBytes)).
    ByteBuffer readableSlice() const { return slice(reader_, readableBytes()); }

    void writeBytes(const void* data, std::size_t count) {
        // Room already claimed is the common case (encoders write a request
        // in many small pieces): it stays inline.
        if (count != 0 && count <= writableBytes()) {
            std::memcpy(mutableAt(writer_), data, count);
            writer_ += count;
            return;
        }
        writeBytesSlow(data, count);
    }
    void writeBytes(std::span<const std::uint8_t> bytes) { writeBytes(bytes.data(), bytes.size()); }
    void writeString(std::string_view text) { writeBytes(text.data(), text.size()); }
    void writeByte(std::uint8_t byte);
    // Appends the readable bytes of `other`; `other` is not changed. Bytes
    // that directly follow this buffer's own in the same storage (a slice
    // taken from the same buffer right after the one this buffer holds) are
    // taken in as they are, without a copy: bytes never change once written.
    void writeBuffer(const ByteBuffer& other) {
        if (other.block_ != nullptr && other.block_ == block_ && claimEnd_ == writer_ &&
            other.offset_ + static_cast<std::ptrdiff_t>(other.reader_) ==
                offset_ + static_cast<std::ptrdiff_t>(writer_)) {
            writer_ += other.readableBytes();
            claimEnd_ = writer_;
            return;
        }
        writeBytes(other.readable());
    }

    // Ensures at least `count` writable bytes (growing or moving to new
    // storage when needed).
    void reserveWritable(std::size_t count);
    // The same for a size known in advance (the rest of a large value still
    // arriving): storage made or grown here holds the readable bytes and
    // `count` more, without room to spare, in large pages when it is large.
    void reserveWritableExactly(std::size_t count);
    // For reading from a socket: at least `minimum` bytes of writable room,
    // owned by this buffer alone. Fill a prefix and commit it with
    // moveWriterIndex. Invalidated by any other write or compaction.
    std::span<std::uint8_t> writableSpan(std::size_t minimum);
    // Commits `count` bytes written into writableSpan (clamped to writableBytes).
    void moveWriterIndex(std::size_t count) noexcept { writer_ += std::min(count, writableBytes()); }

    // Hands up to `count` bytes of this buffer's writable room to a new,
    // empty buffer sharing the storage (none when there is no room): bytes
    // written there and taken back as a slice of it join this buffer's bytes
    // without a copy (writeBuffer). This buffer keeps its bytes and no room.
    ByteBuffer splitWritable(std::size_t count) noexcept;

    // Drops the bytes before the reader index: the reader index becomes 0.
    // Bytes are moved to the front only when no other buffer shares the
    // storage; otherwise only this buffer's view moves.
    void discardReadBytes() noexcept;
    // Empties the buffer (both indices 0), keeping storage it owns alone.
    void clear() noexcept;

    std::string toString() const { return std::string(readableView()); }
    std::vector<std::uint8_t> toBytes() const { return {readable().begin(), readable().end()}; }

    // Readable bytes compared.
    friend bool operator==(const ByteBuffer& a, const ByteBuffer& b) noexcept {
        return a.readableView() == b.readableView();
    }

    // Low level, for containers that keep very many small slices (the
    // elements of a large reply): a slice held as its storage and the address
    // of its first byte, the holder keeping the length, in two words instead
    // of a whole buffer. A hold that owns a reference gives it back with
    // release() or turns back into a buffer with adopt().
    struct Block;  // storage shared by buffers and slices (defined below)
    struct Hold {
        Block* block = nullptr;
        const std::uint8_t* data = nullptr;
    };
    // The readable bytes as a hold that owns this buffer's reference (none
    // for a buffer without storage); the buffer is left empty.
    Hold releaseToHold() noexcept {
        Hold hold{block_, at(reader_)};
        block_ = nullptr;
        offset_ = 0;
        reader_ = writer_ = claimEnd_ = 0;
        return hold;
    }
    // The byte at `index` (in [readerIndex, writerIndex]) as a hold that owns
    // no reference: the caller adds the references of such holds with
    // retain(), possibly many at once, before this buffer lets go of its storage.
    Hold unownedHold(std::size_t index) const noexcept { return {block_, at(index)}; }
    static void retain(Block* block, std::size_t count) noexcept {
        if (block != nullptr && count != 0) retainBlock(block, count);
    }
    // Drops `count` references of holds on `block`.
    static void release(Block* block, std::size_t count) noexcept {
        if (block != nullptr && count != 0) releaseBlock(block, count);
    }
    // A buffer of the `size` bytes at the hold, with `room` writable bytes
    // after them that only it may fill; takes over the hold's reference.
    static ByteBuffer adopt(Hold hold, std::size_t size, std::size_t room = 0) noexcept;

    // Bytes of large storage (mappings of their own) that buffers and
    // slices hold now, the one kept for reuse after it was freed not
    // included: what large values cost, for tests and benchmarks.
    static std::size_t mappedStorageBytes() noexcept;

    // For tests: whether this buffer and `other` use the same storage.
    bool sharesStorageWith(const ByteBuffer& other) const noexcept {
        return block_ != nullptr && block_ == other.block_;
    }

private:
    friend struct Block;

    const std::uint8_t* at(std::size_t index) const noexcept;
    std::uint8_t* mutableAt(std::size_t index) noexcept;
    void release() noexcept {
        if (block_ != nullptr) releaseBlock();
        block_ = nullptr;
    }
    void releaseBlock() noexcept;
    static void retainBlock(Block* block, std::size_t count) noexcept;
    static void releaseBlock(Block* block, std::size_t count) noexcept;
    bool isUnique() const noexcept;
    bool tryExtendClaim(std::size_t needed) noexcept;
    void writeBytesSlow(const void* data, std::size_t count);
    void reallocate(std::size_t needed, bool exact = false);

    Block* block_ = nullptr;
    // Position in the block's storage of this buffer's index 0 (may be
    // negative after compaction into new storage; only indices at or after
    // the reader index are ever dereferenced).
    std::ptrdiff_t offset_ = 0;
    std::size_t reader_ = 0;
    std::size_t writer_ = 0;
    // [writer_, claimEnd_) is storage only this buffer may write into.
    std::size_t claimEnd_ = 0;
};


// Storage shared by buffers and slices: a header followed by the bytes, in
// one allocation. `frontier` is the first position that no buffer has
// claimed: a buffer may append in place only after claiming the positions it
// writes, so bytes anyone may see are never overwritten. The header is plain
// data (counters are used through atomic_ref) so that a block only one buffer
// holds can be grown with realloc, which may remap pages instead of copying.
struct ByteBuffer::Block {
    std::size_t refs;
    std::size_t capacity;
    std::size_t frontier;
    // Large storage is a mapping of its own (0: from the heap), which grows
    // by moving its pages instead of copying its bytes.
    std::size_t mappedBytes;

    std::uint8_t* data() noexcept { return reinterpret_cast<std::uint8_t*>(this + 1); }
    std::atomic_ref<std::size_t> refCount() noexcept { return std::atomic_ref<std::size_t>(refs); }
    std::atomic_ref<std::size_t> frontierRef() noexcept { return std::atomic_ref<std::size_t>(frontier); }

    // `filledAtOnce`: room for bytes known to come, which a large mapping
    // takes in large pages.
    static Block* make(std::size_t capacity, bool filledAtOnce = false);
    static Block* grow(Block* block, std::size_t capacity, bool filledAtOnce = false);
    static void destroy(Block* block) noexcept;
};

inline const std::uint8_t* ByteBuffer::at(std::size_t index) const noexcept {
    if (block_ == nullptr) return nullptr;
    return block_->data() + (offset_ + static_cast<std::ptrdiff_t>(index));
}

inline std::uint8_t* ByteBuffer::mutableAt(std::size_t index) noexcept {
    return block_->data() + (offset_ + static_cast<std::ptrdiff_t>(index));
}

// Inline: every request encoded in place asks, and mostly finds the room there.
inline std::span<std::uint8_t> ByteBuffer::writableSpan(std::size_t minimum) {
    if (writableBytes() < minimum) reserveWritable(minimum);
    if (block_ == nullptr) return {};
    return {mutableAt(writer_), writableBytes()};
}

inline ByteBuffer ByteBuffer::adopt(Hold hold, std::size_t size, std::size_t room) noexcept {
    ByteBuffer buffer;
    if (hold.block == nullptr) return buffer;
    buffer.block_ = hold.block;
    buffer.offset_ = hold.data - hold.block->data();
    buffer.writer_ = size;
    buffer.claimEnd_ = size + room;
    return buffer;
}

inline ByteBuffer ByteBuffer::slice(std::size_t index, std::size_t count) const {
    index = std::clamp(index, reader_, writer_);
    count = std::min(count, writer_ - index);
    ByteBuffer result;
    if (count == 0) return result;
    result.block_ = block_;
    block_->refCount().fetch_add(1, std::memory_order_relaxed);
    result.offset_ = offset_ + static_cast<std::ptrdiff_t>(index);
    result.writer_ = count;
    result.claimEnd_ = count;
    return result;
}

inline ByteBuffer ByteBuffer::readSlice(std::size_t count) {
    count = std::min(count, readableBytes());
    ByteBuffer result = slice(reader_, count);
    reader_ += count;
    return result;
}

}  // namespace vantor
