#include "client/RedisConnectionConfiguration.h"

#include "client/RedisLogging.h"

#include <cctype>
#include <charconv>
#include <limits>

namespace vantor {

namespace {

using ValidationError = RedisConnectionConfiguration::ValidationError;

// The pieces of a URL as parseURL leaves them. The password is already percent-decoded, and so is
// a host written without brackets; the path is still encoded, so that an escaped slash does not
// count as a separator. A piece the URL lacks stays empty or unset, and fromURL decides whether
// that is an error.
struct ParsedURL {
    std::string scheme;
    std::string host;
    std::optional<int> port;
    std::optional<std::string> password;
    std::string path;
};

// Copies plain characters and replaces each "%XY" by the byte it names: "a%2Fb" becomes "a/b". An
// escape that is cut short or has a non-hex digit gives nullopt for the whole text, never a
// partial result.
std::optional<std::string> percentDecoded(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // The length test comes first, so both digits exist before they are read: in "a%4" the
        // escape starts at 1, and 1 + 2 reaches the size of 3. It also keeps stoi below from
        // throwing, as it only sees two hex digits.
        if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(text[i + 2])))
            return std::nullopt;
        out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
        // Skips the two digits; the loop's own increment steps over the percent sign.
        i += 2;
    }
    return out;
}

// A letter first, then letters, digits, '+', '-' or '.'. The casts matter because the character
// functions are undefined for negative char values.
bool isSchemeText(std::string_view text)
{
    if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0])))
        return false;
    for (char c : text)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return false;
    return true;
}

// A small parser for the URL forms a connection takes; it refuses text with
// blanks or control characters and malformed escapes or ports.
ParsedURL parseURL(std::string_view text)
{
    // Taken as unsigned so that bytes from 0x80 up are not negative and refused as control
    // characters. The test sees the text before decoding, so a blank in a password can still be
    // given as "%20".
    for (unsigned char c : text)
        if (c <= 0x20 || c == 0x7f)
            throw ValidationError::invalidURLString();
    ParsedURL url;
    std::string_view rest = text;
    const auto colon = rest.find(':');
    const auto slash = rest.find('/');
    if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash)) {
        // A leading colon, as in "://h", passes with an empty scheme, so that fromURL reports the
        // scheme as missing and not the URL as malformed.
        if (colon > 0 && !isSchemeText(rest.substr(0, colon)))
            throw ValidationError::invalidURLString();
        url.scheme = std::string(rest.substr(0, colon));
        rest.remove_prefix(colon + 1);
    }
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const auto end = rest.find_first_of("/?#");
        std::string_view authority = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
        // The last '@' ends the user part, while the first ':' within it starts the password.
        // "u:a@b@h" thus gives password "a@b" and host "h". Without a colon there is no password,
        // just an ignored user name.
        if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
            std::string_view userInfo = authority.substr(0, at);
            authority.remove_prefix(at + 1);
            if (const auto separator = userInfo.find(':'); separator != std::string_view::npos) {
                auto password = percentDecoded(userInfo.substr(separator + 1));
                if (!password)
                    throw ValidationError::invalidURLString();
                url.password = std::move(password);
            }
        }
        std::string_view portText;
        // Brackets keep the colons of an IPv6 address apart from the port's: "[::1]:6380" gives
        // host "::1" and port text "6380". Only a colon, or nothing, may follow the closing
        // bracket.
        if (authority.starts_with('[')) {
            const auto close = authority.find(']');
            if (close == std::string_view::npos)
                throw ValidationError::invalidURLString();
            url.host = std::string(authority.substr(1, close - 1));
            authority.remove_prefix(close + 1);
            if (!authority.empty()) {
                if (authority[0] != ':')
                    throw ValidationError::invalidURLString();
                portText = authority.substr(1);
            }
        } else if (const auto separator = authority.rfind(':'); separator != std::string_view::npos) {
            auto host = percentDecoded(authority.substr(0, separator));
            if (!host)
                throw ValidationError::invalidURLString();
            url.host = std::move(*host);
            portText = authority.substr(separator + 1);
        } else {
            auto host = percentDecoded(authority);
            if (!host)
                throw ValidationError::invalidURLString();
            url.host = std::move(*host);
        }
        // An empty port text, as in "h:", leaves the port unset, and fromURL then uses the
        // default.
        if (!portText.empty()) {
            int port = 0;
            auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
            // from_chars stops quietly at the first non-digit, so the end must be compared too:
            // "63x" would otherwise pass as 63.
            if (ec != std::errc() || end != portText.data() + portText.size() || port < 0 || port > 65535)
                throw ValidationError::invalidURLString();
            url.port = port;
        }
    }
    url.path = std::string(rest.substr(0, rest.find_first_of("?#")));
    return url;
}

