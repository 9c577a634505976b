/*
 * Pins down the JSON form of a stored connection: which members must be present, which may be
 * absent or null, and what makes a record or a whole list fail to read. Most tests start from a
 * minimal record or a plain Config, change a little, and pass it through toJson and fromJson. The
 * nested forms, such as encoders, content rules and favourites by database, are checked both alone
 * and inside a record. Further tests cover values derived from a Config, such as its display name
 * and its copy for a local tunnel, and the depth limit of the JSON parser.
 */
#include <gtest/gtest.h>

#include <set>

#include "model/Config.h"

namespace dravo {
namespace {

Json parse(const char* text) { return Json::parse(text); }

// The eleven members every stored record must have.
Json minimalRecord() {
    return parse(R"({"id":"A","name":"n","host":"h","port":6379,"passwordKeychainId":"",
        "storePassword":false,"username":"","protectionLevel":"normal","sslMode":"disabled",
        "overSSH":false,"sshPasswordKeychainId":""})");
}

// Collects the top-level names only, as a set, so the order of members plays no part in the
// comparisons.
std::set<std::string> memberNames(const Json& json) {
    std::set<std::string> names;
    for (auto it = json.begin(); it != json.end(); ++it) names.insert(it.key());
    return names;
}

// A Config built in code starts with clusterMode set to false and so writes it, unlike a record
// that was read without it. The other optionals stay out of the JSON until they are set.
TEST(ConfigJson, NewRecordWritesRequiredMembersAndClusterMode) {
    Config config("ID", "name", "host", 6379, "", true, "user", SSLMode::insecure);
    const Json json = config.toJson();
    EXPECT_EQ(memberNames(json),
              (std::set<std::string>{"id", "name", "host", "port", "passwordKeychainId", "storePassword",
                                     "username", "protectionLevel", "sslMode", "overSSH",
                                     "sshPasswordKeychainId", "clusterMode"}));
    EXPECT_EQ(json["clusterMode"], false);
    EXPECT_EQ(json["sslMode"], "insecure");
    EXPECT_EQ(json["protectionLevel"], "normal");

    auto back = Config::fromJson(json);
    ASSERT_TRUE(back);
    // The dumps are compared as text, so reading and writing again must give the same bytes.
    EXPECT_EQ(back.value()->toJson().dump(), json.dump());
}

TEST(ConfigJson, MinimalRecordReadsEveryOptionalAsAbsent) {
    auto decoded = Config::fromJson(minimalRecord());
    ASSERT_TRUE(decoded);
    const Config& c = *decoded.value();
    EXPECT_FALSE(c.clusterMode.has_value());
    EXPECT_FALSE(c.keepAlive || c.deleteConfirmation || c.colorName || c.scanCount || c.sshPort ||
                 c.favorites || c.favoritesPerDB || c.contentRules || c.sslClientCertificate ||
                 c.passwordInMemory);
    // Reading and saving an old record must not add members to it; clusterMode in particular stays
    // absent and does not turn into false.
    EXPECT_EQ(memberNames(c.toJson()), memberNames(minimalRecord()));
}

// For an optional member null means the same as missing, and it is left out on the next write
// instead of being written as null. Required members are stricter: the next test shows null
// failing there.
TEST(ConfigJson, NullOptionalMembersReadAsAbsent) {
    Json json = minimalRecord();
    for (const char* key : {"folderId", "colorName", "clusterMode", "sshPort", "favorites", "favoritesPerDB",
                            "contentRules", "sshPrivateKey", "keepAlive"})
        json[key] = nullptr;
    auto decoded = Config::fromJson(json);
    ASSERT_TRUE(decoded);
    EXPECT_FALSE(decoded.value()->clusterMode.has_value());
    EXPECT_EQ(memberNames(decoded.value()->toJson()), memberNames(minimalRecord()));
}

// Each case makes one change to a fresh minimal record that is known to read, so a failure can
// only come from that change.
TEST(ConfigJson, RecordsThatFailToRead) {
    struct Case {
        const char* what;
        std::function<void(Json&)> change;
    };
    // The cases take in required members that are missing or null, enum texts that are unknown or
    // differ in case, values of the wrong type, and malformed optional members. The last kind
    // matters most: a bad optional fails the whole record and is not quietly dropped.
    const std::vector<Case> cases = {
        {"missing id", [](Json& j) { j.erase("id"); }},
        {"missing host", [](Json& j) { j.erase("host"); }},
        {"missing overSSH", [](Json& j) { j.erase("overSSH"); }},
        {"missing sshPasswordKeychainId", [](Json& j) { j.erase("sshPasswordKeychainId"); }},
        {"null username", [](Json& j) { j["username"] = nullptr; }},
        {"null storePassword", [](Json& j) { j["storePassword"] = nullptr; }},
        {"protection level case", [](Json& j) { j["protectionLevel"] = "Alert"; }},
        {"unknown ssl mode", [](Json& j) { j["sslMode"] = "tls"; }},
        {"port as text", [](Json& j) { j["port"] = "6379"; }},
        {"non-decimal favourites db", [](Json& j) { j["favoritesPerDB"] = parse(R"({"x":[]})"); }},
        {"favourite not base64", [](Json& j) { j["favorites"] = parse(R"(["***"])"); }},
        {"bookmark without data", [](Json& j) { j["sslPrivateKey"] = Json::object(); }},
        {"bad content rule type", [](Json& j) { j["contentRules"] = parse(R"([{"keyType":"json"}])"); }},
        {"encoder with two cases",
         [](Json& j) {
             j["contentRules"] = parse(R"([{"preferredEncoder":{"none":{},"builtIn":{"_0":"gzip"}}}])");
         }},
    };
    for (const auto& c : cases) {
        Json json = minimalRecord();
        c.change(json);
        EXPECT_FALSE(Config::fromJson(json)) << c.what;
    }
}

TEST(ConfigJson, BytesAndFavoritesPerDB) {
    Config config("ID", "", "h", 1, "", false, "", SSLMode::disabled);
    // The length is given because the text holds a zero byte that would otherwise end it. The
    // bytes ff 00 6b are no valid UTF-8, and in base64 they become "/wBr".
    const QByteArray binary("\xff\x00k", 3);
    config.favorites = QList<QByteArray>{binary};
    config.favoritesPerDB = FavoritesPerDB{{0, {"a"}}, {3, {binary, "b"}}};
    config.sslClientCertificate = Bookmark("/tmp/cert.pem");
    const Json json = config.toJson();
    EXPECT_EQ(json["favorites"], parse(R"(["/wBr"])"));
    // JSON object keys are text, so database 3 is written as "3" and must be turned back into a
    // number on reading.
    EXPECT_EQ(json["favoritesPerDB"], parse(R"({"0":["YQ=="],"3":["/wBr","Yg=="]})"));
    EXPECT_EQ(json["sslClientCertificate"], parse(R"({"data":"L3RtcC9jZXJ0LnBlbQ=="})"));

    auto back = Config::fromJson(json);
    ASSERT_TRUE(back);
    EXPECT_EQ(back.value()->favoritesPerDB, config.favoritesPerDB);
    EXPECT_EQ(back.value()->favorites, config.favorites);
    EXPECT_EQ(back.value()->sslClientCertificate, config.sslClientCertificate);
}

// An encoder is an object whose single known key names the case, with the case's value under "_0".
// Keys are counted among the known ones only: {"none":{},"other":1} has one and reads,
// {"other":{}} has none and fails, and "none" beside "builtIn" makes two and fails.
TEST(ConfigJson, EncoderUnion) {
    struct Case {
        const char* json;
        std::optional<Encoder> expected;  // none: decoding fails
    };
    const std::vector<Case> cases = {
        {R"({"none":{}})", Encoder::none()},
        {R"({"builtIn":{"_0":"gzip"}})", Encoder::builtIn("gzip")},
        {R"({"builtIn":{"_0":"gzip","extra":1}})", Encoder::builtIn("gzip")},
        {R"({"custom":{"_0":"file:///home/u/encoder_json.py"}})",
         Encoder::custom(QUrl("file:///home/u/encoder_json.py"))},
        {R"({"none":{},"other":1})", Encoder::none()},
        {R"({"none":{},"builtIn":{"_0":"gzip"}})", std::nullopt},
        {R"({"other":{}})", std::nullopt},
        {R"({})", std::nullopt},
        {R"({"builtIn":{}})", std::nullopt},
        {R"({"custom":{"_0":"not a url"}})", std::nullopt},
    };
    for (const auto& c : cases) {
        auto decoded = Encoder::fromJson(parse(c.json));
        if (!c.expected) {
            EXPECT_FALSE(decoded) << c.json;
            continue;
        }
        ASSERT_TRUE(decoded) << c.json;
        EXPECT_EQ(decoded.value(), *c.expected) << c.json;
        // What was read is written and read once more, so extra keys that were ignored the first
        // time cannot change the value.
        auto again = Encoder::fromJson(decoded.value().toJson());
        ASSERT_TRUE(again);
        EXPECT_EQ(again.value(), *c.expected);
    }
    // Two known keys are reported as a type mismatch with this exact text, not as a missing key.
    auto twoCases = Encoder::fromJson(parse(R"({"none":{},"builtIn":{"_0":"gzip"}})"));
    EXPECT_EQ(twoCases.error().kind, DecodingError::Kind::typeMismatch);
    EXPECT_EQ(twoCases.error().description, "Invalid number of keys found, expected one.");
    EXPECT_EQ(Encoder::none().toJson().dump(), R"({"none":{}})");
    EXPECT_EQ(Encoder::builtIn("php").toJson().dump(), R"({"builtIn":{"_0":"php"}})");
}

TEST(ConfigJson, ContentRulesRoundTrip) {
    Json json = minimalRecord();
    // The second rule is an empty object, which is valid because every field of a rule is
    // optional.
    json["contentRules"] = parse(R"([{"keyNamePattern":"user:*","keyType":"REJSON-RL","preferredViewer":2,
        "preferredEncoder":{"builtIn":{"_0":"messagePack"}}},{}])");
    auto decoded = Config::fromJson(json);
    ASSERT_TRUE(decoded);
    const auto& rules = *decoded.value()->contentRules;
    ASSERT_EQ(rules.size(), 2u);
    EXPECT_EQ(rules[0]->keyType, RedisKeyType::rejson);
    EXPECT_EQ(rules[0]->preferredViewer, 2);
    EXPECT_FALSE(rules[1]->keyNamePattern || rules[1]->keyType || rules[1]->preferredEncoder);
    // Comparing with the input JSON shows that the empty rule comes back as {} and that its unset
    // fields are not written as null.
    EXPECT_EQ(decoded.value()->toJson()["contentRules"], json["contentRules"]);
}

