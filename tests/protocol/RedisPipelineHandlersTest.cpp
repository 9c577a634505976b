#include "protocol/RESPTranslator.h"
#include "protocol/RedisCommand.h"
#include "protocol/RedisByteDecoder.h"
#include "protocol/RedisClientError.h"
#include "protocol/RedisCommandHandler.h"
#include "protocol/RedisMessageEncoder.h"
#include "protocol/RedisPubSubHandler.h"
#include "runtime/Channel.h"
#include "runtime/EventLoop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantor {
namespace {

TEST(RedisByteDecoder, ReclaimRule)
{
    struct Case {
        std::size_t readerIndex, capacity;
        bool reclaim;
    } cases[] = {{2048, 4096, true}, {600, 1024, false}, {600, 1100, true}, {500, 1100, false}, {0, 0, false}};
    for (const auto& c : cases)
        EXPECT_EQ(RedisByteDecoder::shouldReclaim(c.readerIndex, c.capacity), c.reclaim)
            << c.readerIndex << " of " << c.capacity;
}

TEST(RedisCommandHandler, QueueCapacityIsAPowerOfTwoAndDoublesWhenFull)
{
    const std::pair<std::size_t, std::size_t> cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 4}, {4, 4}, {5, 8}};
    for (auto [asked, capacity] : cases)
        EXPECT_EQ(RedisCommandHandler::PromiseRing(asked).capacity(), capacity) << asked;

    EventLoop loop;
    RedisCommandHandler::PromiseRing ring(4);
    std::vector<Future<RESPValue>> futures;
    for (int i = 0; i < 6; ++i) {
        Promise<RESPValue> p(loop);
        futures.push_back(p.futureResult());
        ring.pushBack(p);
        if (i == 3) {
            EXPECT_EQ(ring.capacity(), 8u);  // the fourth append filled it
        }
    }
    for (int i = 0; i < 6; ++i)
        ring.popFront().complete(RESPValue::integer(i));
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(futures[i].wait().value().intValue(), i);
}

TEST(RedisMessageEncoder, LargeBulkStringsTravelWithoutACopy)
{
    auto small = RESPValue::array({RESPValue::bulkText("GET"), RESPValue::bulkText("k")});
    std::vector<ByteBuffer> parts;
    RedisMessageEncoder::encodeParts(small, [&](ByteBuffer part) { parts.push_back(std::move(part)); });
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].toString(), "*2\r\n$3\r\nGET\r\n$1\r\nk\r\n");

    const std::string big(RedisMessageEncoder::kZeroCopyThreshold, 'v');
    auto value = RESPValue::bulkBytes(big);
    auto request = RESPValue::array({RESPValue::bulkText("SET"), RESPValue::bulkText("k"), value});
    parts.clear();
    RedisMessageEncoder::encodeParts(request, [&](ByteBuffer part) { parts.push_back(std::move(part)); });
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_TRUE(parts[1].sharesStorageWith(*value.buffer()));
    ByteBuffer expected;
    RESPTranslator::write(request, expected);
    EXPECT_EQ(parts[0].toString() + parts[1].toString() + parts[2].toString(), expected.toString());
}

