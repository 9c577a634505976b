/*
 * Exercises the widgets and models around a key's value, from content rules to the metadata
 * placeholder, mostly by driving real widgets and reading back what they hold. Rule tests turn a
 * rule into menu indexes and back, first through the plain form and then through the sheet's
 * buttons. Selector tests write small shell scripts, enable them in the settings and wait for
 * decoding to settle before checking indexes, bytes and recorded alerts. Container tests need a
 * redis-server and are skipped without one. Most results arrive asynchronously, so checks follow a
 * wait on the state they depend on.
 */
#include "ValuesTestSupport.h"

#include "browser/KeyActionNotifications.h"
#include "editor/ContentRuleEditViewController.h"
#include "encoding/ContentRuleForm.h"
#include "encoding/EncoderScript.h"
#include "model/EncoderMenu.h"
#include "platform/SettingsStore.h"
#include "values/FormatterSelector.h"
#include "values/KeyContentView.h"
#include "values/KeyMetadataModel.h"
#include "values/RedisContentField.h"
#include "values/StringKeyView.h"
#include "values/StringValueController.h"

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include "support/Patience.h"

namespace dravo {
namespace {

// ---- content rule editor ----------------------------------------------------

std::vector<EncoderMenuItem> menuWithScript(const QUrl& script)
{
    // Separators take up an index like any other item, so "None" is 0, the first separator is 1
    // and the built-in encoders start at 2. The index sums in the tests below rely on this layout.
    std::vector<EncoderMenuItem> items{{false, "None", Encoder::none()}, EncoderMenuItem::separator()};
    for (const auto& info : builtInEncoders())
        items.push_back({false, QString::fromUtf8(info.name), Encoder::builtIn(QString::fromUtf8(info.id))});
    // With an empty URL the list ends at the last built-in, without a dangling separator.
    if (!script.isEmpty()) {
        items.push_back(EncoderMenuItem::separator());
        items.push_back({false, "x", Encoder::custom(script)});
    }
    return items;
}

// The form's menus put two entries ahead of the real choices, index 0 meaning no preference, so a
// form index is the choice's own position plus 2. Viewer 2 therefore shows as 4, and picking 2
// saves viewer 0.
TEST(ContentRuleEditor, FormShowsAndBuildsRules)
{
    ContentRule rule;
    rule.keyNamePattern = QStringLiteral("user:*");
    rule.keyType = RedisKeyType::zset;
    rule.preferredViewer = 2;
    rule.preferredEncoder = Encoder::builtIn(QStringLiteral("gzip"));
    // Kept as a copy so the test can tell whether editing and saving the form wrote back into the
    // rule it was filled from.
    const ContentRule before = rule;
    ContentRuleForm form = ContentRuleForm::fill(&rule, menuWithScript({}));
    EXPECT_EQ(form.name, QStringLiteral("user:*"));
    EXPECT_EQ(form.typeIndex, 2 + 3); // string, hash, set, zset
    EXPECT_EQ(form.viewerIndex, 4);   // "Hex"
    // gzip is at position 3 of the menu (None, separator, then the second built-in), and the
    // form's offset of 2 makes it 5.
    EXPECT_EQ(form.encoderIndex, 2 + 3);

    form.viewerIndex = 2; // "Plain"
    form.name = QStringLiteral(" spaced ");
    auto saved = form.save();
    EXPECT_EQ(saved->keyNamePattern, QStringLiteral(" spaced ")); // as typed
    EXPECT_EQ(saved->preferredViewer, 0);
    EXPECT_EQ(saved->keyType, RedisKeyType::zset);
    EXPECT_EQ(rule.keyNamePattern, before.keyNamePattern); // the shown rule is untouched
    EXPECT_EQ(rule.preferredViewer, before.preferredViewer);

    // An empty name is saved as no pattern at all rather than as an empty pattern, while the
    // spaces saved above count as a real name.
    form.name.clear();
    form.typeIndex = 0;
    form.viewerIndex = 0;
    form.encoderIndex = 2; // "None": show the raw bytes
    saved = form.save();
    EXPECT_FALSE(saved->keyNamePattern);
    EXPECT_FALSE(saved->keyType);
    EXPECT_FALSE(saved->preferredViewer);
    // "None" and no preference are different rules: the first stores an encoder whose isNone() is
    // true, the second leaves the optional empty.
    ASSERT_TRUE(saved->preferredEncoder);
    EXPECT_TRUE(saved->preferredEncoder->isNone());
    form.encoderIndex = 0; // no preference
    EXPECT_FALSE(form.save()->preferredEncoder);

    // A script that is no longer enabled opens as no preference and is saved so.
    ContentRule scripted;
    scripted.preferredEncoder = Encoder::custom(QUrl::fromLocalFile(QStringLiteral("/gone/encoder_x")));
    const ContentRuleForm stale = ContentRuleForm::fill(&scripted, menuWithScript({}));
    EXPECT_EQ(stale.encoderIndex, 0);
    EXPECT_FALSE(stale.save()->preferredEncoder);
    const QUrl enabled = QUrl::fromLocalFile(QStringLiteral("/s/encoder_mine"));
    scripted.preferredEncoder = Encoder::custom(enabled);
    const ContentRuleForm live = ContentRuleForm::fill(&scripted, menuWithScript(enabled));
    // The script is at menu position 7: None, a separator, four built-ins at 2 to 5, a separator
    // at 6, then the script. Adding or removing a built-in encoder shifts this number.
    EXPECT_EQ(live.encoderIndex, 2 + 7);
    EXPECT_EQ(live.save()->preferredEncoder, Encoder::custom(enabled));
}

// Both sheets count into the same variable, so the final count of one also shows that cancelling
// and then destroying the first sheet reported nothing.
TEST(ContentRuleEditor, SheetSavesThroughTheCallbackAndCancelDoesNot)
{
    test::ScopedBrowserSettings settings;
    auto rule = std::make_shared<ContentRule>();
    rule->preferredViewer = 1;
    int calls = 0;
    ContentRulePtr received;
    {
        ContentRuleEditViewController sheet;
        sheet.callback = [&](ContentRulePtr r) { ++calls, received = r; };
        sheet.setRule(rule);
        EXPECT_EQ(sheet.findChild<QComboBox*>(QStringLiteral("viewerButton"))->currentText(), QStringLiteral("JSON"));
        auto* types = sheet.findChild<QComboBox*>(QStringLiteral("typeButton"));
        EXPECT_EQ(types->itemText(2), QStringLiteral("String"));
        EXPECT_EQ(types->itemText(5), QStringLiteral("Sorted Set"));
        sheet.findChild<QPushButton*>(QStringLiteral("cancelButton"))->click();
        EXPECT_EQ(calls, 0);
    }
    ContentRuleEditViewController sheet;
    sheet.callback = [&](ContentRulePtr r) { ++calls, received = r; };
    sheet.setRule(rule);
    sheet.findChild<QLineEdit*>(QStringLiteral("nameTextField"))->setText(QStringLiteral("cache:*"));
    sheet.findChild<QComboBox*>(QStringLiteral("typeButton"))->setCurrentIndex(2 + 4); // list
    sheet.findChild<QPushButton*>(QStringLiteral("saveButton"))->click();
    ASSERT_EQ(calls, 1);
    // Saving hands over a new rule object. The one given to setRule is shared and must keep its
    // old values, which the check on its name pattern confirms.
    EXPECT_NE(received, rule);
    EXPECT_EQ(received->keyNamePattern, QStringLiteral("cache:*"));
    EXPECT_EQ(received->keyType, RedisKeyType::list);
    EXPECT_EQ(received->preferredViewer, 1);
    EXPECT_FALSE(rule->keyNamePattern);
    // Pictures are written only when the variable names a directory; no check depends on them.
    if (const QString dir = qEnvironmentVariable("DRAVO_SCREENSHOT_DIR"); !dir.isEmpty()) {
        sheet.resize(420, 220);
        sheet.show();
        QTest::qWait(100);
        sheet.grab().save(dir + QStringLiteral("/content-rule-editor.png"));
    }
}

// ---- value field ----------------------------------------------------------------

struct FieldChanges : RedisContentFieldDelegate {
    // Reports are kept in order of arrival. The test looks at the last one, because configuring
    // may report more than once.
    std::vector<bool> reports;
    void redisContentFieldDidChange(RedisContentField*, bool changed) override { reports.push_back(changed); }
};

TEST(ValueField, CaptionConfigButtonAndChangeReports)
{
    test::ScopedBrowserSettings settings;
    test::RecordingPrompts prompts;
    RedisContentField field(prompts.prompts());
    EXPECT_EQ(field.label()->text(), QStringLiteral("Content:"));
    auto* configButton = field.findChild<QPushButton*>(QStringLiteral("configButton"));
    ASSERT_TRUE(configButton);
    FieldChanges changes;
    // Set before configure(), since configuring itself must report that nothing has been changed.
    field.delegate = &changes;
    field.resize(500, 300);
    field.show();

    // Neither a configuration id nor a value is given: the first hides the config button, the
    // second must still produce an editor.
    field.configure(QStringLiteral("Content"), std::nullopt, nullptr, std::nullopt);
    EXPECT_EQ(field.label()->text(), QStringLiteral("Content:"));
    EXPECT_TRUE(configButton->isHidden());
    ASSERT_FALSE(changes.reports.empty());
    EXPECT_FALSE(changes.reports.back());
    ASSERT_TRUE(test::waitUntil([&] { return field.formatterSelector()->editor() && !field.formatterSelector()->isDecoding(); }));
    std::optional<QByteArray> content;
    field.formatterSelector()->encodeEditorContent([&](std::optional<QByteArray> bytes) { content = bytes; });
    ASSERT_TRUE(test::waitUntil([&] { return content.has_value(); }));
    // A missing value encodes to empty bytes, not to an empty optional, which would have meant
    // that there is nothing to save.
    EXPECT_EQ(*content, QByteArray());

    field.configure(QStringLiteral("Value"), QStringLiteral("config-1"), nullptr, QByteArray(R"({"a":1})"));
    EXPECT_EQ(field.label()->text(), QStringLiteral("Value:"));
    EXPECT_FALSE(configButton->isHidden());
    ASSERT_TRUE(test::waitUntil([&] { return field.formatterSelector()->viewerIndex() == FormatterSelector::json; }));
    if (const QString dir = qEnvironmentVariable("DRAVO_SCREENSHOT_DIR"); !dir.isEmpty()) {
        QTest::qWait(100);
        field.grab().save(dir + QStringLiteral("/value-field.png"));
    }

    RedisContentField alone(prompts.prompts()); // no delegate: edits go nowhere
    alone.configure(QStringLiteral("Content"), std::nullopt, nullptr, QByteArray("x"));
}

// ---- encoder scripts in the formatter selector --------------------------------

class ScriptedSelector : public ::testing::Test {
protected:
    // Writes a shell script into the temporary directory and returns its URL. The body sees the
    // value on standard input and its standard output becomes the result, so "cat" is the
    // identity.
    QUrl script(const char* name, const char* body)
    {
        const QString path = dir.filePath(QStringLiteral("encoder_") + QString::fromLatin1(name));
        QFile file(path);
        // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function
        // returning void.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("#!/bin/sh\n") + body + "\n");
        file.close();
        // The "#!/bin/sh" line and the owner's execute bit together let the system start the file
        // as a program.
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return QUrl::fromLocalFile(path);
    }
    // A failed ASSERT here returns from this helper only; the calling test is marked as failed but
    // runs on.
    void enable(const QList<QUrl>& scripts) { ASSERT_TRUE(setEnabledEncoderScripts(settings.store(), scripts)); }
    std::unique_ptr<FormatterSelector> open(const QByteArray& value, ContentRulePtr rule = nullptr)
    {
        auto selector = std::make_unique<FormatterSelector>(prompts());
        // The rule has to be in place before reloadContent(), which picks the encoder and viewer
        // for the value.
        selector->matchedRule = std::move(rule);
        selector->resize(500, 300);
        selector->show();
        selector->setOriginalData(value);
        selector->reloadContent();
        EXPECT_TRUE(settled(*selector));
        return selector;
    }
    static bool settled(FormatterSelector& s)
    {
        // An editor alone is not enough: a script may still be running, and the indexes are only
        // final once decoding has ended.
        return test::waitUntil([&] { return s.editor() && !s.isDecoding(); }, vantor::test::patienceMs);
    }
    static std::optional<QByteArray> save(FormatterSelector& s)
    {
        // The outer optional says whether the callback has run, the inner one whether encoding
        // gave any bytes. Without the two levels a failed encode would look like one still under
        // way.
        std::optional<std::optional<QByteArray>> result;
        s.encodeEditorContent([&](std::optional<QByteArray> bytes) { result = bytes; });
        EXPECT_TRUE(test::waitUntil([&] { return result.has_value(); }, vantor::test::patienceMs));
        return result ? *result : std::nullopt;
    }
    ValuePrompts prompts()
    {
        ValuePrompts p = recorded.prompts();
        // Added to the recorder's own callbacks. They capture this fixture and its recorder, so a
        // selector must not outlive the fixture; the tests keep theirs as locals.
        p.scriptAlert = [this](QWidget*, const EncoderScriptAlert& alert) { scriptAlerts.push_back(alert); };
        return p;
    }

