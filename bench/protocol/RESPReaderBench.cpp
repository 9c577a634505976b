// Parse throughput of the RESP reader on generated reply streams, fed whole
// and in 16 KiB chunks, next to hiredis's reader on the same bytes (the two
// taking turns, best of the repetitions each); then the
// peak memory of reading each array of small elements, per element, and of
// an unfinished 512 MiB bulk string.
//   resp_reader_bench [repetitions] [ours|both] [stream name part]
// ("ours" skips hiredis, for profiling; the name part picks streams)
#include <hiredis/hiredis.h>

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "protocol/RESPTranslator.h"

using namespace vantor;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kChunk = 16 * 1024;

struct Stream {
    std::string name;
    std::string bytes;
    std::size_t replies = 0;  // top-level values
    std::size_t values = 0;   // every value, nested ones included
};

std::string randomText(std::mt19937_64& random, std::size_t size) {
    std::string s(size, 'a');
    for (auto& ch : s) ch = static_cast<char>('a' + random() % 26);
    return s;
}

std::string bulk(const std::string& s) { return "$" + std::to_string(s.size()) + "\r\n" + s + "\r\n"; }

std::vector<Stream> makeStreams() {
    std::mt19937_64 random(1);
    std::vector<Stream> streams;
    {
        Stream s{"1M +OK", {}, 1'000'000, 1'000'000};
        s.bytes.reserve(5'000'000);
        for (int i = 0; i < 1'000'000; ++i) s.bytes += "+OK\r\n";
        streams.push_back(std::move(s));
    }
    {
        Stream s{"100k 32-byte bulks", {}, 100'000, 100'000};
        for (int i = 0; i < 100'000; ++i) s.bytes += bulk(randomText(random, 32));
        streams.push_back(std::move(s));
    }
    {
        Stream s{"one 10 MB bulk", bulk(randomText(random, 10 * 1024 * 1024)), 1, 1};
        streams.push_back(std::move(s));
    }
    {
        Stream s{"array of 1M 16-byte bulks", "*1000000\r\n", 1, 1'000'001};
        for (int i = 0; i < 1'000'000; ++i) s.bytes += bulk(randomText(random, 16));
        streams.push_back(std::move(s));
    }
    {
        // 32 MB on the wire.
        Stream s{"array of 8M integers", "*8000000\r\n", 1, 8'000'001};
        s.bytes.reserve(32'000'020);
        for (int i = 0; i < 8'000'000; ++i) {
            s.bytes += ':';
            s.bytes += static_cast<char>('0' + random() % 10);
            s.bytes += "\r\n";
        }
        streams.push_back(std::move(s));
    }
    {
        Stream s{"1000 SCAN-like replies", {}, 1000, 1000 * 1003};
        for (int r = 0; r < 1000; ++r) {
            s.bytes += "*2\r\n" + bulk(std::to_string(random() % 100000)) + "*1000\r\n";
            for (int k = 0; k < 1000; ++k) s.bytes += bulk("key:" + randomText(random, 12 + random() % 8));
        }
        streams.push_back(std::move(s));
    }
    return streams;
}

std::size_t countValues(const RESPValue& value) {
    std::size_t n = 1;
    if (const auto* elements = value.array()) {
        for (const auto& element : *elements) n += countValues(element);
    }
    return n;
}

std::size_t countReply(const redisReply* reply) {
    std::size_t n = 1;
    if (reply->type == REDIS_REPLY_ARRAY) {
        for (std::size_t i = 0; i < reply->elements; ++i) n += countReply(reply->element[i]);
    }
    return n;
}

// Returns the number of top-level replies read. `keep` (when given) is
// called with each reply while it is still held.
std::size_t ours(const std::string& bytes, std::size_t chunk, bool verify,
                 const std::function<void()>& keep = nullptr) {
    RESPReader reader;
    ByteBuffer buffer;
    std::size_t replies = 0, values = 0;
    for (std::size_t at = 0; at < bytes.size(); at += chunk) {
        const std::size_t n = std::min(chunk, bytes.size() - at);
        buffer.writeBytes(bytes.data() + at, n);
        for (;;) {
            auto result = reader.parse(buffer);
            if (!result) {
                std::fprintf(stderr, "parse error: %s\n", result.error().message().c_str());
                std::exit(1);
            }
            if (!result->has_value()) {
                reader.passReadBytes(buffer);  // as a connection does
                break;
            }
            ++replies;
            if (verify) values += countValues(**result);
            if (keep) keep();
        }
        buffer.discardReadBytes();
    }
    if (verify) std::fprintf(stderr, "  (ours: %zu replies, %zu values)\n", replies, values);
    return replies;
}

std::size_t theirs(const std::string& bytes, std::size_t chunk, bool verify,
                   const std::function<void()>& keep = nullptr) {
    redisReader* reader = redisReaderCreate();
    std::size_t replies = 0, values = 0;
    for (std::size_t at = 0; at < bytes.size(); at += chunk) {
        const std::size_t n = std::min(chunk, bytes.size() - at);
        redisReaderFeed(reader, bytes.data() + at, n);
        for (;;) {
            void* reply = nullptr;
            if (redisReaderGetReply(reader, &reply) != REDIS_OK) {
                std::fprintf(stderr, "hiredis error: %s\n", reader->errstr);
                std::exit(1);
            }
            if (reply == nullptr) break;
            ++replies;
            if (verify) values += countReply(static_cast<redisReply*>(reply));
            if (keep) keep();
            freeReplyObject(reply);
        }
    }
    redisReaderFree(reader);
    if (verify) std::fprintf(stderr, "  (hiredis: %zu replies, %zu values)\n", replies, values);
    return replies;
}

long statusKilobytes(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0) return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
    }
    return -1;
}