TEST(RedisMessageEncoder, EncodesARequestAsItsValueWould)
{
    const std::string nine(9, 'n'), ten(10, 't'), hundred(100, 'h'), thousand(1000, 'k');
    const std::string thirtySeven(37, 'a'), ninetyNine(99, 'b');
    std::vector<RESPValue> many;
    for (int i = 0; i < 11; ++i)
        many.push_back(RESPValue::bulkText(std::to_string(i)));
    const struct Case {
        std::string keyword;
        std::vector<RESPValue> arguments;
    } cases[] = {
        {"PING", {}},
        {"", {}},
        {"GET", {RESPValue::bulkText("k")}},
        {"SET", {RESPValue::bulkText(nine), RESPValue::bulkText(ten)}},
        {"SET", {RESPValue::bulkText(hundred), RESPValue::bulkText(thousand)}},
        {"SET", {RESPValue::bulkText(thirtySeven), RESPValue::bulkText(ninetyNine)}},
        {"SET", {RESPValue::bulkText(""), RESPValue::bulkStringWithoutBytes()}},
        {"EXPIRE", {RESPValue::bulkText("k"), RESPValue::integer(-42)}},
        {"ODD", {RESPValue::null(), RESPValue::array({RESPValue::bulkText("a")}), RESPValue::bulkText("z")}},
        {"DEL", many},
    };
    for (const auto& c : cases) {
        ByteBuffer expected;
        RESPTranslator::write(RedisCommand<RESPValue>(c.keyword, c.arguments).serialized(), expected);
        auto encoded = RedisMessageEncoder::encodeCommand(c.keyword, c.arguments);
        ASSERT_TRUE(encoded) << c.keyword;
        EXPECT_EQ(encoded->toString(), expected.toString()) << c.keyword;
    }

    // A large bulk string goes as a value, so that it is not copied.
    const std::string large(RedisMessageEncoder::kZeroCopyThreshold, 'v');
    EXPECT_FALSE(RedisMessageEncoder::encodeCommand("SET", {{RESPValue::bulkText("k"), RESPValue::bulkBytes(large)}}));
    EXPECT_TRUE(
        RedisMessageEncoder::encodeCommand("SET", {{RESPValue::bulkText("k"), RESPValue::bulkBytes(large.substr(1))}}));
}

TEST(RedisMessageEncoder, EncodedRequestsNeverChangeWhenMoreAreEncoded)
{
    std::vector<std::pair<ByteBuffer, std::string>> kept;
    for (int i = 0; i < 2000; ++i) {
        const std::string key = "key:" + std::to_string(i);
        auto bytes = RedisMessageEncoder::encodeCommand("GET", {{RESPValue::bulkText(key)}});
        ASSERT_TRUE(bytes);
        std::string text = bytes->toString();
        if (i % 3 != 0)
            kept.emplace_back(std::move(*bytes), std::move(text));  // the others are let go at once
    }
    for (const auto& [bytes, text] : kept)
        ASSERT_EQ(bytes.toString(), text);
}

// A pipeline of encoder, decoder (and pub/sub handler) and command handler on
// a channel without a socket: the tests feed reply bytes in as the socket would.
class HandlerPipeline : public ::testing::Test {
protected:
    void SetUp() override
    {
        channel = Channel::make(loop, Channel::Socket(loop.ioContext()), std::nullopt);
        commands = std::make_shared<RedisCommandHandler>();
        onLoop([&] {
            auto& pipeline = channel->pipeline();
            ASSERT_TRUE(pipeline.addLastHere(std::make_shared<RedisMessageEncoder>(), "out").ok());
            ASSERT_TRUE(pipeline.addLastHere(std::make_shared<RedisByteDecoder>(), "in").ok());
            ASSERT_TRUE(pipeline.addLastHere(commands, "commands").ok());
        });
    }

    template <class F>
    void onLoop(F f)
    {
        ASSERT_TRUE(loop.submit(std::move(f)).wait().ok());
    }

    // Written without a flush: nothing reaches the (absent) socket.
    Future<RESPValue> request(std::string keyword, std::optional<Promise<void>> written = std::nullopt)
    {
        Promise<RESPValue> reply(loop);
        onLoop([&] {
            channel->pipeline().write(RedisCommandRequest{RESPValue::array({RESPValue::bulkText(keyword)}), reply},
                                      written);
        });
        return reply.futureResult();
    }

    // A request the way the send path writes it: already in RESP bytes.
    Future<RESPValue> encodedRequest(std::string keyword, std::vector<RESPValue> arguments = {})
    {
        Promise<RESPValue> reply(loop);
        write(keyword, std::move(arguments), reply);
        return reply.futureResult();
    }