// The caller of toJson decides whether the password held in memory goes into the output.
TEST(ConfigJson, PasswordInMemoryKeptOnlyWhenAsked) {
    Config config("ID", "", "h", 1, "", false, "", SSLMode::disabled);
    config.passwordInMemory = "secret";
    EXPECT_EQ(config.toJson(Config::Secrets::include)["passwordInMemory"], "secret");
    EXPECT_FALSE(config.toJson(Config::Secrets::omit).contains("passwordInMemory"));
}

// Without a database the call does nothing: it neither creates the map at first nor touches
// database 2 later. An empty list is kept as an entry for its database and does not remove it, so
// "no favourites left" differs from "never set".
TEST(ConfigJson, SetFavorites) {
    Config config("ID", "", "h", 1, "", false, "", SSLMode::disabled);
    config.setFavorites(std::nullopt, {"a"});
    EXPECT_FALSE(config.favoritesPerDB.has_value());
    config.setFavorites(2, {"a"});
    EXPECT_EQ(config.favoritesPerDB, (FavoritesPerDB{{2, {"a"}}}));
    config.setFavorites(std::nullopt, {"b"});
    config.setFavorites(2, {});
    EXPECT_EQ(config.favoritesPerDB, (FavoritesPerDB{{2, {}}}));
}