// The peak memory (resident set) that reading the stream adds while each
// reply is held, in bytes, measured in a child process so that every reading
// starts from the same heap.
double peakBytes(const std::function<std::size_t(const std::function<void()>&)>& read) {
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        ::malloc_trim(0);  // memory freed before is not counted as in use
        std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts at the current size
        const long before = statusKilobytes("VmRSS");
        long peak = 0;
        read([&] { peak = std::max(peak, statusKilobytes("VmHWM")); });
        const double bytes = 1024.0 * static_cast<double>(peak - before);
        (void)!::write(fds[1], &bytes, sizeof bytes);
        ::_exit(0);
    }
    ::close(fds[1]);
    double bytes = -1;
    if (::read(fds[0], &bytes, sizeof bytes) != sizeof bytes) bytes = -1;
    ::close(fds[0]);
    ::waitpid(child, nullptr, 0);
    return bytes;
}

// The peak memory of a large bulk string still arriving, fed as a connection
// feeds its decoder (reads of 1 MiB appended to one buffer), as a ratio to
// the bytes received: what a server streaming an unfinished reply costs.
void largeBulkMemory() {
    constexpr std::size_t kBulk = std::size_t(512) << 20;
    constexpr std::size_t kRead = std::size_t(1) << 20;
    std::size_t received = 0;
    const double peak = peakBytes([&](const std::function<void()>& keep) {
        RESPReader reader;
        ByteBuffer buffer;
        buffer.writeString("$" + std::to_string(kBulk) + "\r\n");
        const std::string read(kRead, 'x');
        for (std::size_t sent = 0; sent + kRead < kBulk; sent += kRead) {
            buffer.writeBuffer(ByteBuffer::copyOf(read));
            auto result = reader.parse(buffer);
            if (!result || result->has_value()) std::exit(1);
            reader.passReadBytes(buffer);
            received = sent + kRead;
            keep();
        }
        return std::size_t(0);
    });
    received = kBulk - kRead;
    std::printf("\nPeak memory of an unfinished 512 MiB bulk string fed in 1 MiB reads: %.0f MB, %.2f x its %.0f MB\n",
                peak / 1e6, peak / static_cast<double>(received), static_cast<double>(received) / 1e6);
}