    void write(std::string keyword, std::vector<RESPValue> arguments, RedisResponder responder)
    {
        onLoop([&] {
            auto bytes = RedisMessageEncoder::encodeCommand(keyword, arguments);
            ASSERT_TRUE(bytes);
            channel->pipeline().write(RedisEncodedCommandRequest{{std::move(*bytes)}, std::move(responder)},
                                      std::nullopt);
        });
    }

    void receive(std::string_view bytes)
    {
        onLoop([&] { channel->pipeline().fireChannelRead(ByteBuffer::copyOf(bytes)); });
    }

    // Bytes read from the socket together, as the channel delivers them.
    void receiveRead(std::string_view bytes)
    {
        onLoop([&] {
            channel->pipeline().fireChannelRead(ByteBuffer::copyOf(bytes));
            channel->pipeline().fireChannelReadComplete();
        });
    }

    std::size_t pending()
    {
        return loop.submit([&] { return commands->pendingCount(); }).wait().value();
    }

    EventLoop loop;
    std::shared_ptr<Channel> channel;
    std::shared_ptr<RedisCommandHandler> commands;
};

TEST_F(HandlerPipeline, RepliesCompleteRequestsInOrderWhateverTheChunks)
{
    auto a = request("A"), b = request("B"), c = request("C"), d = request("D");
    receive("+one\r\n+two\r\n$5\r\nth");
    EXPECT_EQ(a.wait().value().string(), "one");
    EXPECT_EQ(b.wait().value().string(), "two");
    EXPECT_EQ(pending(), 2u);
    receive("r");
    receive("ee\r");
    receive("\n-ERR four\r\n");
    EXPECT_EQ(c.wait().value().string(), "three");
    auto failure = d.wait();
    ASSERT_FALSE(failure.ok());
    EXPECT_EQ(*failure.error().as<RedisError>(), RedisError("ERR four"));

    // A reply nobody waits for is dropped; the next request still gets its own.
    receive("+stray\r\n");
    auto e = request("E");
    receive(":5\r\n");
    EXPECT_EQ(e.wait().value().intValue(), 5);
}

// What reaches the handler after a decoder: each reply (its text, kind and
// whether a string holds bytes) and each error.
class ReplyRecorder : public ChannelHandler {
public:
    void channelRead(ChannelHandlerContext&, Message&& message) override
    {
        if (const auto* reply = message.as<RESPValue>())
            seen.push_back(reply->description() + " kind " + std::to_string(static_cast<int>(reply->kind())) +
                           (reply->buffer() ? " with bytes" : ""));
    }
    void errorCaught(ChannelHandlerContext&, const Error& error) override { seen.push_back("error " + error.message()); }

    std::vector<std::string> seen;
};

// The decoder reads most replies by the reader's plain path and the rest by
// its general path: however the bytes are cut into reads, the same replies
// (and the same error) come out.
TEST(RedisByteDecoder, RepliesAreTheSameWhereverTheReadsAreCut)
{
    const std::vector<std::string> streams = {
        "+OK\r\n$3\r\nabc\r\n:5\r\n-ERR x\r\n$-1\r\n*0\r\n+PONG\r\n$0\r\n\r\n:-7\r\n+\r\n",
        "+OK\n:12\n\n",
        "$3x\nfoo\r\n$3\r\nfooX\n:007\r\n:+5\r\n*2\r\n+a\r\n$2\r\nbc\r\n$4\r\n\r\n\r\n\r\n",
        ":9223372036854775807\r\n:-9223372036854775808\r\n:999999999999999999\r\n$3\r\nfoo\rX:1\r\n",
        "+ok\r\n:1\r\n?\r\n+never\r\n",
    };
    EventLoop loop;
    auto decode = [&](const std::vector<std::string>& reads) {
        auto channel = Channel::make(loop, Channel::Socket(loop.ioContext()), std::nullopt);
        auto recorder = std::make_shared<ReplyRecorder>();
        EXPECT_TRUE(loop.submit([&] {
                            auto& pipeline = channel->pipeline();
                            EXPECT_TRUE(pipeline.addLastHere(std::make_shared<RedisByteDecoder>(), "in").ok());
                            EXPECT_TRUE(pipeline.addLastHere(recorder, "replies").ok());
                            for (const auto& read : reads) {
                                pipeline.fireChannelRead(ByteBuffer::copyOf(read));
                                pipeline.fireChannelReadComplete();
                            }
                        })
                        .wait()
                        .ok());
        return recorder->seen;
    };
    for (const auto& stream : streams) {
        SCOPED_TRACE(stream);
        const auto whole = decode({stream});
        ASSERT_FALSE(whole.empty());
        std::vector<std::string> bytes;
        for (char byte : stream)
            bytes.emplace_back(1, byte);
        EXPECT_EQ(decode(bytes), whole) << "one byte a read";
        for (std::size_t split = 1; split < stream.size(); ++split)
            EXPECT_EQ(decode({stream.substr(0, split), stream.substr(split)}), whole) << "cut after " << split;
    }
}

