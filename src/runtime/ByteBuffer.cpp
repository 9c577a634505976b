#include "runtime/ByteBuffer.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>

#include <sys/mman.h>
#include <unistd.h>

namespace vantor {

namespace {
// A mapping about to be filled page by page (a large reply arriving): asks
// for large pages, so that it costs one fault per 2 MiB instead of one per
// 4 KiB (faults, not copying, are most of the cost of filling fresh memory).
// The mapping is advised whole: advice on part of it would split it into
// pieces that could no longer grow as one.
void adviseLargePages(void* mapping, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
    constexpr std::size_t kLargePage = std::size_t(2) << 20;
    if (bytes >= 4 * kLargePage) ::madvise(mapping, bytes, MADV_HUGEPAGE);
#else
    (void)mapping;
    (void)bytes;
#endif
}
}  // namespace

namespace {
// Fresh pages of a mapping about to be written are faulted in by the kernel
// in one call. Storage this large is made for bytes that are being copied in
// or arriving (its room is bounded by the bytes already held), so these
// pages are written soon anyway; one fault a page costs several times more,
// and far more on some virtual machines. At most kPopulatedAtOnce bytes a
// call: faulting in hundreds of MiB takes a good part of a second (more on
// a busy machine), and the loop that grows a buffer must not stall that
// long; pages past them fault as they are written. Pages already there are
// left alone; a kernel without the call faults them as before.
constexpr std::size_t kPopulatedAtOnce = std::size_t(16) << 20;

void populate(void* from, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
    if (bytes > 0) ::madvise(from, std::min(bytes, kPopulatedAtOnce), MADV_POPULATE_WRITE);
#else
    (void)from;
    (void)bytes;
#endif
}

// Storage of more than this many bytes is mapped on its own. (A channel's
// own read storage, 1 MiB at most, stays on the heap: it lives as long as
// its channel and would otherwise keep the spare mapping below.)
constexpr std::size_t kMappedCapacity = std::size_t(1) << 20;

// The last mapping freed, when it is at most kSpareBytes, is kept with its
// pages for the next large storage (one for the process): large values read
// one after another then reuse pages instead of each faulting in fresh ones
// and handing them back. Storage made from it may grow within its pages
// without remapping. Larger mappings go back to the system at once.
constexpr std::size_t kSpareBytes = std::size_t(32) << 20;
std::atomic<ByteBuffer::Block*> spareMapping{nullptr};
// Bytes of the mappings that buffers hold (the spare one not included).
std::atomic<std::size_t> mappedInUse{0};

std::size_t pageRounded(std::size_t bytes) {
    static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return (bytes + page - 1) / page * page;
}

// Grows a mapping that one buffer alone holds (or the spare) to `bytes`,
// moving its pages rather than copying them; null when the system refuses
// (the mapping is then unchanged).
ByteBuffer::Block* remapBlock(ByteBuffer::Block* block, std::size_t bytes) {
    const std::size_t before = block->mappedBytes;
    void* memory = ::mremap(block, before, bytes, MREMAP_MAYMOVE);
    if (memory == MAP_FAILED) return nullptr;
    block = static_cast<ByteBuffer::Block*>(memory);
    block->mappedBytes = bytes;
    populate(reinterpret_cast<char*>(block) + before, bytes - before);
    return block;
}

// The spare mapping, grown to at least `bytes` (null when there is none).
ByteBuffer::Block* takeSpare(std::size_t bytes) {
    if (spareMapping.load(std::memory_order_relaxed) == nullptr) return nullptr;
    ByteBuffer::Block* spare = spareMapping.exchange(nullptr, std::memory_order_acquire);
    if (spare == nullptr || spare->mappedBytes >= bytes) return spare;
    ByteBuffer::Block* grown = remapBlock(spare, bytes);
    if (grown == nullptr) ::munmap(spare, spare->mappedBytes);
    return grown;
}

ByteBuffer::Block* mapBlock(std::size_t capacity, bool filledAtOnce) {
    const std::size_t bytes = pageRounded(sizeof(ByteBuffer::Block) + capacity);
    ByteBuffer::Block* block = takeSpare(bytes);
    if (block == nullptr) {
        void* memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) throw std::bad_alloc();
        block = static_cast<ByteBuffer::Block*>(memory);
        block->mappedBytes = bytes;
        if (filledAtOnce) adviseLargePages(block, bytes);
        populate(block, bytes);
    } else if (filledAtOnce) {
        adviseLargePages(block, block->mappedBytes);
    }
    mappedInUse.fetch_add(block->mappedBytes, std::memory_order_relaxed);
    return block;
}
}  // namespace