    test::ScopedBrowserSettings settings;
    QTemporaryDir dir;
    test::RecordingPrompts recorded;
    std::vector<EncoderScriptAlert> scriptAlerts;
};

TEST_F(ScriptedSelector, ScriptsFollowTheBuiltInsAndRoundTripValues)
{
    const QUrl identity = script("identity", "cat");
    enable({identity});
    auto selector = open("plain text");
    const int index = *selector->indexOfEncoder(Encoder::custom(identity));
    // Four built-ins take offsets 0 to 3 and a separator takes 4, which puts the first script at
    // 5.
    EXPECT_EQ(index, FormatterSelector::firstBuiltInIndex + 5);
    selector->userSwitchEncoder(index);
    ASSERT_TRUE(test::waitUntil([&] { return selector->encoderIndex() == index && !selector->isDecoding(); }, vantor::test::patienceMs));
    EXPECT_EQ(selector->decodedData(), QByteArray("plain text"));
    EXPECT_EQ(save(*selector), QByteArray("plain text"));
    EXPECT_TRUE(scriptAlerts.empty());

    // A rule that prefers the script decodes with it without being asked.
    auto rule = std::make_shared<ContentRule>();
    rule->preferredEncoder = Encoder::custom(identity);
    // The length is passed because the second byte is zero and would otherwise end the string. The
    // bytes are not valid UTF-8, hence the hex viewer below.
    auto ruled = open(QByteArray("\xff\x00", 2), rule);
    EXPECT_EQ(ruled->encoderIndex(), index);
    EXPECT_EQ(ruled->viewerIndex(), FormatterSelector::hex);
}

// The first script exits with 3 after writing to stderr; the second succeeds but adds a newline to
// its output. Each alert offers to show the stream that explains it.
TEST_F(ScriptedSelector, FailuresAreShownOnlyForTheUsersPick)
{
    const QUrl newline = script("newline", "cat; echo");
    const QUrl failing = script("failing", "echo broken >&2; exit 3");
    enable({newline, failing});
    auto rule = std::make_shared<ContentRule>();
    rule->preferredEncoder = Encoder::custom(failing);
    auto selector = open("{\"a\":1}", rule); // programmatic failure: detection, no message
    EXPECT_EQ(selector->encoderIndex(), 0);
    EXPECT_EQ(selector->viewerIndex(), FormatterSelector::json);
    EXPECT_TRUE(scriptAlerts.empty());

    selector->userSwitchEncoder(*selector->indexOfEncoder(Encoder::custom(failing)));
    ASSERT_TRUE(test::waitUntil([&] { return scriptAlerts.size() == 1; }, vantor::test::patienceMs));
    EXPECT_EQ(scriptAlerts[0].alert.messageText, QStringLiteral("Failed to decode"));
    EXPECT_EQ(scriptAlerts[0].buttons, (QStringList{"OK", "View Stderr Output"}));
    // A failed pick does not stay selected: the selector is back at index 0.
    EXPECT_EQ(selector->encoderIndex(), 0);

    selector->userSwitchEncoder(*selector->indexOfEncoder(Encoder::custom(newline)));
    ASSERT_TRUE(test::waitUntil([&] { return scriptAlerts.size() == 2 && !selector->isDecoding(); }, vantor::test::patienceMs));
    EXPECT_EQ(scriptAlerts[1].buttons, (QStringList{"OK", "View Stdout Output"}));
    ASSERT_TRUE(scriptAlerts[1].details);
    // The added newline is displayed as a backslash and an "n", so that it can be seen at the end
    // of the text.
    EXPECT_TRUE(scriptAlerts[1].details->informativeText.endsWith(QStringLiteral("\\n")));
}

TEST_F(ScriptedSelector, AFailedScriptEncodeSavesNothing)
{
    // The direction is the script's first argument. "decode" copies the input through, and any
    // other word prints to stderr and exits with 1, so opening works and saving fails.
    const QUrl decodeOnly = script("decodeonly", "if [ \"$1\" = decode ]; then cat; else echo no >&2; exit 1; fi");
    enable({decodeOnly});
    auto selector = open("value");
    selector->userSwitchEncoder(*selector->indexOfEncoder(Encoder::custom(decodeOnly)));
    // A non-zero index shows that the decode succeeded, so the single alert counted below can only
    // come from the encode.
    ASSERT_TRUE(test::waitUntil([&] { return selector->encoderIndex() != 0 && !selector->isDecoding(); }, vantor::test::patienceMs));
    EXPECT_EQ(save(*selector), std::nullopt);
    ASSERT_EQ(scriptAlerts.size(), 1u);
    EXPECT_EQ(scriptAlerts[0].alert.messageText, QStringLiteral("Failed to encode"));
}

// ---- container: renames, placeholder ---------------------------------------

class ContainerFollows : public test::SharedServerTest {
protected:
    test::RecordingPrompts prompts;
};

// The view's context is "config-1", database 0. The first two notifications each differ in one of
// these and must be ignored; the third matches both.
TEST_F(ContainerFollows, ARenameOfItsKeyInItsDatabase)
{
    cli({"SET", "old", "value"});
    KeyContentView view(context("old", RedisKeyType::string), prompts.prompts());
    view.resize(600, 300);
    view.show();
    // Done on the server before any notification, so that the value is already there under its new
    // name when the view loads it.
    cli({"RENAME", "old", "new"});
    // Another database, or another connection: not this key.
    KeyActionNotifications::postKeyRenamed("old", "new", QStringLiteral("config-1"), 3, std::nullopt);
    KeyActionNotifications::postKeyRenamed("old", "new", QStringLiteral("config-2"), 0, std::nullopt);
    EXPECT_EQ(view.context().name, QByteArray("old"));
    KeyActionNotifications::postKeyRenamed("old", "new", QStringLiteral("config-1"), 0, std::nullopt);
    // Checked without a wait: the context has the new name by the time the post returns. The value
    // needs one, as it is read from the server.
    EXPECT_EQ(view.context().name, QByteArray("new"));
    auto* string = qobject_cast<StringKeyView*>(view.valueView());
    ASSERT_TRUE(string);
    ASSERT_TRUE(test::waitUntil([&] { return string->controller()->value() == QByteArray("value"); }));
    EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("keyNameLabel"))->text(), QStringLiteral("new"));
}

TEST(MetadataPlaceholder, HiddenWhenTheKeysOwnFiguresAreLate)
{
    // No connection: no reply ever arrives, as with a slow server.
    KeyMetadataModel model(KeyContentContext{nullptr, "k", RedisKeyType::string, QStringLiteral("c"), 0});
    model.setPlaceholder({QStringLiteral("1h"), QStringLiteral("1 KB"), QStringLiteral("raw")});
    EXPECT_EQ(model.value().ttl, QStringLiteral("1h"));
    // The placeholder shows at once and must then clear by itself, since no reply will ever
    // replace it. Otherwise old figures would pass for the key's own.
    ASSERT_TRUE(test::waitUntil([&] { return model.value() == MetadataValue{}; }));
}

} // namespace
} // namespace dravo
