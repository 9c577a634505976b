/*
 * Checks the gzip format from both sides: the bytes the encoder writes, and the members it must
 * read or refuse. Written members are taken apart field by field and handed to the installed gzip
 * program, whose own output is decoded in return. Other tests take a good member and patch its
 * header, stream or trailer at fixed offsets, which works because compress writes a plain ten-byte
 * header. The last two check the limit on decompressed size, the final one with a hand-built
 * stream.
 */
#include "encoding/GZipDataEncoder.h"

#include <QDateTime>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <zlib.h>

#include <vector>

using namespace dravo;

namespace {

// Starts at the highest byte and shifts down, so the bytes 78 56 34 12 give 0x12345678. The cast
// to an unsigned byte matters: where char is signed, a byte such as 0x80 would otherwise set all
// the upper bits. The caller must make sure that four bytes exist from `at` on.
std::uint32_t littleEndian32(const QByteArray& bytes, qsizetype at)
{
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | std::uint8_t(bytes[at + i]);
    return value;
}

// Runs a program with stdin and returns its stdout; fails the test on error.
QByteArray run(const QString& program, const QStringList& arguments, const QByteArray& input = {})
{
    QProcess process;
    process.start(program, arguments);
    EXPECT_TRUE(process.waitForStarted());
    process.write(input);
    // Signals the end of the input. Without it a program reading standard input, such as gzip,
    // would keep waiting until the time-out.
    process.closeWriteChannel();
    EXPECT_TRUE(process.waitForFinished(120000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    return process.readAllStandardOutput();
}

// Every call builds the same content, so a test can compress one copy and compare with another.
QByteArray sample()
{
    QByteArray content;
    for (int i = 0; i < 20000; ++i)
        content += "line " + QByteArray::number(i) + " \x00\xff\x80 binary\n";
    return content;
}

} // namespace

TEST(GZipDataEncoder, WritesOneMemberWithHeaderAndTrailer)
{
    GZipDataEncoder encoder;
    for (const QByteArray& content : {QByteArray(), QByteArray("hello"), sample()}) {
        // Taken before encoding so that the stored time can be checked as a range. An exact
        // comparison would fail whenever the clock moved to the next second in between.
        const qint64 before = QDateTime::currentSecsSinceEpoch();
        const auto member = encoder.encode(content);
        ASSERT_TRUE(member.has_value());
        // The two magic bytes, method 8 for deflate, and no flags, so no optional fields follow
        // the header. Bytes 8 and 9, checked next, are the extra flags and the operating system,
        // where 3 means Unix.
        EXPECT_EQ(member->left(4), QByteArray("\x1f\x8b\x08\x00", 4));
        EXPECT_EQ(member->mid(8, 2), QByteArray("\x00\x03", 2));
        const std::uint32_t mtime = littleEndian32(*member, 4);
        EXPECT_GE(qint64(mtime), before);
        EXPECT_LE(qint64(mtime), QDateTime::currentSecsSinceEpoch());
        // The last eight bytes are the trailer: the CRC-32 of the uncompressed content, then its
        // length, both little-endian.
        const qsizetype n = member->size();
        EXPECT_EQ(littleEndian32(*member, n - 8),
                  std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(content.data()), uInt(content.size()))));
        EXPECT_EQ(littleEndian32(*member, n - 4), std::uint32_t(content.size()));
        EXPECT_EQ(encoder.decode(*member).bytes, content);
    }
}

TEST(GZipDataEncoder, InteroperatesWithGzipAndZcat)
{
    const QString gzip = QStandardPaths::findExecutable("gzip");
    if (gzip.isEmpty())
        GTEST_SKIP() << "gzip is not installed";
    const QByteArray content = sample();
    GZipDataEncoder encoder;

    // Ours read by zcat.
    EXPECT_EQ(run(gzip, {"-dc"}, *encoder.encode(content)), content);

    // gzip's own, with the file name stored (FNAME), read by us.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("value.txt");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();
    // gzip replaces value.txt with value.txt.gz, which is why the file is closed first and the
    // result is opened under the longer name.
    run(gzip, {"-9", path});
    QFile packed(path + ".gz");
    ASSERT_TRUE(packed.open(QIODevice::ReadOnly));
    const QByteArray member = packed.readAll();
    // Bit 3 of the flag byte says that a file name is stored. Without this check the test could
    // pass without ever skipping a name.
    ASSERT_TRUE(member[3] & 0x08) << "gzip stored no file name";
    EXPECT_EQ(encoder.decode(member).bytes, content);
    // And without the name, through a pipe.
    EXPECT_EQ(encoder.decode(run(gzip, {"-c", "-n"}, content)).bytes, content);
}