std::size_t ByteBuffer::mappedStorageBytes() noexcept { return mappedInUse.load(std::memory_order_relaxed); }

ByteBuffer::Block* ByteBuffer::Block::make(std::size_t capacity, bool filledAtOnce) {
    Block* block = nullptr;
    if (capacity > kMappedCapacity) {
        block = mapBlock(capacity, filledAtOnce);
    } else {
        void* memory = std::malloc(sizeof(Block) + capacity);
        if (memory == nullptr) throw std::bad_alloc();
        block = static_cast<Block*>(memory);
        block->mappedBytes = 0;
    }
    block->refs = 1;
    block->capacity = capacity;
    block->frontier = capacity;
    return block;
}

// Only for a block that one buffer alone holds.
ByteBuffer::Block* ByteBuffer::Block::grow(Block* block, std::size_t capacity, bool filledAtOnce) {
    if (block->mappedBytes != 0) {
        const std::size_t bytes = pageRounded(sizeof(Block) + capacity);
        const std::size_t before = block->mappedBytes;
        if (bytes > before) {
            Block* grown = remapBlock(block, bytes);
            if (grown == nullptr) throw std::bad_alloc();
            block = grown;
            mappedInUse.fetch_add(bytes - before, std::memory_order_relaxed);
        }
        if (filledAtOnce) adviseLargePages(block, block->mappedBytes);
    } else if (capacity > kMappedCapacity) {
        Block* mapped = mapBlock(capacity, filledAtOnce);
        std::memcpy(mapped->data(), block->data(), block->capacity);
        mapped->refs = block->refs;
        std::free(block);
        block = mapped;
    } else {
        void* memory = std::realloc(block, sizeof(Block) + capacity);
        if (memory == nullptr) throw std::bad_alloc();
        block = static_cast<Block*>(memory);
    }
    block->capacity = capacity;
    block->frontier = capacity;
    return block;
}

void ByteBuffer::Block::destroy(Block* block) noexcept {
    if (block->mappedBytes == 0) return std::free(block);
    const std::size_t bytes = block->mappedBytes;
    mappedInUse.fetch_sub(bytes, std::memory_order_relaxed);
    if (bytes <= kSpareBytes) {
        // The one kept before goes back to the system: the newest is the
        // likelier size of the next.
        block = spareMapping.exchange(block, std::memory_order_acq_rel);
        if (block == nullptr) return;
    }
    ::munmap(block, block->mappedBytes);
}

namespace {
// Smallest storage made for a buffer that has to grow.
constexpr std::size_t kMinimumCapacity = 64;
// From this size on, storage grows by a quarter instead of doubling: a large
// reply arriving in many reads then never holds much more than its bytes
// (storage that large is a mapping of its own, which grows by moving its
// pages rather than copying them).
constexpr std::size_t kLargeCapacity = std::size_t(1) << 20;

// The capacity of new storage that must hold `required` bytes.
std::size_t grownCapacity(std::size_t required) {
    if (required <= kLargeCapacity) return std::bit_ceil(std::max(kMinimumCapacity, required));
    constexpr std::size_t kGranule = std::size_t(64) << 10;
    const std::size_t grown = required + required / 4;
    if (grown < required) return required;  // no room for the quarter: exactly what is asked
    return grown / kGranule * kGranule + kGranule;
}
}  // namespace

