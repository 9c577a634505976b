/*
 * Draws real windows and message boxes of the program and saves them as PNG files in the folder
 * named by DRAVO_SCREENSHOT_DIR; with that variable empty, each test skips itself. The connection
 * window tests build an AppDelegate on the fixture's settings, show its window, let it paint and
 * grab it. The other tests raise an alert or question, wait until its box is visible, grab it and
 * reject it. How a box is found depends on how it was opened: a blocking question needs a timer
 * queued beforehand, while a box that leaves the caller running is looked up afterwards.
 */
#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QTest>

#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "app/AppDelegate.h"
#include "app/ConfirmationAlerts.h"
#include "app/ErrorAlertPresenter.h"
#include "app/MessageBoxConfirmer.h"
#include "browser/KeyDeletionText.h"
#include "connect/SSHTunnelFiles.h"
#include "protocol/RedisError.h"
#include "values/RowDeletionQuestion.h"
#include "values/ValuePrompts.h"
#include "values/WriteRefusal.h"
#include "app/Theme.h"
#include "connections/ConnectionConfigViewController.h"
#include "connections/FavoriteOutlineView.h"
#include "connections/ListFixture.h"
#include "connections/ScriptedConfirmer.h"
#include "connections/WindowOpener.h"
#include "support/FakeDesktopOpener.h"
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
    // The callback is dropped uncalled, so whatever a caller hangs on the end of an edit does not
    // run here.
    void editConnection(const ConfigPtr&, QWidget*, std::function<void()>) override {}
    void exportConnection(const ConfigPtr&, QWidget*) override {}
};

TEST_F(Screenshots, ConnectionWindowInLightAndDarkTheme) {
    const QString folder = qEnvironmentVariable("DRAVO_SCREENSHOT_DIR");
    if (folder.isEmpty()) GTEST_SKIP() << "set DRAVO_SCREENSHOT_DIR to write screenshots";

    // The first argument is the id that the layout string below refers to; the name shown in the
    // list comes second.
    add(QStringLiteral("orders"), QStringLiteral("orders-primary"), QStringLiteral("blue"));
    add(QStringLiteral("sessions"), QStringLiteral("sessions"), QStringLiteral("red"));
    add(QStringLiteral("staging"), QStringLiteral("staging-cache"), QStringLiteral("yellow"));
    add(QStringLiteral("analytics"), QStringLiteral("analytics"), QStringLiteral("green"));
    add(QStringLiteral("local"), QStringLiteral("localhost"));
    add(QStringLiteral("unnamed"), QStringLiteral(""), QStringLiteral("default"));
    // Brackets make a group: prod holds orders and sessions, stage holds staging, and the last
    // three stay at the top level, which gives five top-level entries.
    ConnectionItem::store(
        *settings, items(QStringLiteral("prod[orders,sessions],stage[staging],analytics,local,unnamed")));
    // Entries 0 and 1 are the groups because prod and stage come first in the layout string. Only
    // their names change; the ids prod and stage stay and are what setGroupExpanded takes below.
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
        // The theme is set before the window is built, so each pass constructs a fresh window
        // under its own theme.
        applyTheme(theme);
        QWidget* window = delegate.newConnectionWindow();
        window->resize(880, 560);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        auto* view = window->findChild<FavoriteOutlineView*>();
        // Row 0 inside row 0 is the first connection of the first group, orders in Production, so
        // the picture shows a selected connection.
        view->setCurrentIndex(view->model()->index(0, 0, view->model()->index(0, 0)));
        // Being exposed only means the window is on screen. The wait keeps the event loop running
        // so that pending layout and paint events are handled before the grab.
        QTest::qWait(200);
        EXPECT_TRUE(window->grab().save(QDir(folder).filePath(QString::fromLatin1(name))));
        delete window;
    }
    // applyTheme takes no window, so deleting the windows does not undo it; without this call the
    // dark theme of the last pass would stay on for later tests.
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
    // No resize here: the picture keeps the size the window gives itself.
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
        // confirm returns only when its box has been answered, so the shot has to be queued before
        // the call and runs inside the box's own event loop. The name is captured by copy because
        // shootAndClose has returned by then.
        QTimer::singleShot(0, [folder, name] {
            QTRY_VERIFY_WITH_TIMEOUT(QApplication::activeModalWidget() || QApplication::activeWindow(), vantor::test::patienceMs);
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) box = qApp->findChild<QMessageBox*>();
            // A visible top-level box has the last word and replaces one found by the two lookups
            // above. The questions are asked without a parent, so they are top-level windows.
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible()) box = b;
            ASSERT_TRUE(box);
            box->grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
            box->reject();
        });
    };
    MessageBoxConfirmer confirmer;
    shootAndClose(QStringLiteral("delete-key-question"));
    // The length is given as 9 bytes: bin, 0xfe, 0x01, a space and key. 0xfe cannot occur in
    // UTF-8, so the picture shows how a name that is not text is written.
    confirmer.confirm(deleteKeysQuestion(1, keyDeletionDetail({{}, {QByteArray("bin\xfe\x01 key", 9)}})), nullptr);
    shootAndClose(QStringLiteral("delete-folder-question"));
    // The count is passed apart from the detail and has to agree with it: 3 keys under cl:item
    // plus 1 single key make 4. The single key's name looks like markup, so the picture shows how
    // the box treats it.
    confirmer.confirm(deleteKeysQuestion(4, keyDeletionDetail({{{QStringLiteral("cl:item"), 3}}, {"<b>b</b>"}})), nullptr);

    shootAndClose(QStringLiteral("kill-client-question"));
    confirmer.confirm(
        killClientQuestion(parseClientLine(QStringLiteral("id=42 addr=10.0.0.7:51234 name=report-worker"))), nullptr);

    // These questions belong to a window and answer through a callback, so confirm returns while
    // the box is still open and no timer is needed.
    QWidget owner;
    owner.show();
    const struct {
        const char* file;
        RowNaming naming;
        std::vector<QByteArray> names;
    } questions[] = {
        {"delete-rows-question", RowNaming::field, {"name", "e-mail address", "last login"}},
        {"delete-many-rows-question",
         RowNaming::member,
         {"m:01", "m:02", "m:03", "m:04", "m:05", "m:06", "m:07", "m:08", "m:09", "m:10", "m:11", "m:12"}},
    };
    for (const auto& question : questions) {
        // The callback writes to this local by reference, so the pass must not end before the
        // answer has come; the wait at the end of the loop sees to that. Either answer sets it.
        bool answered = false;
        ValuePrompts::messageBoxes().confirm(
            &owner, QStringLiteral("Delete %1 Rows").arg(question.names.size()),
            deleteRowsQuestion(question.naming, question.names), QStringLiteral("Delete"), [&](bool) { answered = true; });
        QMessageBox* rows = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((rows = owner.findChild<QMessageBox*>()) && rows->isVisible(), vantor::test::patienceMs);
        rows->grab().save(folder + QLatin1Char('/') + QLatin1String(question.file) + QStringLiteral(".png"));
        rows->reject();
        QTRY_VERIFY_WITH_TIMEOUT(answered, vantor::test::patienceMs);
    }
}