// A large reply that is still arriving costs little more than its bytes:
// the buffer grows by a quarter, not by doubling, once it is large.
TEST(RedisByteDecoder, AnUnfinishedLargeReplyHoldsLittleMoreThanItsBytes)
{
    EventLoop loop;
    auto channel = Channel::make(loop, Channel::Socket(loop.ioContext()), std::nullopt);
    auto decoder = std::make_shared<RedisByteDecoder>();
    auto recorder = std::make_shared<ReplyRecorder>();
    constexpr std::size_t kRead = 256 * 1024;
    constexpr std::size_t kBulk = std::size_t(80) << 20;
    const std::string chunk(kRead, 'x');
    ASSERT_TRUE(loop.submit([&] {
                        auto& pipeline = channel->pipeline();
                        EXPECT_TRUE(pipeline.addLastHere(decoder, "in").ok());
                        EXPECT_TRUE(pipeline.addLastHere(recorder, "replies").ok());
                        pipeline.fireChannelRead(ByteBuffer::copyOf("$" + std::to_string(kBulk) + "\r\n"));
                        std::size_t largest = 0;
                        for (std::size_t sent = 0; sent + kRead < kBulk; sent += kRead) {
                            pipeline.fireChannelRead(ByteBuffer::copyOf(chunk));
                            const std::size_t held = decoder->bufferedBytes();
                            const std::size_t room = decoder->bufferCapacity();
                            largest = std::max(largest, room);
                            ASSERT_LE(room, held + held / 2 + (std::size_t(1) << 20)) << "holding " << held;
                        }
                        EXPECT_TRUE(recorder->seen.empty());
                        EXPECT_GT(largest, kBulk / 2);
                    })
                    .wait()
                    .ok());
}

// The socket end of a test pipeline: takes the room the decoder offers for
// the rest of a large string (as the channel does) or declines it (as TLS
// does), and "reads" chunks into the room while it lasts.
class ReadRoomTaker : public ChannelHandler {
public:
    explicit ReadRoomTaker(bool takes) : takes_(takes) {}
    void readInto(ChannelHandlerContext&, ByteBuffer&& room) override
    {
        offers.emplace_back(room.writableBytes(), decoder ? decoder->bufferedBytes() : 0);
        if (!takes_)
            return;
        room_ = std::move(room);
        roomStart = room_.writableSpan(0).data();
        roomSize = room_.writableBytes();
    }
    // Hands the chunk on as the channel would: what fits into the room read
    // into it (a filled room let go of before its bytes go on, so that the
    // next room may be offered meanwhile), the rest read on its own.
    void read(ChannelPipeline& pipeline, std::string_view chunk)
    {
        while (!chunk.empty()) {
            const std::size_t inRoom = std::min(chunk.size(), room_.writableBytes());
            if (inRoom == 0) {
                pipeline.fireChannelRead(ByteBuffer::copyOf(chunk));
                return;
            }
            room_.writeString(chunk.substr(0, inRoom));
            ByteBuffer read = room_.readSlice(inRoom);
            room_.clear();
            if (room_.writableBytes() == 0)
                room_ = ByteBuffer();
            chunk.remove_prefix(inRoom);
            pipeline.fireChannelRead(std::move(read));
        }
    }

