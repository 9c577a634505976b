/*
 * Pins down what callers may count on when buffers share storage: copies and slices are views with
 * indices of their own, and an append through one must not show in another. The tests write known
 * text, move the reader or writer index, then compare the readable bytes and, where it matters,
 * whether two buffers still share a block. Small cases take one rule at a time, a random run mixes
 * the operations and compares them with plain strings, and the last two cover slices read on other
 * threads and the count of large storage.
 */
#include "runtime/ByteBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

using vantor::ByteBuffer;

TEST(ByteBuffer, WritesAppendAndReadsAdvance) {
    ByteBuffer buffer;
    EXPECT_EQ(buffer.readableBytes(), 0u);
    EXPECT_TRUE(buffer.readable().empty());
    buffer.writeString("hello");
    buffer.writeByte(' ');
    buffer.writeString("world");
    EXPECT_EQ(buffer.readerIndex(), 0u);
    EXPECT_EQ(buffer.writerIndex(), 11u);
    EXPECT_EQ(buffer.readableView(), "hello world");
    buffer.moveReaderIndex(6);
    EXPECT_EQ(buffer.readableView(), "world");
    buffer.moveReaderIndex(100);  // clamped
    EXPECT_EQ(buffer.readerIndex(), buffer.writerIndex());
    // Reading only moves an index: the bytes stay in place until they are discarded, so going back
    // to 0 shows the full 11 again.
    buffer.setReaderIndex(0);
    EXPECT_EQ(buffer.toString(), "hello world");
}

TEST(ByteBuffer, SlicesShareStorageAndNeverChange) {
    ByteBuffer buffer = ByteBuffer::withCapacity(16);
    buffer.writeString("abcdef");
    ByteBuffer slice = buffer.readSlice(3);
    EXPECT_TRUE(slice.sharesStorageWith(buffer));
    EXPECT_EQ(slice.readableView(), "abc");
    // The slice counts from 0 in its own terms, while the parent's reader index has moved on by
    // the 3 bytes taken.
    EXPECT_EQ(slice.readerIndex(), 0u);
    EXPECT_EQ(slice.writerIndex(), 3u);
    EXPECT_EQ(buffer.readableView(), "def");

    // Compaction and clearing with a live slice never move its bytes.
    buffer.discardReadBytes();
    EXPECT_EQ(buffer.readerIndex(), 0u);
    EXPECT_EQ(buffer.readableView(), "def");
    buffer.clear();
    // 24 bytes against the 16 asked for. Written over the old block instead, they would turn the
    // slice's "abc" into "XYZ".
    buffer.writeString("XYZXYZXYZXYZXYZXYZXYZXYZ");  // grows past the shared block
    EXPECT_EQ(slice.readableView(), "abc");

    // Appending to a slice must not overwrite what follows it in the storage.
    ByteBuffer source = ByteBuffer::withCapacity(64);
    source.writeString("12345678");
    ByteBuffer head = source.slice(0, 4);
    // The head ends at index 4, where the source still holds "5678". Written in place, "!!" would
    // make the source read "1234!!78".
    head.writeString("!!");
    EXPECT_EQ(head.readableView(), "1234!!");
    EXPECT_EQ(source.readableView(), "12345678");
    // The source's own end is still at 8, so its append must not disturb the head either.
    source.writeString("9");
    EXPECT_EQ(source.readableView(), "123456789");
    EXPECT_EQ(head.readableView(), "1234!!");
}

TEST(ByteBuffer, CopiesDoNotWriteIntoEachOther) {
    ByteBuffer a = ByteBuffer::withCapacity(64);
    a.writeString("base");
    ByteBuffer b = a;
    // Both buffers end at 4 with spare room behind. If both appended in place, the later "-a"
    // would land on "-b" and b would read "base-a".
    b.writeString("-b");
    a.writeString("-a");
    EXPECT_EQ(a.readableView(), "base-a");
    EXPECT_EQ(b.readableView(), "base-b");

    ByteBuffer c = ByteBuffer::copyOf(std::string_view("exact"));  // no spare room
    ByteBuffer d = c;
    c.writeString("1");
    d.writeString("2");
    EXPECT_EQ(c.readableView(), "exact1");
    EXPECT_EQ(d.readableView(), "exact2");
}