// The content rules' help button on a desktop that opens no web pages.
TEST_F(Screenshots, HelpPageThatCannotOpen) {
    const QString folder = qEnvironmentVariable("DRAVO_SCREENSHOT_DIR");
    if (folder.isEmpty()) GTEST_SKIP() << "set DRAVO_SCREENSHOT_DIR to write screenshots";
    QDir().mkpath(folder);
    add(QStringLiteral("A"));
    ErrorAlertPresenter presenter;
    // Where an installed program keeps the page; no program opens it.
    test::FakeDesktopOpener none(test::FakeDesktopOpener::Kind::none);
    // The presenter is handed over as a pointer and is declared before the window, so it outlives
    // it.
    ConnectionConfigServices services{*manager,
                                      *settings,
                                      {},
                                      {},
                                      QUrl::fromLocalFile(QStringLiteral("/usr/share/dravo/help/content-rules.html")),
                                      &presenter};
    ConnectionConfigViewController window(services, QStringLiteral("A"), 1);
    window.resize(640, 420);
    window.show();
    window.findChild<QPushButton*>(QStringLiteral("helpButton"))->click();
    QMessageBox* box = nullptr;
    // The lookup is repeated on every try, because the box may not exist yet when the click
    // returns.
    QTRY_VERIFY_WITH_TIMEOUT((box = window.findChild<QMessageBox*>()) && box->isVisible(), vantor::test::patienceMs);
    box->grab().save(folder + QStringLiteral("/content-rules-help-alert.png"));
    box->reject();
}

// The alerts whose words changed: a write the server refused inside a
// script, and a file of the SSH settings that cannot be read.
TEST(QuestionScreenshots, AlertsSayWhatHappened) {
    const QString folder = qEnvironmentVariable("DRAVO_SCREENSHOT_DIR");
    if (folder.isEmpty()) GTEST_SKIP() << "set DRAVO_SCREENSHOT_DIR to write screenshots";
    QDir().mkpath(folder);
    QWidget owner;
    owner.resize(600, 400);
    owner.show();
    ErrorAlertPresenter presenter;
    const auto shoot = [&](const QString& name) {
        QMessageBox* box = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((box = owner.findChild<QMessageBox*>()) && box->isVisible(), vantor::test::patienceMs);
        box->grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
        box->reject();
        QTRY_VERIFY_WITH_TIMEOUT(!owner.findChild<QMessageBox*>() || !owner.findChild<QMessageBox*>()->isVisible(), vantor::test::patienceMs);
        // A box waiting for deferred deletion would still be a child of owner, and findChild could
        // return it, hidden, in place of the next alert's box. Delivering those events here
        // removes it first.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };
    // Both texts end with the script's hash and line, as Redis reports an error raised inside a
    // script.
    for (const char* reason :
         {"OOM command not allowed when used memory > 'maxmemory'. script: 9d3df717e0f021ff553842f95c6582eea1450b2e, "
          "on @user_script:1.",
          "NOPERM this user has no permissions to run the 'hset' command script: "
          "9d3df717e0f021ff553842f95c6582eea1450b2e, on @user_script:10."}) {
        const auto alert = valueWriteAlert(vantor::Error(vantor::RedisError(reason)));
        ASSERT_TRUE(alert);
        presenter.present(*alert, &owner);
        // The first word of the reason names the file: OOM gives write-refused-oom.png and NOPERM
        // gives write-refused-noperm.png.
        shoot(QStringLiteral("write-refused-") + QString::fromLatin1(reason).section(u' ', 0, 0).toLower());
    }
    showSSHSettingsFileAlert(presenter, QStringLiteral("the SSH config file \"/home/ada/.ssh/work_config\""));
    // The SSH alert is shown without an owner, so shoot, which searches the children of owner,
    // cannot be used; the box is looked for among the top-level windows.
    const auto visibleBox = [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible()) return b;
        // The cast gives both returns the type QMessageBox*; with a bare nullptr the lambda's
        // return type could not be deduced.
        return static_cast<QMessageBox*>(nullptr);
    };
    QMessageBox* ssh = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((ssh = visibleBox()) != nullptr, vantor::test::patienceMs);
    ssh->grab().save(folder + QStringLiteral("/ssh-config-file-alert.png"));
    ssh->reject();
}

}  // namespace
}  // namespace dravo