ByteBuffer ByteBuffer::withCapacity(std::size_t capacity) {
    ByteBuffer buffer;
    if (capacity > 0) {
        buffer.block_ = Block::make(capacity);
        buffer.claimEnd_ = capacity;
    }
    return buffer;
}

ByteBuffer ByteBuffer::copyOf(std::span<const std::uint8_t> bytes) {
    ByteBuffer buffer = withCapacity(bytes.size());
    buffer.writeBytes(bytes);
    return buffer;
}

ByteBuffer ByteBuffer::copyOf(std::string_view text) {
    ByteBuffer buffer = withCapacity(text.size());
    buffer.writeString(text);
    return buffer;
}

ByteBuffer::ByteBuffer(const ByteBuffer& other) noexcept
    : block_(other.block_),
      offset_(other.offset_),
      reader_(other.reader_),
      writer_(other.writer_),
      claimEnd_(other.writer_) {  // a claim is never shared
    if (block_ != nullptr) block_->refCount().fetch_add(1, std::memory_order_relaxed);
}

ByteBuffer& ByteBuffer::operator=(const ByteBuffer& other) noexcept {
    if (this != &other) {
        ByteBuffer copy(other);
        *this = std::move(copy);
    }
    return *this;
}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
    if (this != &other) {
        release();
        block_ = other.block_;
        offset_ = other.offset_;
        reader_ = other.reader_;
        writer_ = other.writer_;
        claimEnd_ = other.claimEnd_;
        other.block_ = nullptr;
        other.offset_ = 0;
        other.reader_ = other.writer_ = other.claimEnd_ = 0;
    }
    return *this;
}

void ByteBuffer::releaseBlock() noexcept {
    if (block_->refCount().fetch_sub(1, std::memory_order_acq_rel) == 1) Block::destroy(block_);
}

void ByteBuffer::retainBlock(Block* block, std::size_t count) noexcept {
    block->refCount().fetch_add(count, std::memory_order_relaxed);
}

void ByteBuffer::releaseBlock(Block* block, std::size_t count) noexcept {
    if (block->refCount().fetch_sub(count, std::memory_order_acq_rel) == count) Block::destroy(block);
}

bool ByteBuffer::isUnique() const noexcept {
    return block_ != nullptr && block_->refCount().load(std::memory_order_acquire) == 1;
}

void ByteBuffer::setReaderIndex(std::size_t index) noexcept { reader_ = std::min(index, writer_); }

bool ByteBuffer::tryExtendClaim(std::size_t needed) noexcept {
    if (block_ == nullptr) return false;
    const auto capacity = block_->capacity;
    if (isUnique()) {
        // Nobody else can see any byte of the block: everything past our
        // writer index is ours.
        block_->frontierRef().store(capacity, std::memory_order_relaxed);
        claimEnd_ = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(capacity) - offset_);
    } else {
        std::size_t expected = static_cast<std::size_t>(offset_ + static_cast<std::ptrdiff_t>(claimEnd_));
        if (block_->frontierRef().compare_exchange_strong(expected, capacity, std::memory_order_acq_rel)) {
            claimEnd_ = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(capacity) - offset_);
        }
    }
    return claimEnd_ - writer_ >= needed;
}

