// Throughput of the value encoders and the JSON formatter, each next to a
// reference doing the same job in the same run:
//   gzip deflate/inflate of 100 MB      vs. a plain zlib loop (gzip container by zlib itself)
//   MessagePack <-> JSON of ~10 MB      vs. nlohmann::json (from_msgpack + dump, parse + to_msgpack)
//   PHP serialize <-> JSON of ~10 MB    vs. nlohmann::json parse + dump of the same JSON
//   JSON pretty-print / minify of 10 MB vs. nlohmann::json parse + dump(2) / dump()
//   encoding_bench [repetitions]        (best of the repetitions, default 3)
#include "encoding/GZipDataEncoder.h"
#include "encoding/JSONFormatter.h"
#include "encoding/MessagePackDataEncoder.h"
#include "encoding/PHPSerialization.h"

#include <nlohmann/json.hpp>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>

using namespace dravo;
using Clock = std::chrono::steady_clock;

namespace {

// How often best() runs each piece of work. main() can replace it from the first argument but
// keeps it at 1 or more, because with 0 best() would return its starting value of 1e100 instead of
// a measured time.
int repetitions = 3;

// Best time of the repetitions, in seconds.
double best(const std::function<void()>& work)
{
    // Starts far above any real duration, so the first run replaces it. Keeping the minimum rather
    // than an average leaves out runs slowed by other load on the machine: times of 0.52, 0.47 and
    // 0.60 s give 0.47.
    double fastest = 1e100;
    for (int i = 0; i < repetitions; ++i) {
        const auto start = Clock::now();
        work();
        fastest = std::min(fastest, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return fastest;
}

// Both rates divide the same megabytes by their own seconds, while the last column divides the
// times, so below 1 means ours is faster. For 100 MB in 0.5 s against 0.4 s it prints 200 MB/s,
// 250 MB/s and 1.25.
void report(const char* what, double megabytes, double ours, double reference, const char* referenceName)
{
    std::printf("%-34s %8.1f MB/s   %-28s %8.1f MB/s   time ours/reference %.2f\n", what, megabytes / ours, referenceName,
                megabytes / reference, ours / reference);
}

// Decimal megabytes, matching the round sizes asked of makeJson(): 100'000'000 bytes count as 100,
// not as 95.4.
double mb(qsizetype bytes)
{
    return double(bytes) / 1e6;
}

// About `size` bytes of compact JSON: an array of records with text, numbers,
// escapes and non-ASCII text, like values people keep in Redis.
QByteArray makeJson(qsizetype size)
{
    // The fixed seed makes a rerun of the same program build the same text, so its timings can be
    // compared between runs.
    std::mt19937_64 random(7);
    QByteArray json = "[";
    // The size is checked before a record is added, so the text overshoots `size` by at most one
    // record and the closing bracket, and the last record is never cut short.
    for (int i = 0; json.size() < size; ++i) {
        if (i)
            json += ',';
        // The raw literals put their backslashes into the JSON as they stand, so the note holds
        // real JSON escapes, and the ordinary literal after them adds two raw UTF-8 bytes. The
        // cast to qint64 has to come before the subtraction: the generator is unsigned, and 5 -
        // 500000 would wrap to a huge number instead of giving -499995.
        json += R"({"id":)" + QByteArray::number(i) + R"(,"name":"user-)" + QByteArray::number(random() % 100000) +
                R"(","score":)" + QByteArray::number(double(random() % 10000) / 8) +
                R"(,"active":true,"tags":["red","green",null],"note":"line\nbreak \"quoted\" caf\u00e9 )"
                "\xc3\xa9\","
                R"("nested":{"k":)" + QByteArray::number(qint64(random() % 1000000) - 500000) + "}}";
    }
    return json + "]";
}

// Compresses in a single deflate() call. That works because deflateBound(), asked after the stream
// is set up, gives an upper limit for the output, so Z_FINISH can reach the end without a refill
// loop.
QByteArray zlibGzip(const QByteArray& content)
{
    z_stream stream{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer in place of its own
    // format.
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, MAX_WBITS + 16, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(qsizetype(deflateBound(&stream, uLong(content.size()))) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
    stream.avail_in = uInt(content.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    // Cuts the buffer from its worst-case size down to the bytes written.
    out.truncate(qsizetype(stream.total_out));
    deflateEnd(&stream);
    return out;
}

// `size` must be the length of the original content, since the output buffer is made exactly that
// large and inflate() gets just one call to fill it.
QByteArray zlibGunzip(const QByteArray& member, qsizetype size)
{
    z_stream stream{};
    inflateInit2(&stream, MAX_WBITS + 16);
    QByteArray out(size, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(member.data()));
    stream.avail_in = uInt(member.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    inflate(&stream, Z_FINISH);
    out.truncate(qsizetype(stream.total_out));
    inflateEnd(&stream);
    return out;
}

// Stops the whole run with status 1 on a mismatch, so no later figures are printed after a wrong
// result. The calls stand outside the timed work.
void require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "check failed: %s\n", what);
        std::exit(1);
    }
}

} // namespace

// Each block prepares its input first, times both sides through best(), and checks results between
// the timings. Rates in both directions are based on the size of the uncompressed or JSON text, so
// they can be compared with each other.
int main(int argc, char** argv)
{
    if (argc > 1)
        repetitions = std::max(1, std::atoi(argv[1]));

    // gzip on 100 MB.
    {
        const QByteArray content = makeJson(100'000'000);
        QByteArray ours, reference;
        const double deflateOurs = best([&] { ours = *GZipDataEncoder::compress(content, 0); });
        const double deflateRef = best([&] { reference = zlibGzip(content); });
        report("gzip deflate (100 MB)", mb(content.size()), deflateOurs, deflateRef, "zlib gzip loop");
        QByteArray back;
        const double inflateOurs = best([&] { back = *GZipDataEncoder::decompress(ours).bytes; });
        // Has to run before the next timing, which writes zlib's output into the same variable.
        require(back == content, "gzip round trip");
        // Each side unpacks the data it compressed itself, so the two inflate inputs may differ in
        // size.
        const double inflateRef = best([&] { back = zlibGunzip(reference, content.size()); });
        require(back == content, "zlib round trip");
        report("gzip inflate (100 MB)", mb(content.size()), inflateOurs, inflateRef, "zlib gunzip loop");
    }

    const QByteArray json = makeJson(10'000'000);
    const std::string jsonText = json.toStdString();

    // MessagePack <-> JSON.
    {
        const QByteArray packed = *MessagePackDataEncoder::jsonToMessagePack(json);
        // nlohmann gets its own byte vector, copied here so that the copy isn't part of its time.
        const std::vector<std::uint8_t> packedBytes(packed.begin(), packed.end());
        QByteArray text;
        std::string referenceText;
        const double toJsonOurs = best([&] { text = *MessagePackDataEncoder::messagePackToJSON(packed); });
        const double toJsonRef = best([&] { referenceText = nlohmann::json::from_msgpack(packedBytes).dump(2); });
        report("MessagePack -> JSON (10 MB JSON)", mb(json.size()), toJsonOurs, toJsonRef, "nlohmann from_msgpack+dump");
        QByteArray again;
        std::vector<std::uint8_t> referencePacked;
        const double toPackOurs = best([&] { again = *MessagePackDataEncoder::jsonToMessagePack(json); });
        const double toPackRef = best([&] { referencePacked = nlohmann::json::to_msgpack(nlohmann::json::parse(jsonText)); });
        // Packing the same JSON again must give the very bytes made before the timings.
        require(again == packed, "MessagePack stable");
        report("JSON -> MessagePack (10 MB JSON)", mb(json.size()), toPackOurs, toPackRef, "nlohmann parse+to_msgpack");
    }

    // PHP serialize <-> JSON; the reference is a plain JSON round trip.
    {
        const QByteArray php = PHPSerialization::jsonToPHP(json).text();
        QByteArray out;
        std::string referenceText;
        // Measured once and used for both PHP rows, as the same parse and dump serves as the
        // yardstick in either direction.
        const double refTime = best([&] { referenceText = nlohmann::json::parse(jsonText).dump(); });
        const double toJson = best([&] { out = PHPSerialization::phpToJSON(php).text(); });
        report("PHP -> JSON (10 MB JSON)", mb(json.size()), toJson, refTime, "nlohmann parse+dump");
        const double toPhp = best([&] { out = PHPSerialization::jsonToPHP(json).text(); });
        require(out == php, "PHP stable");
        report("JSON -> PHP (10 MB JSON)", mb(json.size()), toPhp, refTime, "nlohmann parse+dump");
    }

    // The JSON formatter works on the editor's text.
    {
        // Converted to UTF-16 ahead of the timings, so the formatter's figures don't include
        // decoding.
        const QString compact = QString::fromUtf8(json);
        QString pretty, minified;
        std::string referenceText;
        const double prettyOurs = best([&] { pretty = JSONFormatter::prettyPrint(compact, u"  ", false); });
        const double prettyRef = best([&] { referenceText = nlohmann::json::parse(jsonText).dump(2); });
        report("JSON pretty-print (10 MB)", mb(json.size()), prettyOurs, prettyRef, "nlohmann parse+dump(2)");
        const std::string prettyText = pretty.toStdString();
        const double minifyOurs = best([&] { minified = JSONFormatter::minify(pretty, false); });
        const double minifyRef = best([&] { referenceText = nlohmann::json::parse(prettyText).dump(); });
        // Can hold exactly because makeJson() puts no whitespace between tokens, and both calls
        // pass false as their last argument.
        require(minified == compact, "minify undoes pretty-print");
        report("JSON minify (10 MB)", mb(json.size()), minifyOurs, minifyRef, "nlohmann parse+dump()");
        // Comes last because it overwrites `pretty`, which the minify timing reads. It's compared
        // with the earlier pretty-print reference, not a new one.
        const double unicode = best([&] { pretty = JSONFormatter::prettyPrint(compact, u"  ", true); });
        report("JSON pretty-print, unicode (10 MB)", mb(json.size()), unicode, prettyRef, "nlohmann parse+dump(2)");
    }
    return 0;
}