TEST(ByteBuffer, DiscardReadBytesCompactsWhenAlone) {
    ByteBuffer buffer = ByteBuffer::withCapacity(8);
    buffer.writeString("abcdefgh");
    buffer.moveReaderIndex(6);
    // Two bytes, "gh", are left of the 8. With no slice holding the block they can move to its
    // front, which leaves 8 - 2 = 6 writable without a new block.
    buffer.discardReadBytes();
    EXPECT_EQ(buffer.readerIndex(), 0u);
    EXPECT_EQ(buffer.writerIndex(), 2u);
    EXPECT_EQ(buffer.writableBytes(), 6u);  // reused in place
    buffer.writeString("123456");
    EXPECT_EQ(buffer.readableView(), "gh123456");
}

TEST(ByteBuffer, GrowthKeepsIndices) {
    ByteBuffer buffer = ByteBuffer::withCapacity(4);
    buffer.writeString("abcd");
    buffer.moveReaderIndex(2);
    // The writer goes from 4 to 1004, so the block must be replaced. The two bytes already read
    // still count in the indices, which is why the reader stays at 2.
    buffer.writeString(std::string(1000, 'x'));
    EXPECT_EQ(buffer.readerIndex(), 2u);
    EXPECT_EQ(buffer.writerIndex(), 1004u);
    EXPECT_EQ(buffer.readableView().substr(0, 3), "cdx");
    // The index is absolute, not relative to the reader: 2 gives 'c', whereas the third readable
    // byte would be 'x'.
    EXPECT_EQ(buffer.byteAt(2), 'c');
}

TEST(ByteBuffer, WritingItsOwnBytes) {
    ByteBuffer buffer = ByteBuffer::copyOf(std::string_view("abc"));
    // Source and destination are one object, so the length and bytes to copy must survive the
    // growth that the write itself causes.
    buffer.writeBuffer(buffer);
    EXPECT_EQ(buffer.readableView(), "abcabc");
}

TEST(ByteBuffer, WritableSpanForSocketReads) {
    ByteBuffer buffer;
    auto room = buffer.writableSpan(100);
    ASSERT_GE(room.size(), 100u);
    std::memcpy(room.data(), "data", 4);
    // Bytes put into the span count only once the writer index moves over them: 4 of the 100 or
    // more offered.
    buffer.moveWriterIndex(4);
    EXPECT_EQ(buffer.readableView(), "data");
    ByteBuffer slice = buffer.readSlice(2);
    // A fresh span is asked for after the slice was taken. The '!' goes behind "ta" and must leave
    // the slice's "da" alone.
    room = buffer.writableSpan(1);
    ASSERT_GE(room.size(), 1u);
    room[0] = '!';
    buffer.moveWriterIndex(1);
    EXPECT_EQ(buffer.readableView(), "ta!");
    EXPECT_EQ(slice.readableView(), "da");
}

TEST(ByteBuffer, SliceRangesAreClamped) {
    ByteBuffer buffer = ByteBuffer::copyOf(std::string_view("0123456789"));
    buffer.moveReaderIndex(2);
    EXPECT_EQ(buffer.slice(0, 3).readableView(), "234");  // before the reader index
    // Start and length are clamped apart: of the 10 bytes asked for from index 8, only 2 exist. A
    // start past the end, as with 20 below, gives an empty slice.
    EXPECT_EQ(buffer.slice(8, 10).readableView(), "89");
    EXPECT_EQ(buffer.slice(20, 1).readableBytes(), 0u);
    EXPECT_EQ(buffer.readableSlice().readableView(), "23456789");
    // Unlike slice(), this also moves the reader, here by the 8 bytes that were left, so nothing
    // is readable afterwards.
    EXPECT_EQ(buffer.readSlice(100).readableView(), "23456789");
    EXPECT_EQ(buffer.readableBytes(), 0u);
}

