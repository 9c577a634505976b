/*
 * Checks how the stored connection tree and the configs held by the manager combine into menu
 * entries, and how that tree is written to and read from JSON. Fixture tests add configs through
 * the manager, store raw JSON under the connectionItems key, and look at the menu built from both.
 * The table test flattens each menu to one string with describe, so nesting and disabled entries
 * can be compared at once.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "model/ConfigManager.h"
#include "model/ConnectionItem.h"
#include "model/ConnectionMenu.h"
#include "platform/InMemoryKeychain.h"
#include "platform/SettingsStore.h"

namespace dravo {
namespace {

class ConnectionMenuTest : public ::testing::Test {
  protected:
    // Order matters: settings takes its path from dir, and manager is built from settings and
    // keychain, so each member is constructed after those it uses and destroyed before them.
    QTemporaryDir dir;
    SettingsStore settings{dir.filePath("settings.ini")};
    InMemoryKeychain keychain;
    ConfigManager manager{settings, keychain};

    void addConfig(const QString& id, const QString& name) {
        manager.update(std::make_shared<Config>(id, name, "h", 1, "", false, "", SSLMode::disabled));
    }
    // Writes the bytes as given, so a case can store JSON that does not parse or has the wrong
    // shape.
    void storeItems(const char* json) { settings.setData(SettingsKeys::connectionItems, json); }
};

// Titles, with "-" for disabled entries and folders as "name[...]".
std::string describe(const std::vector<ConnectionMenuEntry>& menu) {
    std::string out;
    for (const auto& e : menu) {
        if (!out.empty()) out += ",";
        out += (e.enabled ? "" : "-") + e.title.toStdString();
        // Tests whether a submenu exists, not whether it has entries, so an empty folder menu
        // prints as "G[]" and stays distinct from a plain entry.
        if (e.submenu) out += "[" + describe(*e.submenu) + "]";
    }
    return out;
}

TEST_F(ConnectionMenuTest, BuildsFromTheStoredTree) {
    addConfig("A", "Alpha");
    addConfig("B", "");
    addConfig("C", "Gamma");
    addConfig("D", "Not in the tree");
    struct Case {
        const char* items;  // nullptr: key absent
        std::optional<QString> current;
        const char* expected;
    };
    // The tree decides what appears: D has a config but is not listed, and an id without a config
    // is dropped silently. One bad element voids the whole list, so the folder lacking "configs"
    // loses Alpha too. The current connection is disabled at both levels.
    const std::vector<Case> cases = {
        {nullptr, std::nullopt, "-No saved connections"},
        {"[]", std::nullopt, "-No saved connections"},
        {"not json", std::nullopt, "-No saved connections"},
        {R"([{"config":{"_0":"A"}},{"config":{"_0":"B"}}])", std::nullopt, "Alpha,Untitled"},
        {R"([{"config":{"_0":"A"}},{"folder":{"_0":{"id":"f","name":"G","configs":["C","A"]}}}])",
         QString("A"), "-Alpha,G[Gamma,-Alpha]"},
        {R"([{"folder":{"_0":{"id":"f","name":"","configs":[]}}}])", std::nullopt, "[-Empty]"},
        {R"([{"folder":{"_0":{"id":"f","name":"G","configs":["gone"]}}}])", std::nullopt, "G[]"},
        {R"([{"config":{"_0":"gone"}}])", std::nullopt, ""},
        {R"([{"config":{"_0":"A"},"folder":{"_0":{"id":"f","name":"G","configs":[]}}}])", std::nullopt,
         "-No saved connections"},
        {R"([{"config":{"_0":"A"},"other":1}])", QString("X"), "Alpha"},
        {R"([{"config":{"_0":"A"}},{"folder":{"_0":{"id":"f","name":"G"}}}])", std::nullopt,
         "-No saved connections"},
    };
    for (const auto& c : cases) {
        // The settings object is shared by all cases, so an absent key has to be removed, or an
        // earlier case's value would remain.
        if (c.items)
            storeItems(c.items);
        else
            settings.remove(SettingsKeys::connectionItems);
        EXPECT_EQ(describe(savedConnectionsMenu(manager, settings, c.current)), c.expected)
            << (c.items ? c.items : "(absent)");
    }
}

TEST_F(ConnectionMenuTest, EntriesCarryTheConnectionId) {
    addConfig("A", "Alpha");
    storeItems(R"([{"config":{"_0":"A"}}])");
    const auto menu = switchConnectionMenu(manager, settings, QString("B"));
    ASSERT_EQ(menu.size(), 1u);
    EXPECT_EQ(menu[0].configId, "A");
    EXPECT_TRUE(menu[0].enabled);
}

TEST(ConnectionItem, JsonRoundTrip) {
    std::vector<ConnectionItem> items{
        ConnectionItem::config("A"),
        ConnectionItem::folder(std::make_shared<ConnectionFolder>("abcde", "Group", QStringList{"B", "C"})),
    };
    const QByteArray data = ConnectionItem::encodeList(items);
    // Compares exact bytes, which fixes key order and the lack of whitespace as well as the
    // content.
    EXPECT_EQ(
        data,
        R"([{"config":{"_0":"A"}},{"folder":{"_0":{"id":"abcde","name":"Group","configs":["B","C"]}}}])");
    auto back = ConnectionItem::decodeList(data);
    ASSERT_TRUE(back);
    ASSERT_EQ(back.value().size(), 2u);
    EXPECT_EQ(*back.value()[0].configId(), "A");
    EXPECT_EQ(back.value()[1].folder()->configs, (QStringList{"B", "C"}));

    // The folder body is empty too, but the expected error is the one about the number of keys.
    auto both = ConnectionItem::fromJson(Json::parse(R"({"config":{"_0":"A"},"folder":{}})"));
    ASSERT_FALSE(both);
    EXPECT_EQ(both.error().description, "Invalid number of keys found, expected one.");
}

}  // namespace
}  // namespace dravo