    // Each room offered, and the bytes the decoder held then.
    std::vector<std::pair<std::size_t, std::size_t>> offers;
    RedisByteDecoder* decoder = nullptr;
    const std::uint8_t* roomStart = nullptr;
    std::size_t roomSize = 0;

private:
    bool takes_;
    ByteBuffer room_;
};

// Keeps the bytes of the bulk strings that reach it.
class BulkKeeper : public ChannelHandler {
public:
    void channelRead(ChannelHandlerContext&, Message&& message) override
    {
        if (const auto* reply = message.as<RESPValue>())
            replies.push_back(*reply);
    }
    std::vector<RESPValue> replies;
};

// A large string still arriving gets room ahead of its bytes, never more
// than half again the bytes held (a header alone justifies little), the last
// room reaching its end. The socket end may read straight into each room:
// the string's tail is then never copied.
TEST(RedisByteDecoder, ALargeStringGetsRoomAheadInProportionToItsBytes)
{
    constexpr std::size_t kRead = 64 * 1024 + 13;
    constexpr std::size_t kBulk = (std::size_t(6) << 20) + 5;
    constexpr std::size_t kLeast = std::size_t(256) << 10;
    std::string body(kBulk, '\0');
    for (std::size_t i = 0; i < kBulk; ++i)
        body[i] = static_cast<char>((i * 2654435761u) >> 13);
    const std::string stream = "$" + std::to_string(kBulk) + "\r\n" + body + "\r\n+after\r\n";
    for (bool socketTakesRoom : {true, false}) {
        SCOPED_TRACE(socketTakesRoom ? "read into the room" : "room declined");
        EventLoop loop;
        auto channel = Channel::make(loop, Channel::Socket(loop.ioContext()), std::nullopt);
        auto socket = std::make_shared<ReadRoomTaker>(socketTakesRoom);
        auto decoder = std::make_shared<RedisByteDecoder>();
        auto keeper = std::make_shared<BulkKeeper>();
        socket->decoder = decoder.get();
        ASSERT_TRUE(loop.submit([&] {
                            auto& pipeline = channel->pipeline();
                            EXPECT_TRUE(pipeline.addLastHere(socket, "socket").ok());
                            EXPECT_TRUE(pipeline.addLastHere(decoder, "in").ok());
                            EXPECT_TRUE(pipeline.addLastHere(keeper, "replies").ok());
                            for (std::size_t at = 0; at < stream.size(); at += kRead) {
                                socket->read(pipeline, std::string_view(stream).substr(at, kRead));
                                if (!keeper->replies.empty())
                                    continue;
                                const std::size_t held = decoder->bufferedBytes();
                                ASSERT_LE(decoder->bufferCapacity(), held + held / 2 + kLeast + kRead) << "after " << at;
                            }
                            ASSERT_GE(socket->offers.size(), 1u);
                            for (const auto& [room, held] : socket->offers)
                                EXPECT_LE(room, std::max(kLeast, held / 2) + kLeast) << "holding " << held;
                            ASSERT_EQ(keeper->replies.size(), 2u);
                            const std::string_view got = keeper->replies[0].bytesView();
                            EXPECT_TRUE(got == body) << "the string's bytes changed";
                            EXPECT_EQ(keeper->replies[1].bytesView(), "after");
                            if (socketTakesRoom) {
                                EXPECT_GT(socket->offers.size(), 1u);
                                // The string's end lies in the last room: those bytes were not copied.
                                EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(got.data() + got.size()),
                                          socket->roomStart + socket->roomSize - 2);
                            }
                        })
                        .wait()
                        .ok());
    }
}