// The last non-empty path component, percent-decoded.
std::string lastPathComponent(const std::string& path)
{
    std::string_view view = path;
    // Trailing slashes go first, so "/a/3/" yields "3" and "/" yields an empty component.
    while (view.ends_with('/'))
        view.remove_suffix(1);
    const auto slash = view.rfind('/');
    std::string_view component = slash == std::string_view::npos ? view : view.substr(slash + 1);
    // Decoding follows the split, so an escaped slash stays inside its component. A malformed
    // escape gives empty text, which parseDatabase reads as no database.
    return percentDecoded(component).value_or(std::string());
}

// Optional sign, then decimal digits only, within 64 bits.
std::optional<std::int64_t> parseDatabase(std::string_view text)
{
    // One sign at most: "+-5" is no number.
    if (text.starts_with('+')) {
        // from_chars takes a minus but no plus, so a plus is removed by hand.
        text.remove_prefix(1);
        if (text.starts_with('-'))
            return std::nullopt;
    }
    if (text.empty() || (text[0] == '-' && text.size() == 1))
        return std::nullopt;
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Trailing text and values beyond 64 bits both give nullopt. A negative number is returned as
    // it is, for the constructor to refuse.
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

}  // namespace

// This and the four factories below return one shared constant, built at the first call. A throw
// copies it, and a catcher can tell the kinds apart with ==.
const ValidationError& ValidationError::invalidURLString()
{
    static const ValidationError e{Kind::invalidURLString};
    return e;
}
const ValidationError& ValidationError::missingURLScheme()
{
    static const ValidationError e{Kind::missingURLScheme};
    return e;
}
const ValidationError& ValidationError::invalidURLScheme()
{
    static const ValidationError e{Kind::invalidURLScheme};
    return e;
}
const ValidationError& ValidationError::missingURLHost()
{
    static const ValidationError e{Kind::missingURLHost};
    return e;
}
const ValidationError& ValidationError::outOfBoundsDatabaseID()
{
    static const ValidationError e{Kind::outOfBoundsDatabaseID};
    return e;
}

RedisConnectionConfiguration::RedisConnectionConfiguration(SocketAddress address, std::optional<std::string> password,
                                                           std::optional<std::int64_t> initialDatabase,
                                                           std::optional<Logger> defaultLogger, RedisTLSMode tlsMode,
                                                           std::optional<std::string> sslClientCertificate,
                                                           std::optional<std::string> sslPrivateKey)
    : address_(std::move(address)),
      password_(std::move(password)),
      initialDatabase_(initialDatabase),
      defaultLogger_(defaultLogger ? std::move(*defaultLogger) : RedisLogging::defaultConnectionLogger()),
      tlsMode_(tlsMode),
      sslClientCertificate_(std::move(sslClientCertificate)),
      sslPrivateKey_(std::move(sslPrivateKey))
{
    // An unset database passes; only a given negative one throws.
    if (initialDatabase_ && *initialDatabase_ < 0)
        throw ValidationError::outOfBoundsDatabaseID();
}

RedisConnectionConfiguration RedisConnectionConfiguration::resolving(
    const std::string& hostname, int port, std::optional<std::string> password,
    std::optional<std::int64_t> initialDatabase, std::optional<Logger> defaultLogger, RedisTLSMode tlsMode,
    std::optional<std::string> sslClientCertificate, std::optional<std::string> sslPrivateKey)
{
    // The lookup runs before the constructor, so a negative database is reported only once the
    // host has resolved.
    auto address = SocketAddress::resolving(hostname, port);
    if (!address.ok())
        throw address.error();
    return RedisConnectionConfiguration(std::move(address.value()), std::move(password), initialDatabase,
                                        std::move(defaultLogger), tlsMode, std::move(sslClientCertificate),
                                        std::move(sslPrivateKey));
}

RedisConnectionConfiguration RedisConnectionConfiguration::fromURL(std::string_view text,
                                                                   std::optional<Logger> defaultLogger)
{
    ParsedURL url = parseURL(text);
    if (url.scheme.empty())
        throw ValidationError::missingURLScheme();
    // Any other scheme is refused, "rediss" included, rather than opened without TLS.
    if (url.scheme != "redis")
        throw ValidationError::invalidURLScheme();
    if (url.host.empty())
        throw ValidationError::missingURLHost();
    std::optional<std::int64_t> database = parseDatabase(lastPathComponent(url.path));
    auto address = SocketAddress::resolving(url.host, url.port.value_or(defaultPort));
    if (!address.ok())
        throw address.error();
    return RedisConnectionConfiguration(std::move(address.value()), std::move(url.password), database,
                                        std::move(defaultLogger), RedisTLSMode::disabled);
}

}  // namespace vantor
