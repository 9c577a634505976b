// Counting the lines of a big console reply, the pool thread's part of
// showing it: ReplyLines::make over GET of a string of one long line
// (JSON-like, a few non-ASCII characters) and of one of many short lines.
//   reply_lines_bench [MB=50] [runs=9]
// Prints the median, the fastest and the slowest run of each.

// Before any Qt header: the client library has a member named like Qt's
// "emit" keyword macro.
#include "protocol/RESPValue.h"

#include "query/QueryOutput.h"
#include "query/ReplyLines.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace dravo;

namespace {

void measure(const char* name, const std::string& bytes, int runs)
{
    const auto response = std::make_shared<const QueryResponse>(
        QueryResponse::success({{{"GET", "text"}, vantor::RESPValue::bulkBytes(bytes)}}));
    std::vector<double> ms;
    qsizetype lines = 0;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const auto made = ReplyLines::make(response);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        lines = made ? made->lineCount() : 0;
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%-28s %5.1f MB  %9lld lines  median %7.1f ms  (fastest %7.1f, slowest %7.1f)\n", name,
                double(bytes.size()) / (1024 * 1024), static_cast<long long>(lines), ms[ms.size() / 2], ms.front(),
                ms.back());
}

}  // namespace

int main(int argc, char** argv)
{
    const long long mb = argc > 1 ? std::max(1LL, std::atoll(argv[1])) : 50;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;
    const std::size_t size = std::size_t(mb) * 1024 * 1024;
    std::string oneLine;
    oneLine.reserve(size + 64);
    while (oneLine.size() < size)
        oneLine += "{\"name\":\"Zo\xc3\xab\",\"tags\":[\"a\",\"b\"],\"n\":" + std::to_string(oneLine.size()) + "},";
    oneLine.resize(size);
    measure("GET text (one long line)", oneLine, runs);
    std::string manyLines;
    manyLines.reserve(size + 64);
    while (manyLines.size() < size)
        manyLines += "line " + std::to_string(manyLines.size()) + " of a log, caf\xc3\xa9\n";
    manyLines.resize(size);
    measure("GET text (many lines)", manyLines, runs);
    return 0;
}
