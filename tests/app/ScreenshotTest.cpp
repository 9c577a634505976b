#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QTest>

#include <QMessageBox>
#include <QTimer>

#include "app/AppDelegate.h"
#include "app/ConfirmationAlerts.h"
#include "app/MessageBoxConfirmer.h"
#include "browser/KeyDeletionText.h"
#include "values/ValuePrompts.h"
#include "app/Theme.h"
#include "connections/FavoriteOutlineView.h"
#include "connections/ListFixture.h"
#include "connections/ScriptedConfirmer.h"
#include "connections/WindowOpener.h"
#include "support/Patience.h"

namespace dravo {
namespace {

// Not a check: renders the connection window for the documentation when
// DRAVO_SCREENSHOT_DIR names a folder (run under Xvfb for real fonts).
class Screenshots : public test::ListFixture {};

// The pictures open no windows and no sheets.
class NoWindows : public WindowOpener {
  public:
    QWidget* openConnectionWindow(const ConfigPtr&, std::optional<qint64>, std::optional<QByteArray>) override {
        return nullptr;
    }
};

class NoSheets : public ConnectionSheets {
  public:
    void newServer(QWidget*) override {}
    void editConnection(const ConfigPtr&, QWidget*, std::function<void()>) override {}
    void exportConnection(const ConfigPtr&, QWidget*) override {}
};

TEST_F(Screenshots, ConnectionWindowInLightAndDarkTheme) {
    const QString folder = qEnvironmentVariable("DRAVO_SCREENSHOT_DIR");
    if (folder.isEmpty()) GTEST_SKIP() << "set DRAVO_SCREENSHOT_DIR to write screenshots";

    add(QStringLiteral("orders"), QStringLiteral("orders-primary"), QStringLiteral("blue"));
    add(QStringLiteral("sessions"), QStringLiteral("sessions"), QStringLiteral("red"));
    add(QStringLiteral("staging"), QStringLiteral("staging-cache"), QStringLiteral("yellow"));
    add(QStringLiteral("analytics"), QStringLiteral("analytics"), QStringLiteral("green"));
    add(QStringLiteral("local"), QStringLiteral("localhost"));
    add(QStringLiteral("unnamed"), QStringLiteral(""), QStringLiteral("default"));
    ConnectionItem::store(
        *settings, items(QStringLiteral("prod[orders,sessions],stage[staging],analytics,local,unnamed")));
    auto folders = ConnectionItem::load(*settings);
    folders[0].folder()->name = QStringLiteral("Production");
    folders[1].folder()->name = QStringLiteral("Staging");
    ConnectionItem::store(*settings, folders);

    NoWindows opener;
    test::RecordingAlerts alerts;
    NoSheets sheets;
    test::ScriptedConfirmer confirmer;
    AppDelegate delegate(*settings, *manager, FavoriteServices{opener, sheets, confirmer, alerts, keychain},
                         QStringLiteral("1"));
    delegate.savedConnections().setGroupExpanded(QStringLiteral("prod"), true);
    delegate.savedConnections().setGroupExpanded(QStringLiteral("stage"), true);

    for (auto [theme, name] :
         {std::pair{1, "connection-window-light.png"}, std::pair{2, "connection-window-dark.png"}}) {
        applyTheme(theme);
        QWidget* window = delegate.newConnectionWindow();
        window->resize(880, 560);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        auto* view = window->findChild<FavoriteOutlineView*>();
        view->setCurrentIndex(view->model()->index(0, 0, view->model()->index(0, 0)));
        QTest::qWait(200);
        EXPECT_TRUE(window->grab().save(QDir(folder).filePath(QString::fromLatin1(name))));
        delete window;
    }
    applyTheme(0);
}

// What a first start shows: no saved connection yet.
TEST_F(Screenshots, FirstRunConnectionWindow) {
    const QString folder = qEnvironmentVariable("DRAVO_SCREENSHOT_DIR");
    if (folder.isEmpty()) GTEST_SKIP() << "set DRAVO_SCREENSHOT_DIR to write screenshots";
    NoWindows opener;
    test::RecordingAlerts alerts;
    NoSheets sheets;
    test::ScriptedConfirmer confirmer;
    AppDelegate delegate(*settings, *manager, FavoriteServices{opener, sheets, confirmer, alerts, keychain},
                         QStringLiteral("0.1.0"));
    QWidget* window = delegate.newConnectionWindow();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QTest::qWait(200);
    EXPECT_TRUE(window->grab().save(QDir(folder).filePath(QStringLiteral("first-run-connection-window.png"))));
    delete window;
}

}  // namespace
}  // namespace dravo

namespace dravo {
namespace {

// The delete questions as the program shows them: what goes is named in
// the body.
TEST(QuestionScreenshots, DeleteQuestionsNameWhatGoes) {
    const QString folder = qEnvironmentVariable("DRAVO_SCREENSHOT_DIR");
    if (folder.isEmpty()) GTEST_SKIP() << "set DRAVO_SCREENSHOT_DIR to write screenshots";
    QDir().mkpath(folder);
    // Grabs the box once it is up, then closes it with its escape button.
    auto shootAndClose = [folder](const QString& name) {
        QTimer::singleShot(0, [folder, name] {
            QTRY_VERIFY_WITH_TIMEOUT(QApplication::activeModalWidget() || QApplication::activeWindow(), vantor::test::patienceMs);
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) box = qApp->findChild<QMessageBox*>();
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible()) box = b;
            ASSERT_TRUE(box);
            box->grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
            box->reject();
        });
    };
    MessageBoxConfirmer confirmer;
    shootAndClose(QStringLiteral("delete-key-question"));
    confirmer.confirm(deleteKeysQuestion(1, keyDeletionDetail({{}, {QByteArray("bin\xfe\x01 key", 9)}})), nullptr);
    shootAndClose(QStringLiteral("delete-folder-question"));
    confirmer.confirm(deleteKeysQuestion(4, keyDeletionDetail({{{QStringLiteral("cl:item"), 3}}, {"<b>b</b>"}})), nullptr);

    QWidget owner;
    owner.show();
    bool answered = false;
    ValuePrompts::messageBoxes().confirm(&owner, QStringLiteral("Delete 3 Rows"),
                                         QStringLiteral("Are you sure you want to delete 3 rows?"),
                                         QStringLiteral("Delete"), [&](bool) { answered = true; });
    QMessageBox* rows = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((rows = owner.findChild<QMessageBox*>()) && rows->isVisible(), vantor::test::patienceMs);
    rows->grab().save(folder + QStringLiteral("/delete-rows-question.png"));
    rows->reject();
    QTRY_VERIFY_WITH_TIMEOUT(answered, vantor::test::patienceMs);
}

}  // namespace
}  // namespace dravo
