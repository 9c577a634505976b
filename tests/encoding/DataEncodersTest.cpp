/*
 * Pins the exact bytes that the built-in encoders accept, refuse and produce, and which of them
 * detection picks for a raw value. The encoders are first checked as a list, then Base64 and PHP
 * are driven directly, and last detectEncoding gets values built with the GZip and MessagePack
 * encoders. Throughout, a refusal is an absent value, which is not the same as a present but empty
 * one.
 */
#include "encoding/AnyDataEncoder.h"
#include "encoding/Base64DataEncoder.h"
#include "encoding/GZipDataEncoder.h"
#include "encoding/MessagePackDataEncoder.h"
#include "encoding/PHPDataEncoder.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <vector>

using namespace dravo;

TEST(DataEncoders, BuiltInsInOrderAndById)
{
    const auto encoders = AnyDataEncoder::builtInEncoders();
    QStringList ids, names;
    for (const auto& encoder : encoders) {
        ids << encoder->id();
        names << encoder->name();
    }
    EXPECT_EQ(ids, QStringList({"messagePack", "gzip", "php", "base64"}));
    EXPECT_EQ(names, QStringList({"MessagePack", "GZip", "PHP", "Base64"}));
    for (const QString& id : ids)
        EXPECT_EQ(AnyDataEncoder::encoderWithId(id)->id(), id);
    // The lookup is case-sensitive and answers an unknown id with null, so a caller has to test
    // the result before using it.
    EXPECT_EQ(AnyDataEncoder::encoderWithId("GZIP"), nullptr);
    EXPECT_EQ(AnyDataEncoder::encoderWithId("dataEncoder"), nullptr);
    EXPECT_EQ(encoders[1]->errorText(), std::nullopt);
}

TEST(DataEncoders, Base64)
{
    Base64DataEncoder encoder;
    struct Case {
        QByteArray text;
        std::optional<QByteArray> bytes;
    };
    // Each text maps to its bytes, or to nullopt when it must be refused. Empty text is valid and
    // gives empty bytes. "QQ==" carries 010000 010000, whose first eight bits are 0x41, "A". Line
    // breaks, spaces, missing or misplaced padding and the "-_" alphabet are all refused. Literals
    // holding a NUL need their explicit length, or they would end there.
    const std::vector<Case> cases = {
        {"", QByteArray()},
        {"QQ==", QByteArray("A")},
        {"QUI=", QByteArray("AB")},
        {"QUJD", QByteArray("ABC")},
        {"AP+A", QByteArray("\x00\xff\x80", 3)},
        {"+/+/", QByteArray("\xfb\xff\xbf", 3)},
        {"QUJD\n", std::nullopt},
        {"QU JD", std::nullopt},
        {"QUJ", std::nullopt},
        {"QQ", std::nullopt},
        {"Q===", std::nullopt},
        {"====", std::nullopt},
        {"QQ=A", std::nullopt},
        {"-_-_", std::nullopt},
        {"QQ==QUJD", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(encoder.decode(c.text).bytes, c.bytes);
    }
    // 768 bytes hold every byte value three times. As 256 leaves a remainder of 1 when divided by
    // 3, each value lands once in every position of a three-byte group. The length divides evenly
    // by three, so the padding needs its own check below.
    QByteArray all;
    for (int i = 0; i < 256 * 3; ++i)
        all.append(char(i));
    const QByteArray text = *encoder.encode(all);
    EXPECT_FALSE(text.contains('\n'));
    EXPECT_EQ(text.size() % 4, 0);
    EXPECT_EQ(encoder.decode(text).bytes, all);
    EXPECT_EQ(*encoder.encode("AB"), "QUI=");
}

TEST(DataEncoders, PHPWrapsTheConverter)
{
    PHPDataEncoder encoder;
    EXPECT_EQ(encoder.decode(R"(a:1:{s:1:"a";i:1;})").bytes, QByteArray(R"({"a":1})"));
    EXPECT_EQ(encoder.encode(R"({"a":1})"), QByteArray(R"(a:1:{s:1:"a";i:1;})"));
    const auto failed = encoder.decode("O:8:\"stdClass\":0:{}");
    EXPECT_FALSE(failed.bytes.has_value());
    EXPECT_TRUE(failed.error.has_value());
    // The declared length of 1 matches the single byte, so the refusal is due to the byte itself,
    // which is not valid UTF-8.
    EXPECT_FALSE(encoder.decode("s:1:\"\xff\";").bytes.has_value());
    EXPECT_EQ(encoder.encode("\"\xff\""), std::nullopt);
    EXPECT_EQ(encoder.encode("[1,]"), std::nullopt);
}

TEST(DataEncoders, Detection)
{
    const QByteArray gzipOfJson = *GZipDataEncoder::compress(R"({"a":1})", 0);
    const QByteArray gzipOfBinary = *GZipDataEncoder::compress(QByteArray("\xff\xfe", 2), 0);
    const QByteArray packed = *MessagePackDataEncoder::jsonToMessagePack(R"({"a":[1,2]})");
    struct Case {
        const char* label;
        QByteArray value;
        std::optional<QString> encoder;
        QByteArray decoded = {};
    };
    // "QUJD" is valid Base64 for "ABC", yet detection must leave it alone, since ordinary words
    // can look the same. The letters and digits of plain text are also complete one-byte
    // MessagePack integers, so "42" and "hello world" guard against a match on the first byte
    // alone.
    const std::vector<Case> cases = {
        {"gzip of JSON", gzipOfJson, "gzip", R"({"a":1})"},
        {"gzip of binary", gzipOfBinary, "gzip", QByteArray("\xff\xfe", 2)},
        {"MessagePack map", packed, "messagePack", "{\n  \"a\" : [\n    1,\n    2\n  ]\n}"},
        {"PHP array", R"(a:1:{i:0;s:1:"x";})", "php", R"({"0":"x"})"},
        {"Base64 text is never detected", "QUJD", std::nullopt},
        {"plain text", "hello world", std::nullopt},
        {"lone JSON number", "42", std::nullopt},
        {"JSON text", R"({"a":[1,2]})", std::nullopt},
        {"binary that nothing decodes", QByteArray("\x00\xff\x10", 3), std::nullopt},
        {"empty", QByteArray(), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto detected = detectEncoding(c.value);
        // This has to be an ASSERT: the block below dereferences c.encoder, which is only valid
        // once both sides are known to agree.
        ASSERT_EQ(detected.has_value(), c.encoder.has_value());
        if (detected) {
            EXPECT_EQ(detected->encoderId, *c.encoder);
            EXPECT_EQ(detected->decoded, c.decoded);
        }
    }
}