// What a pipelined run does: each request is a slice taken right after the
// one before, and the run gathers them.
TEST(ByteBuffer, GatheringSlicesThatFollowOneAnotherCopiesNothing) {
    ByteBuffer source = ByteBuffer::withCapacity(64);
    source.writeString("one");
    ByteBuffer gathered = source.readSlice(3);
    source.writeString("two");
    // The run ends at index 3 of the shared block and the new slice begins at 3, so the run can
    // take it in by moving its end to 6.
    gathered.writeBuffer(source.readSlice(3));
    EXPECT_EQ(gathered.readableView(), "onetwo");
    EXPECT_TRUE(gathered.sharesStorageWith(source));

    // The source writes on, the run appends its own bytes: neither sees the other's.
    source.writeString("three");
    // The run ends at 6, where the source has just put "three", so this append has to go to
    // storage of its own.
    gathered.writeString("!");
    EXPECT_EQ(source.readableView(), "three");
    EXPECT_EQ(gathered.readableView(), "onetwo!");

    // Bytes that do not follow (something lies between) are copied.
    ByteBuffer later = ByteBuffer::withCapacity(64);
    later.writeString("abc");
    ByteBuffer run = later.readSlice(1);
    // Skips 'b': the run ends at 1 but the next slice starts at 2, and stretching the run would
    // wrongly take in "ab".
    later.moveReaderIndex(1);
    run.writeBuffer(later.readSlice(1));
    EXPECT_EQ(run.readableView(), "ac");
    EXPECT_FALSE(run.sharesStorageWith(later));
}

// Random operations against a model: every slice keeps its bytes, every
// buffer reads what the model says.
TEST(ByteBuffer, RandomOperationsMatchModel) {
    // The fixed seed lets the same build repeat the same operations, so a failure can be run
    // again.
    std::mt19937 random(1234);
    struct Kept {
        ByteBuffer slice;
        std::string expected;
    };
    for (int round = 0; round < 50; ++round) {
        ByteBuffer buffer = ByteBuffer::withCapacity(random() % 32);
        std::string model;  // readable bytes
        std::vector<Kept> kept;
        ByteBuffer gathered;  // slices appended one after another
        std::string gatheredModel;
        for (int step = 0; step < 300; ++step) {
            switch (random() % 7) {
                case 0:
                // Two of the seven cases write, which keeps bytes coming for the cases that take
                // them away.
                case 1: {
                    std::string text(random() % 40, static_cast<char>('a' + random() % 26));
                    buffer.writeString(text);
                    model += text;
                    break;
                }
                case 2: {
                    std::size_t n = random() % 20;
                    ByteBuffer s = buffer.readSlice(n);
                    // The model is cut by the same clamped count as the buffer: asking for 15 with
                    // 4 readable takes 4. The expected bytes must be copied out before the erase.
                    std::string expected = model.substr(0, std::min(n, model.size()));
                    model.erase(0, expected.size());
                    kept.push_back({s, expected});
                    break;
                }
                case 3:
                    buffer.discardReadBytes();
                    break;
                case 4:
                    if (random() % 4 == 0) {
                        buffer.clear();
                        model.clear();
                    }
                    break;
                case 5: {
                    // The copy's "copy" must stay out of the original, which the comparison after
                    // the switch checks in this same step.
                    ByteBuffer copy = buffer;
                    copy.writeString("copy");
                    kept.push_back({copy, model + "copy"});
                    break;
                }
                case 6: {
                    std::size_t n = random() % 20;
                    gathered.writeBuffer(buffer.readSlice(n));
                    gatheredModel += model.substr(0, std::min(n, model.size()));
                    model.erase(0, std::min(n, model.size()));
                    // Puts bytes of the run's own between slices now and then, so gathering has to
                    // cope with slices that do not follow its end.
                    if (random() % 4 == 0) {
                        gathered.writeString("g");
                        gatheredModel += "g";
                    }
                    break;
                }
            }
            ASSERT_EQ(buffer.readableView(), model);
            ASSERT_EQ(gathered.readableView(), gatheredModel);
        }
        // Checked only after all 300 steps, so harm done to a slice by any later write, clear or
        // compaction shows here.
        for (const auto& k : kept) ASSERT_EQ(k.slice.readableView(), k.expected);
    }
}

