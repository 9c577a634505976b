#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "model/Config.h"
#include "model/ConnectionColor.h"
#include "model/RedisKeyType.h"
#include "model/SmallRecords.h"
#include "platform/SettingsStore.h"

namespace dravo {
namespace {

class SmallRecordsTest : public ::testing::Test {
  protected:
    QTemporaryDir dir;
    SettingsStore settings{dir.filePath("settings.ini")};
};

TEST_F(SmallRecordsTest, EditorFontRules) {
    auto known = [](const QString& name) { return name == "DejaVu Sans Mono"; };
    struct Case {
        std::optional<int> size;
        std::optional<QString> name;
        bool small;
        EditorFont expected;
    };
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, false, {std::nullopt, 14}},
        {18, std::nullopt, false, {std::nullopt, 18}},
        {18, std::nullopt, true, {std::nullopt, 12}},
        {16, "DejaVu Sans Mono", true, {"DejaVu Sans Mono", 12}},
        {16, "DejaVu Sans Mono", false, {"DejaVu Sans Mono", 16}},
        {16, "No Such Font", false, {std::nullopt, 16}},
    };
    for (const auto& c : cases) {
        if (c.size)
            settings.setValue(SettingsKeys::editorFontSize, *c.size);
        else
            settings.remove(SettingsKeys::editorFontSize);
        if (c.name)
            settings.setValue(SettingsKeys::editorFontName, *c.name);
        else
            settings.remove(SettingsKeys::editorFontName);
        EXPECT_EQ(editorFont(settings, c.small, known), c.expected) << c.size.value_or(0);
    }
    EXPECT_EQ(editorFontSizes(), (QList<int>{9, 10, 11, 12, 13, 14, 15, 16, 18, 24, 36}));
}

TEST_F(SmallRecordsTest, WindowSizeAndQueries) {
    EXPECT_FALSE(singleContentEditWindowSize(settings));
    EXPECT_EQ(WindowSize({640.5, 480}).toJson().dump(), R"({"width":640.5,"height":480.0})");
    setSingleContentEditWindowSize(settings, {640.5, 480});
    EXPECT_EQ(singleContentEditWindowSize(settings), (WindowSize{640.5, 480}));
    settings.setData(SettingsKeys::windowSizeSingleContentEdit, R"({"width":1})");
    EXPECT_FALSE(singleContentEditWindowSize(settings));

    storeQuery(settings, {"A", "GET a"});
    storeQuery(settings, {"B", "GET b"});
    storeQuery(settings, {"A", "GET a2"});
    EXPECT_EQ(storedQueries(settings), (QList<TextQuery>{{"A", "GET a2"}, {"B", "GET b"}}));
    settings.setData(SettingsKeys::queries, R"([{"id":"A","query":"x"},{"id":"B"}])");
    EXPECT_TRUE(storedQueries(settings).isEmpty());
}

TEST(ConnectionColors, TableAndLabels) {
    const auto& table = connectionColors();
    ASSERT_EQ(table.size(), 5u);
    EXPECT_EQ(table[0].first, "default");
    EXPECT_EQ(table[4].first, "green");
    EXPECT_EQ(table[1].second.title, "Blue");
    EXPECT_TRUE(table[1].second.selectorImage);

    Config config("A", "", "h", 1, "", false, "", SSLMode::disabled);
    for (const std::optional<QString>& name :
         {std::optional<QString>(), std::optional<QString>("default"), std::optional<QString>("gren")}) {
        config.colorName = name;
        EXPECT_FALSE(connectionColor(config)) << name.value_or("(absent)").toStdString();
    }
    config.colorName = "green";
    EXPECT_EQ(connectionColor(config), NamedAssets::color("connectionGreen"));

    EXPECT_EQ(connectionColorIndex(QString("gren")), 0);
    EXPECT_EQ(connectionColorIndex(QString("red")), 2);
    EXPECT_FALSE(colorNameForIndex(0));
    EXPECT_EQ(colorNameForIndex(3), "yellow");
}

TEST(RedisKeyType, RawValuesAndTypeReplies) {
    EXPECT_EQ(redisKeyTypeFromRawValue("REJSON-RL"), RedisKeyType::rejson);
    EXPECT_FALSE(redisKeyTypeFromRawValue("JSON"));
    EXPECT_FALSE(redisKeyTypeFromRawValue("string"));
    EXPECT_EQ(shortName(RedisKeyType::rejson), "JSON");
    EXPECT_EQ(rawValue(RedisKeyType::rejson), "REJSON-RL");
    EXPECT_EQ(displayName(RedisKeyType::zset), "Sorted Set");
    EXPECT_EQ(rawValue(RedisKeyType::notfound), "NONE");

    struct Case {
        std::optional<QString> reply;
        RedisKeyType expected;
    };
    const std::vector<Case> cases = {
        {std::nullopt, RedisKeyType::unknown}, {"json", RedisKeyType::rejson},
        {"JSON", RedisKeyType::rejson},        {"ReJSON-RL", RedisKeyType::rejson},
        {"string", RedisKeyType::string},      {"none", RedisKeyType::notfound},
        {"vectorset", RedisKeyType::unknown},  {"", RedisKeyType::unknown},
    };
    for (const auto& c : cases)
        EXPECT_EQ(redisKeyTypeFromTypeReply(c.reply), c.expected) << c.reply.value_or("(none)").toStdString();
    EXPECT_EQ(contentRuleKeyTypes(),
              (QList<RedisKeyType>{RedisKeyType::string, RedisKeyType::hash, RedisKeyType::set,
                                   RedisKeyType::zset, RedisKeyType::list}));
}

}  // namespace
}  // namespace dravo
