/*
 * Checks the preference panes by operating their widgets as a user would and then reading the
 * settings store, the recorded notifications, the alerts and the themes. A pane takes its stored
 * values when its view loads, so tests write settings first and call loaded afterwards. Many tests
 * start from out-of-range stored values or type unusual text, to pin down what is shown, what is
 * stored and where the two may differ. Tests that build key lists also make the fixture's store
 * the standard one, and set it back to null at the end.
 */
#include "PreferencesFixture.h"

#include <QDir>
#include <QFile>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>
#include <QToolBar>

#include "app/preferences/EditorPreferenceViewController.h"
#include "app/preferences/GeneralPreferenceViewController.h"
#include "app/preferences/KeyBrowserPreferenceViewController.h"
#include "app/preferences/PreferencePanes.h"
#include "app/preferences/PreferencesWindowController.h"
#include "browser/KeyListController.h"
#include "browser/KeyListViewController.h"
#include "browser/TreeFolder.h"
#include "model/RatingManager.h"

namespace dravo {
namespace {

// Replaces the field's text as a user does, keystroke by keystroke.
void type(QLineEdit* field, const QString& text)
{
    field->setFocus();
    // With everything selected, the first character replaces the old text. The field then passes
    // through each prefix: "250" is seen as "2", "25" and "250", and a pane that stores on every
    // edit sees them all.
    field->selectAll();
    // An empty text would send no key event at all, so Backspace deletes the selection instead.
    if (text.isEmpty()) {
        QTest::keyClick(field, Qt::Key_Backspace);
        return;
    }
    // One key event per character, carrying its text: QTest's key clicks
    // only know ASCII, and an emoji arrives from the keyboard as one text.
    for (const char32_t c : text.toUcs4()) {
        const QString one = QString::fromUcs4(&c, 1);
        // The key code is unknown on purpose: a line edit inserts the text carried by the event,
        // whatever the code.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, one);
        QCoreApplication::sendEvent(field, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, one);
        QCoreApplication::sendEvent(field, &release);
    }
}

// Picks an item as a user does (the pop-up's activation).
void choose(QComboBox* button, int index)
{
    button->setCurrentIndex(index);
    // setCurrentIndex does not emit activated, which Qt keeps for choices made by the user, so it
    // is emitted by hand. This also lets a test choose the item that is already current.
    emit button->activated(index);
}

class Preferences : public test::PreferencesFixture {
protected:
    template <class Pane>
    std::unique_ptr<Pane> loaded()
    {
        // The view loads here, so settings a pane should start from must be stored before this
        // call.
        auto pane = std::make_unique<Pane>(services());
        pane->loadViewIfNeeded();
        return pane;
    }
};

TEST_F(Preferences, WindowHostsPanesInOrderAndSelectsThemById)
{
    PreferencesWindowController window(makePreferencePanes(services()));
    EXPECT_EQ(window.paneIdentifiers(), (QStringList{"general", "keyBrowser", "editor", "ssh", "encoder"}));
    const std::vector<std::pair<QString, QString>> looks{{"general", "General"},
                                                         {"keyBrowser", "Key Browser"},
                                                         {"editor", "Editor"},
                                                         {"ssh", "SSH"},
                                                         {"encoder", "Encoders"}};
    for (const auto& [id, title] : looks) {
        PreferencePane* pane = window.pane(id);
        ASSERT_TRUE(pane) << id.toStdString();
        EXPECT_EQ(pane->preferencePaneTitle(), title);
        EXPECT_FALSE(pane->toolbarItemIcon().isNull()) << id.toStdString();
        EXPECT_FALSE(pane->isViewLoaded()) << "panes load when first shown";
    }
    EXPECT_EQ(window.pane("general")->toolbarItemIconDescription(), "General preferences");
    EXPECT_TRUE(window.pane("editor")->toolbarItemIconDescription().isEmpty());
    EXPECT_TRUE(window.findChild<QToolBar*>("preferencesToolbar")->isVisibleTo(&window));

    // No pane named: the first one the first time, then the last one shown.
    window.showWindow();
    EXPECT_EQ(window.currentPane()->preferencePaneIdentifier(), "general");
    EXPECT_TRUE(window.pane("general")->isViewLoaded());
    EXPECT_FALSE(window.pane("editor")->isViewLoaded());
    window.showWindow(QStringLiteral("encoder"));
    EXPECT_EQ(window.currentPane()->preferencePaneIdentifier(), "encoder");
    EXPECT_EQ(window.windowTitle(), "Encoders");
    window.close();
    window.showWindow();
    EXPECT_EQ(window.currentPane()->preferencePaneIdentifier(), "encoder");
    // An unknown identifier leaves the current pane in place instead of falling back to the first
    // one.
    window.showWindow(QStringLiteral("no-such-pane"));
    EXPECT_EQ(window.currentPane()->preferencePaneIdentifier(), "encoder");

    // The toolbar switches panes too.
    window.findChild<QAction*>("editorPaneAction")->trigger();
    EXPECT_EQ(window.currentPane()->preferencePaneIdentifier(), "editor");
    EXPECT_TRUE(window.pane("editor")->isViewLoaded());
    EXPECT_TRUE(posted.isEmpty()) << "showing panes posts nothing";
}

// The value is stored while typing; no Return is pressed and the focus does not move. Text is read
// by its leading integer: "250 rows" gives 250, and "abc" gives 0, which keeps the old value.
// Negative numbers become 1 and large ones are capped, so "5000000" stores 1000000.
TEST_F(Preferences, GeneralPageSizeEdits)
{
    auto pane = loaded<GeneralPreferenceViewController>();
    QLineEdit* field = pane->pageSizeTextField();
    EXPECT_EQ(field->text(), "100");
    struct Case {
        QString typed;
        qint64 stored;
    };
    // Each edit starts from a stored 100.
    for (const Case& c : std::vector<Case>{{"", 100},
                                           {"0", 100},
                                           {"abc", 100},
                                           {"5000000", 1'000'000},
                                           {"-5", 1},
                                           {"250 rows", 250},
                                           {"1000000", 1'000'000}}) {
        // Starting again from 100 keeps the cases apart: in those expecting 100, the stored value
        // has to survive the edit and cannot be left over from the case before.
        settings->setValue("pageSize", 100);
        type(field, c.typed);
        EXPECT_EQ(settings->integer("pageSize"), c.stored) << c.typed.toStdString();
        EXPECT_EQ(field->text(), c.typed) << "the field's text is never rewritten";
    }
    // A number too long for 64 bits gives the cap; it neither wraps round nor falls back to the 7
    // passed as the current value.
    EXPECT_EQ(GeneralPreferenceViewController::pageSizeForText("99999999999999999999999", 7), 1'000'000);
    EXPECT_EQ(leadingIntegerValue("  +42abc"), 42);
    EXPECT_EQ(leadingIntegerValue("x1"), 0);
    EXPECT_TRUE(posted.isEmpty());
}

TEST_F(Preferences, GeneralHistoryLimitThemeAndAlternatingRows)
{
    settings->setValue("theme", 7);
    settings->setValue("historyLimit", 50);
    auto pane = loaded<GeneralPreferenceViewController>();
    EXPECT_EQ(pane->themeButton()->currentIndex(), 2) << "a theme of 7 shows the dark item";
    EXPECT_EQ(pane->historyLimitTextField()->text(), "50");
    EXPECT_TRUE(pane->alternatingRowButton()->isChecked()) << "alternating rows default to on";

    type(pane->historyLimitTextField(), "");
    // Looks at the raw entry first: stored() gives an invalid QVariant for a missing key, so this
    // shows that a 0 was really written.
    EXPECT_EQ(stored("historyLimit"), QVariant(0).toString()) << "emptying the field stores 0";
    EXPECT_EQ(settings->integer("historyLimit"), 0);
    // The field refuses the minus sign, so just the 3 gets in. The page size field differs: it
    // accepts "-5" as text and stores 1.
    type(pane->historyLimitTextField(), "-3");
    EXPECT_EQ(pane->historyLimitTextField()->text(), "3") << "no negative limits";
    EXPECT_EQ(settings->integer("historyLimit"), 3);

    choose(pane->themeButton(), 1);
    // The index does not change this time, so the second entry in themes can only come from the
    // activation.
    choose(pane->themeButton(), 1);
    EXPECT_EQ(themes, (QList<int>{1, 1})) << "choosing the selected item applies it again";
    EXPECT_EQ(settings->integer("theme"), 1);
    EXPECT_TRUE(posted.isEmpty()) << "only the alternating rows post";

    pane->alternatingRowButton()->click();
    EXPECT_FALSE(settings->boolean("alternatingRowBackgroundColor"));
    EXPECT_EQ(posted, QStringList{"tableStyleChanged"});
    pane->alternatingRowButton()->click();
    EXPECT_TRUE(settings->boolean("alternatingRowBackgroundColor"));
    EXPECT_EQ(posted, (QStringList{"tableStyleChanged", "tableStyleChanged"}));
}

// A settings file that cannot be written: each change is reported, the
// pane shows the stored value again, and nothing of it reaches the file.
TEST_F(Preferences, GeneralChangesTheFileRefusesAreReportedAndNotShown)
{
    settings->setValue("historyLimit", 50);
    settings->setValue("pageSize", 100);
    auto pane = loaded<GeneralPreferenceViewController>();
    const QString path = dir.filePath(QStringLiteral("settings.ini"));
    // A directory now stands where the settings file was, so a write to that path fails even for a
    // user whom file permissions would not stop.
    ASSERT_TRUE(QFile::rename(path, path + QStringLiteral(".aside")));
    ASSERT_TRUE(QDir().mkpath(path));

    // A single character makes a single edit. The two fields, the theme and the check box
    // therefore make four changes, and the four alerts counted below mean one for each, with none
    // added when a field's text is put back.
    type(pane->historyLimitTextField(), "7");
    type(pane->pageSizeTextField(), "7");
    choose(pane->themeButton(), 1);
    pane->alternatingRowButton()->click();
    EXPECT_EQ(alerts.shown.size(), 4u);
    for (const auto& alert : alerts.shown)
        EXPECT_EQ(alert.messageText, QStringLiteral("Failed to save the setting"));
    // The pane shows what the store holds, never the refused values.
    EXPECT_EQ(pane->historyLimitTextField()->text(), QString::number(settings->integer("historyLimit")));
    EXPECT_EQ(pane->pageSizeTextField()->text(), QString::number(settings->integer("pageSize")));
    // The comparisons above would also hold if the store had kept the refused 7 in memory, so that
    // is ruled out separately.
    EXPECT_NE(settings->integer("historyLimit"), 7);
    EXPECT_NE(settings->integer("pageSize"), 7);
    // A successful click on the alternating rows box posts tableStyleChanged; a refused one must
    // not, or tables would redraw for a change that was not saved.
    EXPECT_TRUE(posted.isEmpty());

    // rmdir removes empty directories only, so this also shows that the failed writes left nothing
    // inside.
    ASSERT_TRUE(QDir().rmdir(path));
    ASSERT_TRUE(QFile::rename(path + QStringLiteral(".aside"), path));
}

TEST_F(Preferences, GeneralNegativeThemeSelectsNothing)
{
    settings->setValue("theme", -1);
    auto pane = loaded<GeneralPreferenceViewController>();
    // Out-of-range themes are not treated alike: -1 leaves the pop-up without a selection, while a
    // 7 shows the last item.
    EXPECT_EQ(pane->themeButton()->currentIndex(), -1);
}

TEST_F(Preferences, KeyBrowserSeparatorKeepsOneCharacterAndNewKeyListsFoldByIt)
{
    auto pane = loaded<KeyBrowserPreferenceViewController>();
    QLineEdit* field = pane->keySeparatorTextField();
    EXPECT_EQ(field->text(), ":");

    // A second character typed after the separator is dropped.
    field->setFocus();
    // Moves the cursor behind the ":" and clears any selection, so the next key adds a second
    // character and does not replace the first.
    field->end(false);
    QTest::keyClicks(field, "/");
    EXPECT_EQ(field->text(), ":");
    EXPECT_EQ(settings->text("keytSeparator"), ":");
    // Pasting two letters over it keeps the first.
    field->selectAll();
    // insert replaces the selected text in one edit, as a paste does, so the field gets both
    // letters at once.
    field->insert(QStringLiteral("ab"));
    EXPECT_EQ(field->text(), "a");
    EXPECT_EQ(settings->text("keytSeparator"), "a");
    // An emoji is one character.
    type(field, QString::fromUtf8("\xF0\x9F\x94\x91x"));
    // These four UTF-8 bytes are one code point but two UTF-16 units in a QString. Cutting the
    // text to a length of 1 would split the pair, so the limit has to count code points; the "x"
    // after it is dropped.
    EXPECT_EQ(settings->text("keytSeparator"), QString::fromUtf8("\xF0\x9F\x94\x91"));
    type(field, "/");
    EXPECT_EQ(settings->text("keytSeparator"), "/");
    EXPECT_TRUE(posted.isEmpty()) << "a separator change is taken by key lists made afterwards";

    // A key list made now folds at "/".
    SettingsStore::setStandard(settings);
    test::PaneAlerts alerts;
    {
        KeyListController list(alerts);
        list.loadSettings();
        EXPECT_EQ(list.separator(), "/");
        list.model().insertKeys({RedisKey{"a/b/c", {}}, RedisKey{"a/d", {}}}, list.separator(), list.foldLevel());
        // Split at "/", both "a/b/c" and "a/d" begin with "a", so they share one folder under the
        // root. Split at ":", they would be two separate keys there.
        ASSERT_EQ(list.model().root().childCount(), 1);
        ASSERT_TRUE(std::holds_alternative<TreeFolder*>(list.model().root().child(0)));
        EXPECT_EQ(std::get<TreeFolder*>(list.model().root().child(0))->name(), "a");
    }

    // Emptying the field stores the empty text; key lists then keep ":" and
    // the pane shows ":" when it loads again.
    type(field, "");
    EXPECT_EQ(stored("keytSeparator").toString(), "");
    {
        KeyListController list(alerts);
        list.loadSettings();
        EXPECT_EQ(list.separator(), ":");
    }
    auto again = loaded<KeyBrowserPreferenceViewController>();
    EXPECT_EQ(again->keySeparatorTextField()->text(), ":");
    // The store belongs to this test's temporary directory, so it must not stay the standard one
    // for later tests.
    SettingsStore::setStandard(nullptr);
}

// Text is judged as a whole here, unlike the page size: "12x" is no number and gives the default
// 1000, where the page size would take the leading 12. Spaces around a number are ignored, values
// below 1 become 1, and the cap is 1000000.
TEST_F(Preferences, KeyBrowserScanCountEdits)
{
    auto pane = loaded<KeyBrowserPreferenceViewController>();
    EXPECT_EQ(pane->scanCountTextField()->text(), "1000");
    struct Case {
        QString typed;
        qint64 stored;
    };
    for (const Case& c : std::vector<Case>{{"0", 1},
                                           {"-3", 1},
                                           {"many", 1000},
                                           {"2000000", 1'000'000},
                                           {"", 1000},
                                           {" 250 ", 250},
                                           {"12x", 1000}}) {
        // 777 is neither the default nor a result of any case, so a stored 1000 proves that the
        // default was written and not that the old value was kept.
        settings->setValue("defaultScanCount", 777);
        type(pane->scanCountTextField(), c.typed);
        EXPECT_EQ(settings->integer("defaultScanCount"), c.stored) << c.typed.toStdString();
        EXPECT_EQ(pane->scanCountTextField()->text(), c.typed);
    }
    EXPECT_TRUE(posted.isEmpty());
}

TEST_F(Preferences, KeyBrowserPopUpsBoundsAndPosts)
{
    settings->setValue("foldLevel", 35);
    settings->setValue("keyTypeStyle", 9);
    settings->setValue("fuzzySearch", 4);
    auto pane = loaded<KeyBrowserPreferenceViewController>();
    // "Disable" stands at index 0 and the levels follow it, so the index equals the fold level. Of
    // the 21 items the last is "20", which is what the stored 35 is limited to.
    EXPECT_EQ(pane->foldLevelButton()->count(), 21);
    EXPECT_EQ(pane->foldLevelButton()->itemText(0), "Disable");
    EXPECT_EQ(pane->foldLevelButton()->currentText(), "20");
    // The stored 9 is limited to the last style in the same way.
    EXPECT_EQ(pane->keyTypeStyleButton()->currentIndex(), 4);
    EXPECT_EQ(pane->fuzzySearchButton()->currentIndex(), 3) << "4 or more shows the exact item";

    // Index 0 must be stored as a real 0, since that is the value which turns folding off.
    choose(pane->foldLevelButton(), 0);
    EXPECT_EQ(settings->integer("foldLevel"), 0);
    choose(pane->fuzzySearchButton(), 2);
    EXPECT_EQ(settings->integer("fuzzySearch"), 2);
    pane->exactSearchButton()->click();
    EXPECT_TRUE(settings->boolean("skipFuzzySearchWithExclamation"));
    EXPECT_TRUE(posted.isEmpty()) << "fold level and search settings post nothing";

    choose(pane->keyTypeStyleButton(), 3);
    EXPECT_EQ(settings->integer("keyTypeStyle"), 3);
    // The two settings that change how rows look, the type style here and the last-part option
    // below, each post once, so key lists already open can redraw.
    EXPECT_EQ(posted, QStringList{"keyListStyleChanged"});
    pane->showOnlyLastPartButton()->click();
    EXPECT_TRUE(settings->boolean("showOnlyLastPart"));
    EXPECT_EQ(posted, (QStringList{"keyListStyleChanged", "keyListStyleChanged"}));
}

TEST_F(Preferences, OpenKeyListsFollowTheRowStyleAtOnce)
{
    SettingsStore::setStandard(settings);
    test::PaneAlerts listAlerts;
    KeyListViewController list(listAlerts);
    // The list exists before the pane changes anything, so the values checked later must have
    // reached it through the notification.
    EXPECT_FALSE(list.controller().model().status().showOnlyLastPart);

    PreferenceServices shared = services();
    // The key list was given no notification center and follows the default one, while the
    // fixture's bundle posts to its own. The bundle is repeated with just that member exchanged;
    // otherwise the post would not reach the list.
    KeyBrowserPreferenceViewController pane(PreferenceServices{shared.settings, NotificationCenter::defaultCenter(),
                                                               shared.alerts, shared.openUrl, shared.applyTheme,
                                                               shared.scriptsFolder, shared.fontFamilies});
    pane.loadViewIfNeeded();
    pane.showOnlyLastPartButton()->click();
    EXPECT_TRUE(list.controller().model().status().showOnlyLastPart);
    choose(pane.keyTypeStyleButton(), 4);
    EXPECT_EQ(list.controller().model().status().keyTypeStyle, 4);
    SettingsStore::setStandard(nullptr);
}

TEST_F(Preferences, EditorFontSizesFamiliesAndJson)
{
    settings->setValue("editorFontSize", 17);
    settings->setValue("parseUnicodeSequence", true);
    auto pane = loaded<EditorPreferenceViewController>();
    QComboBox* sizes = pane->fontSizeButton();
    EXPECT_EQ(sizes->count(), 11);
    EXPECT_EQ(sizes->currentText(), "14 (default)") << "a size outside the list shows the default";
    // Loading a pane does not write: the unlisted 17 is replaced only when the user picks a size.
    EXPECT_EQ(settings->integer("editorFontSize"), 17) << "and stays stored";
    choose(sizes, sizes->findText("24"));
    EXPECT_EQ(settings->integer("editorFontSize"), 24);

    QComboBox* names = pane->fontNameButton();
    EXPECT_EQ(names->itemText(0), "System Mono");
    EXPECT_EQ(names->currentIndex(), 0);
    // The fixture's two font families start at index 2, so tests find a family by its text and not
    // by counting from "System Mono".
    EXPECT_EQ(names->itemText(2), "DejaVu Sans Mono");
    choose(names, names->findText("Fira Code"));
    EXPECT_EQ(settings->text("editorFontName"), "Fira Code");
    choose(names, 0);
    // The system font is stored as the absence of a name, so the key itself has to go.
    EXPECT_FALSE(settings->contains("editorFontName")) << "System Mono removes the name";

    // The unicode box follows the format box; its stored value stays.
    EXPECT_TRUE(pane->formatCheckbox()->isChecked());
    EXPECT_TRUE(pane->parseUnicodeCheckbox()->isChecked());
    // Switching formatting off disables and unchecks the unicode box, but that must not count as
    // an edit: the stored true is still there afterwards.
    pane->formatCheckbox()->click();
    EXPECT_FALSE(settings->boolean("autoFormatJSON"));
    EXPECT_FALSE(pane->parseUnicodeCheckbox()->isEnabled());
    EXPECT_FALSE(pane->parseUnicodeCheckbox()->isChecked());
    EXPECT_TRUE(settings->boolean("parseUnicodeSequence"));
    pane->formatCheckbox()->click();
    EXPECT_TRUE(pane->parseUnicodeCheckbox()->isEnabled());
    // The box comes back usable but unchecked, although true is still stored. Box and store agree
    // again after the click below, which checks the box and writes true.
    EXPECT_FALSE(pane->parseUnicodeCheckbox()->isChecked());
    pane->parseUnicodeCheckbox()->click();
    EXPECT_TRUE(settings->boolean("parseUnicodeSequence"));
    EXPECT_TRUE(posted.isEmpty()) << "editor changes are not announced";
}

TEST_F(Preferences, EditorStoredFamilyThatIsGoneSelectsNothingNew)
{
    settings->setValue("editorFontName", "Gone Mono");
    auto pane = loaded<EditorPreferenceViewController>();
    // findData searches the items' data and gives -1 when there is no match, so the missing family
    // has not been added to the list. Index 0 is shown in its place, and the stored name stays for
    // when the font is available again.
    EXPECT_EQ(pane->fontNameButton()->findData(QStringLiteral("Gone Mono")), -1);
    EXPECT_EQ(pane->fontNameButton()->currentIndex(), 0);
    EXPECT_EQ(settings->text("editorFontName"), "Gone Mono");
}

TEST_F(Preferences, ReviewEventsCountUntilARequestForTheMajorVersion)
{
    RatingManager counting(*settings, "2.3");
    for (int i = 0; i < 3; ++i)
        counting.addEvent(ReviewEvent::moderate);
    counting.addEvent(ReviewEvent::minor);
    // The level adds up weights: three moderate events at 3 each and one minor at 1 make 10. A
    // major event adds 6, as the step from 10 to 16 further down shows.
    EXPECT_EQ(settings->integer("reviewWorthyLevel"), 10);

    settings->setValue("lastReviewRequestMajorVersion", "2");
    RatingManager requested(*settings, "2.3");
    // Version "2.3" has major version "2", which equals the stored request, so the event is
    // ignored and the level stays at 10.
    requested.addEvent(ReviewEvent::major);
    EXPECT_EQ(settings->integer("reviewWorthyLevel"), 10);
    RatingManager nextMajor(*settings, "3.0");
    nextMajor.addEvent(ReviewEvent::major);
    EXPECT_EQ(settings->integer("reviewWorthyLevel"), 16);
    // The stored request is read once.
    settings->setValue("lastReviewRequestMajorVersion", "3");
    // This manager has already counted an event, so the "3" stored since then does not stop it,
    // and the minor event takes the level from 16 to 17.
    nextMajor.addEvent(ReviewEvent::minor);
    EXPECT_EQ(settings->integer("reviewWorthyLevel"), 17);

    RatingManager noVersion(*settings, "");
    // With an empty version there is no major version to compare, and events are not counted at
    // all.
    noVersion.addEvent(ReviewEvent::major);
    EXPECT_EQ(settings->integer("reviewWorthyLevel"), 17);
    // Empty parts before the first number are skipped, so "..2.14.1" gives "2". A text made of
    // dots alone has no such part and gives no value.
    EXPECT_EQ(RatingManager::majorVersion("..2.14.1"), "2");
    EXPECT_EQ(RatingManager::majorVersion("."), std::nullopt);
}

} // namespace
} // namespace dravo
