#pragma once

#include "client/Logging.h"
#include "protocol/RESPValue.h"

#include <string>
#include <string_view>
#include <vector>

namespace vantor::RedisLogging {

namespace Labels {
inline constexpr std::string_view connection = "Vantor.RedisConnection";
inline constexpr std::string_view connectionPool = "Vantor.RedisConnectionPool";
inline constexpr std::string_view discoveryClient = "Vantor.RedisServiceDiscoveryClient";
}  // namespace Labels

namespace MetadataKeys {
inline constexpr std::string_view connectionID = "vntor_conn_id";
inline constexpr std::string_view connectionPoolID = "vntor_conpool_id";
inline constexpr std::string_view command = "vntor_command";
inline constexpr std::string_view commandResult = "vntor_result";
inline constexpr std::string_view error = "error";
inline constexpr std::string_view newConnectionAddresses = "vntor_addresses";
inline constexpr std::string_view pubsubTarget = "vntor_ps_target";
inline constexpr std::string_view subscriptionCount = "vntor_sub_count";
inline constexpr std::string_view connectionCount = "vntor_conn_count";
inline constexpr std::string_view poolActiveConnectionCount = "vntor_pool_active_connection_count";
inline constexpr std::string_view connectionRetryPreviousAmount = "vntor_conn_retry_prev_amount";
inline constexpr std::string_view connectionRetryNewAmount = "vntor_conn_retry_new_amount";
}  // namespace MetadataKeys

// The base loggers, each made once on first use from its label alone (level
// and handler from the logging back end). Callers get copies.
Logger defaultConnectionLogger();
Logger defaultPoolLogger();
Logger defaultDiscoveryLogger();

// The words of a command (keyword first) as they may appear in a log: the
// secrets of AUTH, HELLO ... AUTH, MIGRATE ... AUTH/AUTH2, CONFIG SET
// requirepass/masterauth and ACL SETUSER password rules are replaced by
// `mask`. Keywords are matched case-insensitively.
inline constexpr std::string_view mask = "******";
std::vector<std::string> redactSecrets(std::vector<std::string> words);

// The secrets that redactSecrets masks in the command's words, as they were
// (for a password rule such as ">pw", the password without its sign) and as
// a server's error echoes them (cut at a NUL, CR and LF written as spaces).
std::vector<std::string> secretsOf(const std::vector<std::string>& words);
// The text with every one of `secrets` replaced by `mask`: a server's error
// can echo an argument of the request ("modifier '<pw': ...").
std::string redactEchoedSecrets(std::string text, const std::vector<std::string>& secrets);

// Whether the reply of the command (keyword, then its first argument) can
// hold passwords or their digests: CONFIG GET (a pattern can match
// requirepass and masterauth), ACL LIST and ACL GETUSER. Such replies are
// logged by their shape only.
bool replyHoldsSecrets(std::string_view keyword, std::string_view firstArgument);
// "****** (array of 4 elements)", "****** (bulk string of 12 bytes)", ...
std::string describeMaskedReply(const RESPValue& reply);

}  // namespace vantor::RedisLogging
