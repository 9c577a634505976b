#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include "connections/ConnectionFormSheets.h"
#include "connections/ExportConnectionViewController.h"
#include "connections/ImportURLViewController.h"
#include "connections/FormFixture.h"
#include "connections/ScriptedConfirmer.h"
#include "editor/ContentRuleEditViewController.h"
#include "model/EncoderMenu.h"
#include "platform/NotificationCenter.h"
#include "model/ConnectionFile.h"
#include "model/ExportedConfig.h"
#include "support/FakeDesktopOpener.h"
#include "support/Patience.h"

namespace dravo::test {
namespace {

class SheetsTest : public FormFixture {
  protected:
    // Googletest builds a new fixture for each test, so the recordings start empty; a test that
    // loops over several cases has to clear them itself.
    RecordingAlerts alerts;
    // No test here fills the script or changes the fallback, so a question put to it would be
    // answered false.
    ScriptedConfirmer confirmer;
};

TEST_F(SheetsTest, ExportWritesASealedFileOrSaysWhyNot) {
    ConfigPtr config = stored(QStringLiteral("A"));
    // The id set here and the keychain entry below must use the same key, since the export has to
    // find "pw" through the config.
    config->passwordKeychainId = Config::passwordItemKey(QStringLiteral("A"));
    keychain.set(config->passwordKeychainId, QStringLiteral("pw"));
    // Captured by reference in the callback, so assigning it before a click picks the path that
    // the next save receives. While it is empty, the callback returns no path.
    std::optional<QString> target;
    QString proposed;
    // The sheet is created without a parent and nothing here deletes it. The QPointer turns null
    // once the sheet has destroyed itself, which is how the test sees that an export finished.
    QPointer<ExportConnectionViewController> sheet = new ExportConnectionViewController(
        config, keychain, alerts, confirmer, [&](QWidget*, const QString&, const QString& name) {
            proposed = name;
            return target;
        });
    sheet->show();
    auto* password = sheet->findChild<QLineEdit*>(QStringLiteral("passwordTextField"));
    auto* include = sheet->findChild<QCheckBox*>(QStringLiteral("includePasswordsButton"));
    auto* warning = sheet->findChild<QLabel*>(QStringLiteral("warningLabel"));
    EXPECT_FALSE(sheet->saveButton()->isEnabled());
    // Five characters are enough to enable saving, and typing a password alone does not bring up
    // the warning; ticking the passwords box does.
    QTest::keyClicks(password, QStringLiteral("short"));
    EXPECT_TRUE(sheet->saveButton()->isEnabled());
    EXPECT_TRUE(warning->isHidden());
    include->click();
    EXPECT_FALSE(warning->isHidden());

    // A folder cannot be written as a file: the sheet says so and stays.
    target = dir.path();
    sheet->saveButton()->click();
    EXPECT_EQ(proposed, QStringLiteral("A.dravoconnection"));
    ASSERT_EQ(alerts.shown.size(), 1);
    EXPECT_TRUE(sheet);

    // The same sheet is used again after the failed write, which shows that a failure leaves it
    // ready for another try with the password still typed in.
    target = dir.filePath(QStringLiteral("A.dravoconnection"));
    sheet->saveButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet; }, vantor::test::patienceMs));
    const auto bytes = connectionfile::readFile(*target);
    ASSERT_TRUE(std::holds_alternative<QByteArray>(bytes));
    // Opening the file with the typed password proves it was sealed with that password. Finding
    // "pw" inside proves the keychain secret went along, as the ticked box asked.
    const auto opened = connectionfile::open(std::get<QByteArray>(bytes), QStringLiteral("short"));
    ASSERT_TRUE(std::holds_alternative<QByteArray>(opened));
    EXPECT_TRUE(std::get<QByteArray>(opened).contains("pw"));
}