TEST(GZipDataEncoder, OptionalHeaderFields)
{
    const QByteArray content = "optional fields";
    const QByteArray plain = *GZipDataEncoder::compress(content, 0);
    // Everything after the ten-byte header: the deflate data and the trailer. withFlags puts the
    // optional fields between the two and sets the flag byte at offset 3 to announce them.
    const QByteArray body = plain.mid(10);
    auto withFlags = [&](char flags, const QByteArray& fields) {
        QByteArray header = plain.left(10);
        header[3] = flags;
        return header + fields + body;
    };
    struct Case {
        const char* label;
        QByteArray member;
    };
    // FEXTRA starts with a two-byte little-endian length, here 3 for "abc"; name and comment end
    // with a NUL. 0x1e is 0x02 + 0x04 + 0x08 + 0x10, and the fields must then stand in the order
    // extra, name, comment, checksum. The literals are split because "\x00abc" would be read as
    // one long hex escape. The header checksums are fixed bytes, not computed from the header, and
    // the content must still decode.
    const std::vector<Case> cases = {
        {"FEXTRA", withFlags(0x04, QByteArray("\x03\x00" "abc", 5))},
        {"FNAME", withFlags(0x08, QByteArray("name.txt\0", 9))},
        {"FCOMMENT", withFlags(0x10, QByteArray("a comment\0", 10))},
        {"FHCRC", withFlags(0x02, QByteArray("\x12\x34", 2))},
        {"all, in order", withFlags(0x1e, QByteArray("\x01\x00" "x" "n\0" "c\0" "\x00\x00", 9))},
        {"unknown flag bits ignored", withFlags(char(0xe0), {})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(GZipDataEncoder::decompress(c.member).bytes, content);
    }
}

TEST(GZipDataEncoder, RefusesDamagedMembers)
{
    const QByteArray good = *GZipDataEncoder::compress(sample(), 0);
    auto changed = [&](qsizetype at, char value) {
        QByteArray copy = good;
        copy[at] = value;
        return copy;
    };
    struct Case {
        const char* label;
        QByteArray member;
    };
    const qsizetype n = good.size();
    // A header of 10 bytes and a trailer of 8 need at least 18, so 17 bytes can never be a member.
    // The trailer cases flip one bit with XOR, which guarantees a value different from the right
    // one while the stream itself stays intact.
    const std::vector<Case> cases = {
        {"empty", {}},
        {"17 bytes", good.left(17)},
        {"wrong magic", changed(1, 0x8c)},
        {"not deflate", changed(2, 0x07)},
        {"wrong CRC", changed(n - 8, char(good[n - 8] ^ 1))},
        {"wrong length", changed(n - 4, char(good[n - 4] ^ 1))},
        {"truncated", good.left(n / 2)},
        {"corrupt stream", changed(12, char(0xff))},
        {"FNAME without its end", changed(3, 0x08).left(30) + QByteArray(8, 'x')},
        {"FEXTRA beyond the end", changed(3, 0x04)},
        {"plain text", QByteArray(100, 'a')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto result = GZipDataEncoder::decompress(c.member);
        EXPECT_FALSE(result.bytes.has_value());
    }
}

TEST(GZipDataEncoder, StopsAtTheSizeCap)
{
    // Exactly at a small cap is fine; one byte more is refused with a reason.
    const QByteArray content(1 << 20, 'z');
    const QByteArray member = *GZipDataEncoder::compress(content, 0);
    EXPECT_EQ(GZipDataEncoder::decompress(member, content.size()).bytes, content);
    const auto over = GZipDataEncoder::decompress(member, content.size() - 1);
    EXPECT_FALSE(over.bytes.has_value());
    ASSERT_TRUE(over.error.has_value());
    // The message counts whole MiB: the cap of 1,048,575 bytes is one short of a MiB and rounds
    // down to 0.
    EXPECT_EQ(over.error->errorDescription(), "The decompressed value is larger than 0 MiB.");
}

TEST(GZipDataEncoder, OneGigabyteOfZerosStopsAtTheDefaultCap)
{
    // A gzip bomb of about 1 MB that inflates to 1 GiB. A full flush ends the
    // compressed blocks of 16 MiB of zeros without references back, so the same
    // bytes can stand 64 times in a row; an empty final block closes the stream.
    z_stream stream{};
    // Negative window bits select raw deflate without zlib's own header and trailer, as the gzip
    // header is added by hand below.
    ASSERT_EQ(deflateInit2(&stream, 1, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    const QByteArray zeros(16 << 20, '\0');
    QByteArray block(1 << 20, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    stream.avail_in = uInt(zeros.size());
    stream.next_out = reinterpret_cast<Bytef*>(block.data());
    stream.avail_out = uInt(block.size());
    // The flush also ends on a byte boundary, so copies of the block can be joined by simple
    // appending.
    ASSERT_EQ(deflate(&stream, Z_FULL_FLUSH), Z_OK);
    ASSERT_EQ(stream.avail_in, 0u);
    // avail_out is the space left over, so this keeps just the bytes that were written.
    block.truncate(block.size() - qsizetype(stream.avail_out));
    // The stream is ended without Z_FINISH on purpose: a final block inside the repeated part
    // would stop decoding after the first copy.
    deflateEnd(&stream);
    QByteArray member("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
    for (int i = 0; i < 64; ++i)
        member += block;
    member += QByteArray("\x03\x00", 2); // the empty final block
    member += QByteArray(8, '\0');         // CRC and size are never reached
    // The member is sound: under a cap above 1 GiB it would inflate in full.
    ASSERT_LT(member.size(), 8 << 20);

    // Uses the default cap. Sixteen copies of 16 MiB make exactly 256 MiB, so the seventeenth goes
    // over it and the remaining copies need not be inflated.
    const auto result = GZipDataEncoder().decode(member);
    EXPECT_FALSE(result.bytes.has_value());
    ASSERT_TRUE(result.error.has_value());
    EXPECT_EQ(result.error->errorDescription(), "The decompressed value is larger than 256 MiB.");
}
