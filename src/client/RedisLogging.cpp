#include "client/RedisLogging.h"

#include <algorithm>
#include <cctype>

namespace vantor::RedisLogging {

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

void maskRange(std::vector<std::string>& words, std::size_t from, std::size_t count)
{
    for (std::size_t i = from; i < words.size() && i < from + count; ++i)
        words[i] = std::string(mask);
}

}  // namespace

// The default loggers are never destroyed: event-loop threads keep running while
// the process exits.
Logger defaultConnectionLogger()
{
    static const auto* logger = new Logger{std::string(Labels::connection)};
    return *logger;
}

Logger defaultPoolLogger()
{
    static const auto* logger = new Logger{std::string(Labels::connectionPool)};
    return *logger;
}

Logger defaultDiscoveryLogger()
{
    static const auto* logger = new Logger{std::string(Labels::discoveryClient)};
    return *logger;
}

std::vector<std::string> redactSecrets(std::vector<std::string> words)
{
    if (words.empty())
        return words;
    const std::string_view keyword = words[0];
    auto is = [&](std::size_t i, std::string_view text) { return i < words.size() && equalsIgnoringCase(words[i], text); };

    if (equalsIgnoringCase(keyword, "AUTH")) {
        maskRange(words, 1, words.size());
    } else if (equalsIgnoringCase(keyword, "HELLO")) {
        for (std::size_t i = 1; i < words.size(); ++i)
            if (is(i, "AUTH"))
                maskRange(words, i + 1, 2);
    } else if (equalsIgnoringCase(keyword, "MIGRATE")) {
        for (std::size_t i = 1; i < words.size(); ++i) {
            if (is(i, "AUTH"))
                maskRange(words, i + 1, 1);
            else if (is(i, "AUTH2"))
                maskRange(words, i + 1, 2);
        }
    } else if (equalsIgnoringCase(keyword, "CONFIG") && is(1, "SET")) {
        for (std::size_t i = 2; i + 1 < words.size(); i += 2)
            if (is(i, "requirepass") || is(i, "masterauth"))
                maskRange(words, i + 1, 1);
    } else if (equalsIgnoringCase(keyword, "ACL") && is(1, "SETUSER")) {
        // Rules after the user name: ">pw" and "<pw" hold passwords, "#hash"
        // and "!hash" their digests.
        for (std::size_t i = 3; i < words.size(); ++i) {
            const char first = words[i].empty() ? '\0' : words[i][0];
            if (first == '>' || first == '<' || first == '#' || first == '!')
                words[i] = std::string(1, first) + std::string(mask);
        }
    }
    return words;
}

std::vector<std::string> secretsOf(const std::vector<std::string>& words)
{
    const std::vector<std::string> masked = redactSecrets(words);
    std::vector<std::string> secrets;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (masked[i] == words[i])
            continue;
        // What stands before the mask (a rule's sign) is no secret.
        const std::size_t kept = masked[i].size() - mask.size();
        std::string secret = words[i].substr(std::min(kept, words[i].size()));
        if (secret.empty())
            continue;
        // A server's error writes an argument as a C string with its line
        // breaks turned into spaces: it ends at a NUL, and CR or LF read as
        // ' '. That form is masked as well.
        std::string echoed = secret.substr(0, secret.find('\0'));
        std::replace_if(echoed.begin(), echoed.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
        if (!echoed.empty() && echoed != secret)
            secrets.push_back(std::move(echoed));
        secrets.push_back(std::move(secret));
    }
    // The longest first, so that no part of a longer secret is left when a
    // shorter one inside it is masked.
    std::sort(secrets.begin(), secrets.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    return secrets;
}

std::string redactEchoedSecrets(std::string text, const std::vector<std::string>& secrets)
{
    for (const auto& secret : secrets) {
        if (secret.empty())
            continue;
        for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + mask.size()))
            text.replace(at, secret.size(), mask);
    }
    return text;
}

bool replyHoldsSecrets(std::string_view keyword, std::string_view firstArgument)
{
    if (equalsIgnoringCase(keyword, "CONFIG"))
        return equalsIgnoringCase(firstArgument, "GET");
    if (equalsIgnoringCase(keyword, "ACL"))
        return equalsIgnoringCase(firstArgument, "LIST") || equalsIgnoringCase(firstArgument, "GETUSER");
    return false;
}

std::string describeMaskedReply(const RESPValue& reply)
{
    std::string shape;
    switch (reply.kind()) {
    case RESPValue::Kind::simpleString:
    case RESPValue::Kind::bulkString:
        shape = "string of " + std::to_string(reply.bytesView().size()) + " bytes";
        break;
    case RESPValue::Kind::error:
        shape = "error";
        break;
    case RESPValue::Kind::integer:
        shape = "integer";
        break;
    case RESPValue::Kind::array:
        shape = "array of " + std::to_string(reply.array()->size()) + " elements";
        break;
    case RESPValue::Kind::null:
        shape = "null";
        break;
    }
    return std::string(mask) + " (" + shape + ")";
}

}  // namespace vantor::RedisLogging
