#pragma once

// A blocking RESP2 exchange for tests that check the model's tables against a
// real server before the project's own connection exists: one socket, one
// command at a time, replies parsed into a small tree.

#include <cstdint>
#include <string>
#include <vector>

namespace dravo::test {

struct RespReply {
    enum class Type { simple, error, integer, bulk, nil, array };
    Type type = Type::nil;
    std::string text; // simple, error and bulk
    std::int64_t integer = 0;
    std::vector<RespReply> elements;
};

class RespProbe {
public:
    // Connects to the loopback address; throws std::runtime_error on failure.
    RespProbe(const std::string& host, int port);
    ~RespProbe();
    RespProbe(const RespProbe&) = delete;
    RespProbe& operator=(const RespProbe&) = delete;

    RespReply command(const std::vector<std::string>& words);

private:
    RespReply readReply(int depth);
    std::string readLine();
    void fill();

    int fd_ = -1;
    std::string buffer_;
};

} // namespace dravo::test