// The rule sheet as the Content Rules tab of the settings window presents
// it: over that window, offering the encoder scripts of the settings the
// window edits.
TEST_F(SheetsTest, RuleSheetShowsARuleAndHandsBackANewOne) {
    const QUrl script = QUrl::fromLocalFile(writeFile(QStringLiteral("encoder_mine.sh")));
    // Enabled before the window opens, so that the rule sheet can offer the script. The file
    // encoder_mine.sh is later expected in the menu as "mine".
    ASSERT_TRUE(setEnabledEncoderScripts(*settings, {script}));
    ConfigPtr config = stored(QStringLiteral("A"));
    auto rule = std::make_shared<ContentRule>();
    rule->keyNamePattern = QStringLiteral("cache:*");
    rule->keyType = RedisKeyType::zset;
    rule->preferredViewer = 2;
    rule->preferredEncoder = Encoder::custom(script);
    // The config holds the same shared pointer as the test, so a sheet that edited the rule in
    // place would show up in `rule` at the end.
    config->contentRules = std::vector<ContentRulePtr>{rule};
    manager->update(config);
    NotificationCenter center;
    ConnectionFormSheets sheets(
        ConnectionSheetServices{*manager, *settings, keychain, alerts, confirmer, center, {}, {}, {}, {}, {}});
    const std::unique_ptr<QWidget> window(sheets.showSettingsWindow(QStringLiteral("A"), nullptr, 1));
    // The unique_ptr owns the window; if closing also deleted it, it would be destroyed twice.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    // Takes the first rule sheet found under the window, so the previous one must be gone before
    // the next call. It uses EXPECT because a fatal ASSERT cannot be used in a lambda that returns
    // a value, and callers assert the pointer themselves.
    const auto openSheet = [&](const char* button) {
        window->findChild<QPushButton*>(QString::fromLatin1(button))->click();
        QPointer<ContentRuleEditViewController> sheet = window->findChild<ContentRuleEditViewController*>();
        EXPECT_TRUE(sheet && sheet->isVisible());
        EXPECT_EQ(sheet ? sheet->windowModality() : Qt::NonModal, Qt::WindowModal);
        return sheet;
    };
    const auto field = [](QWidget* sheet, const char* name) {
        return sheet->findChild<QComboBox*>(QString::fromLatin1(name));
    };

    window->findChild<QTableWidget*>(QStringLiteral("tableView"))->selectRow(0);
    QPointer<ContentRuleEditViewController> sheet = openSheet("editButton");
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->windowTitle(), QStringLiteral("Edit Content Rule"));
    EXPECT_EQ(sheet->findChild<QLineEdit*>(QStringLiteral("nameTextField"))->text(), QStringLiteral("cache:*"));
    EXPECT_EQ(field(sheet, "typeButton")->currentText(), QStringLiteral("Sorted Set"));
    EXPECT_EQ(field(sheet, "viewerButton")->currentText(), QStringLiteral("Hex"));
    EXPECT_EQ(field(sheet, "encoderButton")->currentText(), QStringLiteral("mine"));
    // Index 0 is the entry for no preference: the saved rule is expected to have no preferred
    // viewer, while its pattern, type and encoder stay as they were.
    field(sheet, "viewerButton")->setCurrentIndex(0);
    sheet->findChild<QPushButton*>(QStringLiteral("saveButton"))->click();
    // Waiting for the sheet to be destroyed lets the save run its course before the stored configs
    // are read again.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet; }, vantor::test::patienceMs));
    std::vector<ConfigPtr> saved = reread();
    ASSERT_EQ(saved.size(), 1u);
    ASSERT_TRUE(saved[0]->contentRules && saved[0]->contentRules->size() == 1);
    const ContentRulePtr handed = saved[0]->contentRules->front();
    EXPECT_EQ(handed->keyNamePattern, QStringLiteral("cache:*"));
    EXPECT_EQ(handed->keyType, RedisKeyType::zset);
    EXPECT_FALSE(handed->preferredViewer);
    EXPECT_EQ(handed->preferredEncoder, Encoder::custom(script));
    EXPECT_EQ(rule->preferredViewer, 2);  // the rule shown is never changed

    // A new rule with nothing chosen matches everything; Cancel hands nothing.
    sheet = openSheet("addRuleButton");
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->windowTitle(), QStringLiteral("New Content Rule"));
    EXPECT_EQ(sheet->findChild<QLineEdit*>(QStringLiteral("nameTextField"))->placeholderText(),
              QStringLiteral("* (every key)"));
    // Builds a rule straight from the untouched form without pressing Save, so the window receives
    // nothing. Fields left alone come out as empty optionals, not as empty strings or a default
    // type.
    const ContentRulePtr empty = sheet->form().save();
    EXPECT_FALSE(empty->keyNamePattern);
    EXPECT_FALSE(empty->keyType);
    EXPECT_FALSE(empty->preferredViewer);
    EXPECT_FALSE(empty->preferredEncoder);
    sheet->findChild<QPushButton*>(QStringLiteral("cancelButton"))->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet; }, vantor::test::patienceMs));
    // Still one rule, the edited one from before, so the cancelled sheet added nothing.
    saved = reread();
    ASSERT_TRUE(saved[0]->contentRules);
    EXPECT_EQ(saved[0]->contentRules->size(), 1u);
}