// The local copy replaces host and port with the near end of the tunnel. It keeps what is needed
// to log in and to secure the connection, and drops the SSH settings, so that connecting with it
// does not open a second tunnel, as well as favourites, rules and the password in memory.
TEST(ConfigJson, LocalTunnelConfigKeepsOnlyConnectionBasics) {
    Config config("ID", "name", "redis.internal", 6380, "Dravo ID", true, "user", SSLMode::enabled);
    config.protectionLevel = ProtectionLevel::alert;
    config.passwordInMemory = "pw";
    config.overSSH = true;
    config.clusterMode = true;
    config.sshHost = "bastion";
    config.sshPasswordKeychainId = "Dravo SSH ID";
    config.sslPrivateKey = Bookmark("/k.pem");
    config.setFavorites(0, {"k"});
    config.contentRules = std::vector<ContentRulePtr>{std::make_shared<ContentRule>()};

    auto local = config.localTunnelConfig(40001);
    EXPECT_EQ(local->host, "127.0.0.1");
    EXPECT_EQ(local->port, 40001);
    EXPECT_EQ(local->id, "ID");
    EXPECT_EQ(local->passwordKeychainId, "Dravo ID");
    EXPECT_EQ(local->sslMode, SSLMode::enabled);
    EXPECT_EQ(local->protectionLevel, ProtectionLevel::alert);
    EXPECT_EQ(local->sslPrivateKey, config.sslPrivateKey);
    EXPECT_FALSE(local->overSSH);
    // The source has cluster mode on. An empty optional would not equal false, so the copy must
    // set it to false explicitly.
    EXPECT_EQ(local->clusterMode, false);
    EXPECT_FALSE(local->passwordInMemory || local->sshHost || local->favoritesPerDB || local->contentRules);
    EXPECT_TRUE(local->sshPasswordKeychainId.isEmpty());
    // The result is a separate object, and the original keeps its own address.
    EXPECT_EQ(config.host, "redis.internal");
}

