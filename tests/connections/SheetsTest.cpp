#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include "connections/ContentRuleSheet.h"
#include "connections/ExportConnectionViewController.h"
#include "connections/ImportURLViewController.h"
#include "connections/FormFixture.h"
#include "connections/ScriptedConfirmer.h"
#include "model/ConnectionFile.h"
#include "model/ExportedConfig.h"

namespace dravo::test {
namespace {

class SheetsTest : public FormFixture {
  protected:
    RecordingAlerts alerts;
};

TEST_F(SheetsTest, ExportWritesASealedFileOrSaysWhyNot) {
    ConfigPtr config = stored(QStringLiteral("A"));
    config->passwordKeychainId = Config::passwordItemKey(QStringLiteral("A"));
    keychain.set(config->passwordKeychainId, QStringLiteral("pw"));
    std::optional<QString> target;
    QString proposed;
    QPointer<ExportConnectionViewController> sheet = new ExportConnectionViewController(
        config, keychain, alerts, [&](QWidget*, const QString&, const QString& name) {
            proposed = name;
            return target;
        });
    sheet->show();
    auto* password = sheet->findChild<QLineEdit*>(QStringLiteral("passwordTextField"));
    auto* include = sheet->findChild<QCheckBox*>(QStringLiteral("includePasswordsButton"));
    auto* warning = sheet->findChild<QLabel*>(QStringLiteral("warningLabel"));
    EXPECT_FALSE(sheet->saveButton()->isEnabled());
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

    target = dir.filePath(QStringLiteral("A.dravoconnection"));
    sheet->saveButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet; }, 10000));
    const auto bytes = connectionfile::readFile(*target);
    ASSERT_TRUE(std::holds_alternative<QByteArray>(bytes));
    const auto opened = connectionfile::open(std::get<QByteArray>(bytes), QStringLiteral("short"));
    ASSERT_TRUE(std::holds_alternative<QByteArray>(opened));
    EXPECT_TRUE(std::get<QByteArray>(opened).contains("pw"));
}

TEST_F(SheetsTest, RuleSheetShowsARuleAndHandsBackANewOne) {
    auto rule = std::make_shared<ContentRule>();
    rule->keyNamePattern = QStringLiteral("cache:*");
    rule->keyType = RedisKeyType::zset;
    rule->preferredViewer = 2;
    rule->preferredEncoder = Encoder::builtIn(QStringLiteral("php"));
    ContentRulePtr handed;
    int calls = 0;
    QPointer<ContentRuleSheet> sheet = new ContentRuleSheet(*settings, rule, [&](ContentRulePtr r) {
        handed = r;
        ++calls;
    });
    sheet->show();
    EXPECT_EQ(sheet->findChild<QLineEdit*>(QStringLiteral("patternTextField"))->text(), QStringLiteral("cache:*"));
    EXPECT_EQ(sheet->findChild<QComboBox*>(QStringLiteral("viewerPicker"))->currentText(), QStringLiteral("Hex"));
    EXPECT_EQ(sheet->findChild<QComboBox*>(QStringLiteral("encoderPicker"))->currentText(), QStringLiteral("PHP"));
    sheet->findChild<QComboBox*>(QStringLiteral("viewerPicker"))->setCurrentIndex(0);
    sheet->saveButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet; }, 10000));
    ASSERT_EQ(calls, 1);
    ASSERT_TRUE(handed);
    EXPECT_NE(handed, rule);
    EXPECT_EQ(handed->keyNamePattern, QStringLiteral("cache:*"));
    EXPECT_EQ(handed->keyType, RedisKeyType::zset);
    EXPECT_FALSE(handed->preferredViewer);
    EXPECT_EQ(handed->preferredEncoder, Encoder::builtIn(QStringLiteral("php")));

    // A new rule with nothing chosen matches everything; Cancel hands nothing.
    sheet = new ContentRuleSheet(*settings, nullptr, [&](ContentRulePtr r) {
        handed = r;
        ++calls;
    });
    EXPECT_FALSE(sheet->ruleFromFields()->keyNamePattern);
    EXPECT_FALSE(sheet->ruleFromFields()->keyType);
    EXPECT_FALSE(sheet->ruleFromFields()->preferredEncoder);
    sheet->show();
    sheet->cancelButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet; }, 10000));
    EXPECT_EQ(calls, 1);
}

// The sheets' labels keep a gap to the fields they name.
TEST_F(SheetsTest, LabelsStandApartFromTheirFields) {
    ConfigPtr config = stored(QStringLiteral("A"));
    const std::unique_ptr<ModalSheet> sheets[] = {
        std::make_unique<ExportConnectionViewController>(
            config, keychain, alerts, [](QWidget*, const QString&, const QString&) { return std::optional<QString>(); }),
        std::make_unique<ImportURLViewController>(keychain, alerts,
                                                  [](const ConfigPtr&) { return std::optional<DravoError>(); }),
        std::make_unique<ContentRuleSheet>(*settings, nullptr, [](ContentRulePtr) {}),
    };
    for (const auto& sheet : sheets) {
        SCOPED_TRACE(sheet->objectName().toStdString());
        sheet->setAttribute(Qt::WA_DeleteOnClose, false);
        sheet->show();
        QCoreApplication::processEvents();
        int pairs = 0;
        for (QLabel* label : sheet->findChildren<QLabel*>()) {
            auto* field = qobject_cast<QWidget*>(label->buddy());
            if (!field) continue;
            ++pairs;
            EXPECT_GE(field->geometry().left() - label->geometry().right() - 1, 6) << label->text().toStdString();
        }
        EXPECT_GT(pairs, 0);
    }
}

}  // namespace
}  // namespace dravo::test