double seconds(const std::function<std::size_t()>& run) {
    const auto start = Clock::now();
    run();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The best time of each side, the two taking turns (each first in every
// other round), so that a machine whose speed drifts meanwhile favours
// neither. `b` may be empty.
std::pair<double, double> bestSeconds(int repetitions, const std::function<std::size_t()>& a,
                                      const std::function<std::size_t()>& b) {
    double bestA = 1e100, bestB = 1e100;
    for (int i = 0; i < repetitions; ++i) {
        if (b && i % 2 == 1) bestB = std::min(bestB, seconds(b));
        bestA = std::min(bestA, seconds(a));
        if (b && i % 2 == 0) bestB = std::min(bestB, seconds(b));
    }
    return {bestA, bestB};
}

}  // namespace

int main(int argc, char** argv) {
    const int repetitions = argc > 1 ? std::atoi(argv[1]) : 5;
    const bool oursOnly = argc > 2 && std::string(argv[2]) == "ours";
    const std::string only = argc > 3 ? argv[3] : "";
    const auto streams = makeStreams();
    std::printf("RESP reader throughput, best of %d runs (MB/s; million values/s; ratio = ours / hiredis)\n",
                repetitions);
    std::printf("%-28s %-7s %10s %9s %10s %9s %7s\n", "stream", "feed", "ours MB/s", "ours Mv/s", "hiredis MB/s",
                "hir Mv/s", "ratio");
    for (const auto& stream : streams) {
        if (!only.empty() && stream.name.find(only) == std::string::npos) continue;
        // Both readers must see the same replies.
        if (ours(stream.bytes, kChunk, false) != stream.replies ||
            (!oursOnly && theirs(stream.bytes, kChunk, false) != stream.replies)) {
            std::fprintf(stderr, "%s: reply count mismatch\n", stream.name.c_str());
            return 1;
        }
        double oursWhole = 0;
        for (const std::size_t chunk : {stream.bytes.size(), kChunk}) {
            const char* feed = chunk == kChunk ? "16 KiB" : "whole";
            std::function<std::size_t()> hiredis;
            if (!oursOnly) hiredis = [&] { return theirs(stream.bytes, chunk, false); };
            const auto [a, b] = bestSeconds(repetitions, [&] { return ours(stream.bytes, chunk, false); }, hiredis);
            const double mb = static_cast<double>(stream.bytes.size()) / 1e6;
            const double mv = static_cast<double>(stream.values) / 1e6;
            if (oursOnly) {
                std::printf("%-28s %-7s %10.0f %9.2f %10s %9s %7s", stream.name.c_str(), feed, mb / a, mv / a, "-",
                            "-", "-");
            } else {
                std::printf("%-28s %-7s %10.0f %9.2f %10.0f %9.2f %7.2f", stream.name.c_str(), feed, mb / a, mv / a,
                            mb / b, mv / b, b / a);
            }
            if (chunk == kChunk) {
                std::printf("   chunked/whole time %.2f", a / oursWhole);
            } else {
                oursWhole = a;
            }
            std::printf("\n");
        }
    }
    // Memory of the arrays of small elements: what reading adds at its peak
    // with the reply held, per element, and beyond the element's own bytes on
    // the wire (what holding the element costs).
    std::printf("\nPeak memory while a reply is held, per element (bytes; beyond = past the element's wire bytes)\n");
    std::printf("%-28s %-7s %9s %9s %9s %9s\n", "stream", "feed", "ours", "beyond", "hiredis", "beyond");
    for (const auto& stream : streams) {
        if (stream.name.rfind("array of", 0) != 0) continue;
        if (!only.empty() && stream.name.find(only) == std::string::npos) continue;
        const double elements = static_cast<double>(stream.values - 1);
        const double wire = static_cast<double>(stream.bytes.size()) / elements;
        for (const std::size_t chunk : {stream.bytes.size(), kChunk}) {
            const char* feed = chunk == kChunk ? "16 KiB" : "whole";
            const double a = peakBytes([&](const auto& keep) { return ours(stream.bytes, chunk, false, keep); });
            std::printf("%-28s %-7s %9.1f %9.1f", stream.name.c_str(), feed, a / elements, a / elements - wire);
            if (!oursOnly) {
                const double b = peakBytes([&](const auto& keep) { return theirs(stream.bytes, chunk, false, keep); });
                std::printf(" %9.1f %9.1f", b / elements, b / elements - wire);
            }
            std::printf("\n");
        }
    }
    if (only.empty() || std::string("large bulk").find(only) != std::string::npos) largeBulkMemory();
    return 0;
}