// Quick connections and ids that begin with "$temp-" show host and port even though they have a
// name. Other connections show their name, or "Untitled" when it is empty.
TEST(ConfigJson, DisplayName) {
    struct Case {
        const char* id;
        const char* name;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"quick-connect", "Quick Connect", "localhost:6379"},
        {"$temp-1234", "from link", "localhost:6379"},
        {"ABC", "", "Untitled"},
        {"ABC", "Prod", "Prod"},
    };
    for (const auto& c : cases) {
        Config config(c.id, c.name, "localhost", 6379, "", false, "", SSLMode::disabled);
        EXPECT_EQ(config.displayName(), c.expected) << c.id;
    }
}

// One unreadable record makes the whole list fail, so a caller never gets a shortened list that it
// might save over the full one. JSON that is not an array fails as well.
TEST(ConfigJson, ListDecodingFailsAsAWhole) {
    Json good = minimalRecord();
    Json bad = minimalRecord();
    bad.erase("host");
    EXPECT_TRUE(Config::decodeList(json::serialize(Json::array({good}))));
    EXPECT_FALSE(Config::decodeList(json::serialize(Json::array({good, bad}))));
    EXPECT_FALSE(Config::decodeList("not json"));
    EXPECT_FALSE(Config::decodeList("{}"));
}

TEST(ConfigJson, MakeIdIsUpperCaseUuid) {
    const QString id = Config::makeId();
    // A UUID is 32 hex digits and 4 hyphens, without braces around it.
    EXPECT_EQ(id.size(), 36);
    EXPECT_EQ(id, id.toUpper());
    EXPECT_EQ(id.count('-'), 4);
}

}  // namespace
}  // namespace dravo

namespace dravo {
namespace {

TEST(JsonCoding, NestingIsLimited) {
    // Builds arrays inside each other: a depth of 2 gives "[[]]". Depth 512 is the last one
    // accepted.
    auto nested = [](int depth) { return QByteArray(depth, '[') + QByteArray(depth, ']'); };
    EXPECT_TRUE(json::parse(nested(512)));
    EXPECT_FALSE(json::parse(nested(513)));
    // Brackets inside strings do not count.
    EXPECT_TRUE(json::parse("[\"" + QByteArray(600, '[') + "\\\"\"]"));
}

}  // namespace
}  // namespace dravo
