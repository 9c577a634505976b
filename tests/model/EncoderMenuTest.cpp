/*
 * Checks the encoder menu, made of fixed built-in entries followed by the script files named in
 * the settings, and the mapping between menu items and encoders. Each fixture test has its own
 * temporary directory for both the settings file and the scripts, so whether a script exists is
 * decided by real files.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "model/EncoderMenu.h"
#include "platform/SettingsStore.h"

namespace dravo {
namespace {

class EncoderMenuTest : public ::testing::Test {
  protected:
    QTemporaryDir dir;
    SettingsStore settings{dir.filePath("settings.ini")};

    // With create set to false, the URL points to a file that was never made, standing in for a
    // deleted script. An empty file is enough otherwise.
    QUrl script(const QString& name, bool create = true) {
        const QString path = dir.filePath(name);
        if (create) {
            QFile file(path);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        }
        return QUrl::fromLocalFile(path);
    }

    static QStringList titles(const std::vector<EncoderMenuItem>& items) {
        QStringList out;
        // Separators get a visible mark because a script's title can itself be empty.
        for (const auto& item : items) out.append(item.isSeparator ? QStringLiteral("--") : item.title);
        return out;
    }
};

TEST_F(EncoderMenuTest, BuiltInsOnlyWithoutScripts) {
    EXPECT_EQ(titles(encoderMenu(settings)),
              (QStringList{"None", "--", "MessagePack", "GZip", "PHP", "Base64"}));
    settings.setData(SettingsKeys::enabledEncoders, "[\"file:///no/such/encoder_x.sh\"]");
    // The separator before the scripts is dropped along with the missing script, which keeps the
    // size at six.
    EXPECT_EQ(encoderMenu(settings).size(), 6u);
}

TEST_F(EncoderMenuTest, ExistingScriptsFollowInSettingOrder) {
    const QUrl json = script("encoder_json.py");
    const QUrl tool = script("my_tool_script.sh");
    const QUrl shortName = script("tool.sh");
    const QUrl deleted = script("encoder_gone.py", false);
    ASSERT_TRUE(setEnabledEncoderScripts(settings, {json, deleted, tool, shortName, json}));

    const auto items = encoderMenu(settings);
    // The title is what follows the last underscore, without the extension: my_tool_script.sh
    // gives "script", and tool.sh, having no underscore, gives "". The missing file is skipped,
    // while the repeated one is listed twice.
    EXPECT_EQ(titles(items), (QStringList{"None", "--", "MessagePack", "GZip", "PHP", "Base64", "--", "json",
                                          "script", "", "json"}));
    // Six built-in rows and a second separator come first, so index 7 is the first script.
    EXPECT_EQ(items[7].encoder, Encoder::custom(json));
    EXPECT_EQ(items[2].encoder, Encoder::builtIn("messagePack"));
    // The setting itself keeps the deleted script.
    EXPECT_EQ(enabledEncoderScripts(settings).size(), 5);
}

TEST_F(EncoderMenuTest, ItemLookupAndMatching) {
    const auto items = encoderMenu(settings);
    EXPECT_EQ(encoderOfMenuItem(&items, 0), Encoder::none());
    EXPECT_EQ(encoderOfMenuItem(&items, 3), Encoder::builtIn("gzip"));
    // A separator, an index past the end and a null list all yield no encoder instead of failing.
    EXPECT_FALSE(encoderOfMenuItem(&items, 1));
    EXPECT_FALSE(encoderOfMenuItem(&items, 99));
    EXPECT_FALSE(encoderOfMenuItem(nullptr, 0));

    const EncoderMenuItem separator = EncoderMenuItem::separator();
    // "No encoder" and the None encoder are different: a separator matches only the former, the
    // None item only the latter.
    EXPECT_TRUE(menuItemHasEncoder(separator, std::nullopt));
    EXPECT_FALSE(menuItemHasEncoder(separator, Encoder::none()));
    EXPECT_FALSE(menuItemHasEncoder(items[0], std::nullopt));
    EXPECT_TRUE(menuItemHasEncoder(items[0], Encoder::none()));
    EXPECT_TRUE(menuItemHasEncoder(items[5], Encoder::builtIn("base64")));
    EXPECT_FALSE(menuItemHasEncoder(items[5], Encoder::builtIn("gzip")));
}

TEST(EncoderDisplayName, Cases) {
    EXPECT_EQ(Encoder::none().displayName(), "None");
    EXPECT_EQ(Encoder::builtIn("php").displayName(), "PHP");
    // Built-in names are matched by exact case, and an unknown one gives an empty title.
    EXPECT_EQ(Encoder::builtIn("PHP").displayName(), "");
    EXPECT_EQ(Encoder::custom(QUrl("file:///s/encoder_xml")).displayName(), "xml");
    EXPECT_EQ(Encoder::custom(QUrl("file:///s/encoder_.sh")).displayName(), "");
}

}  // namespace
}  // namespace dravo