void ByteBuffer::reallocate(std::size_t needed, bool exact) {
    const std::size_t readable = readableBytes();
    if (isUnique()) {
        // Nobody else sees these bytes: move them to the front when that
        // frees enough room or most of the block is already read, and grow
        // the block in place otherwise. Indices stay as they are.
        auto start = static_cast<std::size_t>(offset_ + static_cast<std::ptrdiff_t>(reader_));
        const std::size_t capacity = block_->capacity;
        if (start > 0 && ((readable + needed <= capacity && readable * 2 <= capacity) || start >= readable)) {
            std::memmove(block_->data(), block_->data() + start, readable);
            offset_ = -static_cast<std::ptrdiff_t>(reader_);
            start = 0;
        }
        if (start + readable + needed > capacity) {
            const std::size_t required = start + readable + needed;
            block_ = Block::grow(block_, exact ? required : grownCapacity(required), exact);
        }
    } else {
        const std::size_t capacity = exact ? readable + needed : grownCapacity(readable + needed);
        Block* fresh = Block::make(capacity, exact);
        if (readable > 0) std::memcpy(fresh->data(), at(reader_), readable);
        release();
        block_ = fresh;
        offset_ = -static_cast<std::ptrdiff_t>(reader_);
    }
    claimEnd_ = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(block_->capacity) - offset_);
    block_->frontierRef().store(block_->capacity, std::memory_order_relaxed);
    // Room made for bytes known to come is filled at once: it was made in
    // large pages. (Storage that grows read by read is left to small pages:
    // moving large pages to the grown place costs more than it saves.)
}

void ByteBuffer::reserveWritable(std::size_t count) {
    if (writableBytes() >= count || tryExtendClaim(count)) return;
    reallocate(count);
}

void ByteBuffer::reserveWritableExactly(std::size_t count) {
    if (writableBytes() >= count || tryExtendClaim(count)) return;
    reallocate(count, true);
}

ByteBuffer ByteBuffer::splitWritable(std::size_t count) noexcept {
    ByteBuffer room;
    if (block_ == nullptr || writableBytes() == 0 || count == 0) return room;
    retainBlock(block_, 1);
    room.block_ = block_;
    room.offset_ = offset_ + static_cast<std::ptrdiff_t>(writer_);
    room.claimEnd_ = std::min(count, claimEnd_ - writer_);
    claimEnd_ = writer_;
    return room;
}

void ByteBuffer::writeBytesSlow(const void* data, std::size_t count) {
    if (count == 0) return;
    if (writableBytes() < count && !tryExtendClaim(count)) {
        // `data` may lie inside our own storage: keep it alive over the move.
        const auto* source = static_cast<const std::uint8_t*>(data);
        const bool inside = block_ != nullptr && source >= block_->data() &&
                            source < block_->data() + block_->capacity;
        ByteBuffer keep = inside ? *this : ByteBuffer();
        reallocate(count);
        std::memcpy(mutableAt(writer_), data, count);
        writer_ += count;
        return;
    }
    std::memcpy(mutableAt(writer_), data, count);
    writer_ += count;
}

void ByteBuffer::writeByte(std::uint8_t byte) {
    if (writableBytes() < 1) reserveWritable(1);
    *mutableAt(writer_) = byte;
    ++writer_;
}

void ByteBuffer::discardReadBytes() noexcept {
    if (block_ == nullptr || reader_ == 0) return;
    if (isUnique()) {
        const std::size_t readable = readableBytes();
        if (readable > 0) std::memmove(block_->data(), at(reader_), readable);
        offset_ = 0;
        writer_ = readable;
        reader_ = 0;
        claimEnd_ = block_->capacity;
        block_->frontierRef().store(block_->capacity, std::memory_order_relaxed);
        return;
    }
    // Shared: slices may still see these bytes, so only the view moves.
    offset_ += static_cast<std::ptrdiff_t>(reader_);
    writer_ -= reader_;
    claimEnd_ -= reader_;
    reader_ = 0;
}

void ByteBuffer::clear() noexcept {
    if (block_ == nullptr) return;
    if (isUnique()) {
        offset_ = 0;
        claimEnd_ = block_->capacity;
        block_->frontierRef().store(block_->capacity, std::memory_order_relaxed);
    } else {
        offset_ += static_cast<std::ptrdiff_t>(writer_);
        claimEnd_ -= writer_;
    }
    reader_ = writer_ = 0;
}

}  // namespace vantor