TEST(ByteBuffer, SlicesOnOtherThreads) {
    ByteBuffer buffer = ByteBuffer::withCapacity(1 << 16);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        buffer.writeString(std::string(1000, static_cast<char>('a' + t)));
        ByteBuffer slice = buffer.readSlice(1000);
        threads.emplace_back([slice, t]() mutable {
            for (int i = 0; i < 100; ++i) {
                // Copies are made and dropped on four threads at once over one block, so its
                // ownership must bear concurrent use.
                ByteBuffer copy = slice;
                copy.writeString("x");  // must move to its own storage
                ASSERT_EQ(copy.readableView().substr(0, 1000), std::string(1000, static_cast<char>('a' + t)));
            }
        });
    }
    // Written while the threads read. The 4000 bytes before and these 400 fit into the 65536 asked
    // for, so the writer works in the block that the slices look at.
    for (int i = 0; i < 100; ++i) buffer.writeString("more");
    for (auto& thread : threads) thread.join();
}

// Large storage is counted while any buffer or slice holds it and given
// back when the last one goes; storage freed and made again for the next
// large buffer (smaller or larger than before) never changes bytes that a
// slice still sees, and holds what was written.
TEST(ByteBuffer, LargeStorageIsCountedWhileHeldAndReusedOnlyWhenFree) {
    const std::size_t before = ByteBuffer::mappedStorageBytes();
    // Fills in pieces of 64 KiB; the sizes used here are whole numbers of pieces, such as 1.5 MiB
    // = 24. As 65536 % 61 is 22, each piece starts 22 steps further in the pattern than the one
    // before, so a misplaced piece shows.
    auto fill = [](std::size_t size, char seed) {
        ByteBuffer buffer;
        std::string piece(64 * 1024, ' ');
        for (std::size_t at = 0; at < size; at += piece.size()) {
            for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<char>(seed + (at + i) % 61);
            buffer.writeString(piece);
        }
        return buffer;
    };
    auto expected = [](std::size_t at, std::size_t size, char seed) {
        std::string bytes(size, ' ');
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + (at + i) % 61);
        return bytes;
    };
    ByteBuffer kept;
    {
        ByteBuffer first = fill(std::size_t(12) << 20, 'a');
        EXPECT_GE(ByteBuffer::mappedStorageBytes(), before + (std::size_t(12) << 20));
        // 1000 bytes from the middle are enough to keep the whole 12 MiB block counted after its
        // buffer is gone.
        kept = first.slice(std::size_t(5) << 20, 1000);
    }
    EXPECT_GE(ByteBuffer::mappedStorageBytes(), before + (std::size_t(12) << 20)) << "a slice holds it";
    // One size below and two above the first 12 MiB; what one pass frees may serve the next.
    for (const std::size_t size : {std::size_t(3) << 20, std::size_t(20) << 20, std::size_t(48) << 20}) {
        SCOPED_TRACE(size);
        ByteBuffer other = fill(size, 'A');
        ByteBuffer more = fill(size / 2, '0');
        EXPECT_EQ(other.readableView(), expected(0, size, 'A'));
        EXPECT_EQ(more.readableView(), expected(0, size / 2, '0'));
        EXPECT_EQ(kept.readableView(), expected(std::size_t(5) << 20, 1000, 'a'));
        EXPECT_GE(ByteBuffer::mappedStorageBytes(), before + size + size / 2);
    }
    // Drops the last holder. The buffers of the loop went at the end of their passes, so the count
    // must be back at its start.
    kept = ByteBuffer();
    EXPECT_EQ(ByteBuffer::mappedStorageBytes(), before);
}