// Takes what reaches the socket end instead of the (absent) socket.
class SocketRecorder : public ChannelHandler {
public:
    void write(ChannelHandlerContext&, Message&& message, std::optional<Promise<void>> promise) override
    {
        if (const auto* bytes = message.as<ByteBuffer>())
            writes.push_back(bytes->toString());
        if (promise)
            promise->succeed();
    }
    void flush(ChannelHandlerContext&) override { ++flushes; }

    std::vector<std::string> writes;
    int flushes = 0;
};

TEST_F(HandlerPipeline, EncodedAndValueRequestsLeaveAsOneRunInOrderAndPairWithTheirReplies)
{
    auto recorder = std::make_shared<SocketRecorder>();
    onLoop([&] { ASSERT_TRUE(channel->pipeline().addFirstHere(recorder, "socket").ok()); });
    auto a = encodedRequest("GET", {RESPValue::bulkText("a")});
    auto b = request("B");
    auto c = encodedRequest("ECHO", {RESPValue::bulkText("c")});
    auto d = encodedRequest("ECHO", {RESPValue::integer(4)});
    EXPECT_EQ(pending(), 4u);
    onLoop([&] {
        EXPECT_TRUE(recorder->writes.empty());  // gathered until the flush
        channel->pipeline().flush();
    });
    onLoop([&] {
        EXPECT_EQ(recorder->writes, (std::vector<std::string>{"*2\r\n$3\r\nGET\r\n$1\r\na\r\n"
                                                              "*1\r\n$1\r\nB\r\n"
                                                              "*2\r\n$4\r\nECHO\r\n$1\r\nc\r\n"
                                                              "*2\r\n$4\r\nECHO\r\n:4\r\n"}));
        EXPECT_EQ(recorder->flushes, 1);
    });
    receive("$1\r\nA\r\n+b\r\n-ERR c\r\n$1\r\n4\r\n");
    EXPECT_EQ(a.wait().value().string(), "A");
    EXPECT_EQ(b.wait().value().string(), "b");
    EXPECT_EQ(*c.wait().error().as<RedisError>(), RedisError("ERR c"));
    EXPECT_EQ(d.wait().value().string(), "4");
}