// "Learn More" opens the page on glob patterns with the desktop's opener;
// when there is none, or it fails, the sheet says so and where the page is:
// through the settings window's presenter, or in a box of its own.
TEST_F(SheetsTest, RuleSheetLearnMoreSaysWhenThePageCannotOpen) {
    const QString address = QStringLiteral("https://redis.io/docs/latest/commands/keys/");
    stored(QStringLiteral("A"));
    for (const auto kind : {FakeDesktopOpener::Kind::opens, FakeDesktopOpener::Kind::fails,
                            FakeDesktopOpener::Kind::none}) {
        SCOPED_TRACE(int(kind));
        FakeDesktopOpener opener(kind);
        // Opened by the settings window, as the program does.
        NotificationCenter center;
        ConnectionFormSheets sheets(
            ConnectionSheetServices{*manager, *settings, keychain, alerts, confirmer, center, {}, {}, {}, {}, {}});
        const std::unique_ptr<QWidget> window(sheets.showSettingsWindow(QStringLiteral("A"), nullptr, 1));
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        window->findChild<QPushButton*>(QStringLiteral("addRuleButton"))->click();
        QPointer<ContentRuleEditViewController> sheet = window->findChild<ContentRuleEditViewController*>();
        ASSERT_TRUE(sheet);
        // The recordings outlive each pass of the loop. Without clearing, the last pass would find
        // the alert of the failing opener at index 0 and its wait would end at once.
        alerts.shown.clear();
        alerts.windows.clear();
        sheet->findChild<QPushButton*>(QStringLiteral("learnMoreButton"))->click();
        // On its own, with no presenter.
        ContentRuleEditViewController alone;
        alone.show();
        alone.findChild<QPushButton*>(QStringLiteral("learnMoreButton"))->click();
        // Each of the two sheets starts one run, hence two runs with the same address. With no
        // opener there is no run to wait for.
        if (kind != FakeDesktopOpener::Kind::none) {
            ASSERT_TRUE(opener.waitForRuns(2));
            EXPECT_EQ(opener.opened(), (QStringList{address, address}));
        }
        if (kind == FakeDesktopOpener::Kind::opens) {
            EXPECT_TRUE(alerts.shown.isEmpty());
            EXPECT_FALSE(alone.findChild<QMessageBox*>());
            continue;
        }
        // The failure may only be reported once the event loop runs, so the alert is waited for.
        // It must be attached to the rule sheet itself, not to the settings window behind it.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.shown.isEmpty(); }, vantor::test::patienceMs));
        EXPECT_EQ(alerts.shown[0].messageText, QStringLiteral("The help page could not be opened"));
        EXPECT_TRUE(alerts.shown[0].informativeText.contains(address)) << alerts.shown[0].informativeText.toStdString();
        EXPECT_EQ(alerts.windows[0], sheet.data());
        QMessageBox* box = nullptr;
        // The condition assigns `box` on each poll, so it points to the message box once the wait
        // succeeds.
        ASSERT_TRUE(QTest::qWaitFor([&] { return (box = alone.findChild<QMessageBox*>()) != nullptr; },
                                    vantor::test::patienceMs));
        EXPECT_EQ(box->text(), QStringLiteral("The help page could not be opened"));
        EXPECT_TRUE(box->informativeText().contains(address)) << box->informativeText().toStdString();
        EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    }
}

// The sheets' labels keep a gap to the fields they name.
TEST_F(SheetsTest, LabelsStandApartFromTheirFields) {
    ConfigPtr config = stored(QStringLiteral("A"));
    // The callbacks return empty optionals because nothing is saved or imported here; the sheets
    // are only laid out and measured.
    const std::unique_ptr<QDialog> sheets[] = {
        std::make_unique<ExportConnectionViewController>(
            config, keychain, alerts, confirmer,
            [](QWidget*, const QString&, const QString&) { return std::optional<QString>(); }),
        std::make_unique<ImportURLViewController>(keychain, alerts,
                                                  [](const ConfigPtr&) { return std::optional<DravoError>(); }),
        std::make_unique<ContentRuleEditViewController>(),
    };
    for (const auto& sheet : sheets) {
        SCOPED_TRACE(sheet->objectName().toStdString());
        sheet->setAttribute(Qt::WA_DeleteOnClose, false);
        sheet->show();
        // Lets the pending show and layout events run, so that the geometries read below are the
        // laid-out ones.
        QCoreApplication::processEvents();
        int pairs = 0;
        for (QLabel* label : sheet->findChildren<QLabel*>()) {
            // A label names its field through its buddy; labels without one, such as plain text,
            // are skipped.
            auto* field = qobject_cast<QWidget*>(label->buddy());
            if (!field) continue;
            ++pairs;
            // QRect::right() is left + width - 1, hence the extra 1. A label at 10 with width 50
            // has right 59; a field at 66 gives 66 - 59 - 1 = 6, which just passes. Geometry is
            // relative to the parent, so the two need a common parent to be comparable.
            EXPECT_GE(field->geometry().left() - label->geometry().right() - 1, 6) << label->text().toStdString();
        }
        // Keeps the test from passing without measuring anything if a sheet lost its buddies.
        EXPECT_GT(pairs, 0);
    }
}

}  // namespace
}  // namespace dravo::test