// Replies read from the socket together arrived together: the clock is read
// once for them, and again for the next read.
// Requests written in place by the encoder (the send path's way on the
// loop) come out as encodeCommand encodes them, one run a flush; a run
// written while earlier ones are still held by the socket end leaves their
// bytes as they were, whether the storage is free again or not. Only
// requests of bulk strings below the zero-copy size are written in place.
TEST_F(HandlerPipeline, RunsWrittenInPlaceNeverChangeWhileEarlierRunsAreHeld)
{
    // The socket end: keeps every buffer written, as a socket still sending would.
    struct Keeper final : ChannelHandler {
        std::vector<ByteBuffer> written;
        void write(ChannelHandlerContext&, Message&& message, std::optional<Promise<void>> promise) override
        {
            if (auto* bytes = message.as<ByteBuffer>())
                written.push_back(std::move(*bytes));
            if (promise)
                promise->succeed();
        }
        void flush(ChannelHandlerContext&) override {}
    };
    auto keeper = std::make_shared<Keeper>();
    std::vector<std::string> expected;
    onLoop([&] {
        auto& pipeline = channel->pipeline();
        ASSERT_TRUE(pipeline.addFirstHere(keeper, "keeper").ok());
        auto encoder = pipeline.handlerHere<RedisMessageEncoder>();
        for (int run = 0; run < 40; ++run) {
            std::string text;
            for (int i = 0; i < 20 + run * 15; ++i) {
                const std::vector<RESPValue> arguments{
                    RESPValue::bulkText("key:" + std::to_string(run) + ":" + std::to_string(i)),
                    RESPValue::bulkText(std::string((run * 37 + i) % 300, static_cast<char>('a' + run % 26)))};
                const auto bound = RedisMessageEncoder::inPlaceBound("SET", arguments);
                ASSERT_TRUE(bound);
                encoder->appendCommand("SET", arguments, *bound);
                text += RedisMessageEncoder::encodeCommand("SET", arguments)->toString();
            }
            pipeline.flush();
            ASSERT_EQ(keeper->written.size(), expected.size() + 1);
            expected.push_back(std::move(text));
            // The socket is done with every third run at once.
            if (run % 3 == 0)
                keeper->written.back() = ByteBuffer();
        }
    });
    for (std::size_t run = 0; run < expected.size(); ++run)
        if (run % 3 != 0)
            ASSERT_EQ(keeper->written[run].toString(), expected[run]) << "run " << run;

    const std::string large(RedisMessageEncoder::kZeroCopyThreshold, 'v');
    const struct Case {
        std::vector<RESPValue> arguments;
        bool inPlace;
    } cases[] = {
        {{}, true},
        {{RESPValue::bulkText("k"), RESPValue::bulkBytes(large.substr(1))}, true},
        {{RESPValue::bulkText("k"), RESPValue::bulkBytes(large)}, false},
        {{RESPValue::bulkText("k"), RESPValue::integer(1)}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RedisMessageEncoder::inPlaceBound("SET", c.arguments).has_value(), c.inPlace)
            << c.arguments.size() << " arguments";
}

TEST_F(HandlerPipeline, RepliesReadTogetherShareTheirArrivalTime)
{
    using Clock = RedisResponder::Clock;
    std::vector<Clock::time_point> arrivals(3);
    for (std::size_t i = 0; i < arrivals.size(); ++i)
        write("PING", {}, RedisResponder(RedisResponder::Function([&arrivals, i](Result<RESPValue>&&, Clock::time_point at) {
                  arrivals[i] = at;
              })));
    const auto first = Clock::now();
    receiveRead("+a\r\n+b\r\n");
    const auto second = Clock::now();
    receiveRead("+c\r\n");
    EXPECT_GE(arrivals[0], first);
    EXPECT_EQ(arrivals[1], arrivals[0]);
    EXPECT_GE(arrivals[2], second);
    EXPECT_EQ(pending(), 0u);
}

// Records each reply on its way past, then passes it on.
class ReplyWatcher : public ChannelHandler {
public:
    void channelRead(ChannelHandlerContext& ctx, Message&& message) override
    {
        if (const auto* reply = message.as<RESPValue>())
            seen.push_back(reply->description());
        ctx.fireChannelRead(std::move(message));
    }

    std::vector<std::string> seen;
};

// The replies of one read go to whatever handler is next when each one
// arrives: a handler that a reply's callback puts between the decoder and
// the command handler sees the replies after it, and none once taken out.
TEST_F(HandlerPipeline, AHandlerAddedOrRemovedByACallbackSeesTheRestOfTheRead)
{
    using Clock = RedisResponder::Clock;
    auto watcher = std::make_shared<ReplyWatcher>();
    std::vector<std::string> answered;
    auto answer = [&](std::function<void()> then) {
        return RedisResponder(RedisResponder::Function(
            [&answered, then = std::move(then)](Result<RESPValue>&& reply, Clock::time_point) {
                answered.push_back(reply.value().description());
                then();
            }));
    };
    auto& pipeline = channel->pipeline();
    write("PING", {}, answer([&] { ASSERT_TRUE(pipeline.addBeforeHere("commands", watcher, "watcher").ok()); }));
    write("PING", {}, answer([] {}));
    write("PING", {}, answer([&] { ASSERT_TRUE(pipeline.removeHere(*watcher).ok()); }));
    write("PING", {}, answer([] {}));
    receiveRead("+a\r\n+b\r\n+c\r\n+d\r\n");
    EXPECT_EQ(answered, (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(watcher->seen, (std::vector<std::string>{"b", "c"}));
    EXPECT_EQ(pending(), 0u);
}

TEST_F(HandlerPipeline, ParsingErrorFailsEveryWaitingAndEveryLaterRequest)
{
    auto a = request("A"), b = request("B");
    Promise<RESPValue> late(loop);
    Promise<void> written(loop);
    onLoop([&] {
        channel->pipeline().fireChannelRead(ByteBuffer::copyOf("+ok\r\n?what\r\n"));
        // Before the channel has finished closing, the handler refuses at once.
        channel->pipeline().write(RedisCommandRequest{RESPValue::array({RESPValue::bulkText("C")}), late}, written);
    });
    EXPECT_TRUE(a.wait().ok());
    for (const auto& failed : {b, late.futureResult()}) {
        auto result = failed.wait();
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().as<RESPParsingError>()->base(), RESPParsingError::Base::invalidToken);
    }
    EXPECT_FALSE(written.futureResult().wait().ok());
    EXPECT_TRUE(channel->closeFuture().wait().ok());
}

// The request written before the end may have been run by the server; the
// one after it was never written.
TEST_F(HandlerPipeline, EndOfInputWithHalfAReplyFailsTheWaitingAsUnansweredAndTheLaterAsClosed)
{
    auto a = request("A");
    receive("$10\r\nhalf");
    onLoop([&] { channel->pipeline().fireChannelInactive(); });
    auto failure = a.wait();
    ASSERT_FALSE(failure.ok());
    EXPECT_EQ(*failure.error().as<RedisClientError>(), RedisClientError::closedBeforeReply());
    auto late = request("B").wait();
    EXPECT_EQ(*late.error().as<RedisClientError>(), RedisClientError::connectionClosed());
}

// In pub/sub mode an error reply answers a subscribe only once every request
// written before it has had its reply, however the request was written.
TEST_F(HandlerPipeline, AnErrorReplyInPubSubModeGoesToTheRequestItAnswers)
{
    std::shared_ptr<RedisPubSubHandler> pubsub;
    onLoop([&] {
        ASSERT_TRUE(channel->pipeline().addFirstHere(std::make_shared<SocketRecorder>(), "socket").ok());
        pubsub = std::make_shared<RedisPubSubHandler>(loop);
        ASSERT_TRUE(channel->pipeline().addBeforeHere("commands", pubsub, "pubsub").ok());
    });
    auto encoded = encodedRequest("GET", {RESPValue::bulkText("k")});
    auto value = request("V");
    auto subscribed = pubsub->addSubscription(RedisSubscriptionTarget::channels({RedisChannelName("c")}),
                                              [](const RedisChannelName&, const RESPValue&) {});
    receive("-ERR first\r\n-ERR second\r\n-NOPERM refused\r\n");
    EXPECT_EQ(*encoded.wait().error().as<RedisError>(), RedisError("ERR first"));
    EXPECT_EQ(*value.wait().error().as<RedisError>(), RedisError("ERR second"));
    EXPECT_EQ(*subscribed.wait().error().as<RedisError>(), RedisError("NOPERM refused"));
}

TEST_F(HandlerPipeline, PubSubHandlerPassesOnWhatIsNotItsOwn)
{
    onLoop([&] {
        auto pubsub = std::make_shared<RedisPubSubHandler>(loop);
        ASSERT_TRUE(channel->pipeline().addBeforeHere("commands", pubsub, "pubsub").ok());
    });
    auto waiting = request("PING");
    // A message for a channel nobody subscribed is dropped, not passed on.
    receive("*3\r\n$7\r\nmessage\r\n$1\r\nc\r\n$2\r\nhi\r\n");
    EXPECT_EQ(pending(), 1u);
    // A kind in capitals is not a push.
    receive("*3\r\n$7\r\nMESSAGE\r\n$1\r\nc\r\n$2\r\nhi\r\n");
    EXPECT_EQ((*waiting.wait().value().array())[0].string(), "MESSAGE");
    // A two-element array (PING in pub/sub mode) goes to the command handler.
    auto ping = request("PING");
    receive("*2\r\n$4\r\npong\r\n$0\r\n\r\n");
    EXPECT_EQ((*ping.wait().value().array())[0].string(), "pong");
}

}  // namespace
}  // namespace vantor
